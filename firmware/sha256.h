#pragma once
// SHA-256 of an image, so that a record names exactly which firmware went
// into a device (the same digest sha256sum prints).

#include <cstdint>
#include <span>
#include <string>

// Lower-case hex, 64 characters.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

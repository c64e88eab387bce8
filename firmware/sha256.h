#pragma once
// SHA-256 of an image, so that a record names exactly which firmware went
// into a device (the same digest sha256sum prints).

#include <array>
#include <cstdint>
#include <span>
#include <string>

// Lower-case hex, 64 characters.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// The digest itself, for a signature's check.
std::array<std::uint8_t, 32> Sha256Digest(std::span<const std::uint8_t> bytes);

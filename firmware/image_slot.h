#pragma once
// The slot the programs carry their image in (embedded_firmware.S.in): the
// image, zeros up to the slot's capacity, then a 64-byte trailer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

constexpr std::size_t kSlotCapacity = 327680;  // room for 4095 blocks
constexpr std::size_t kSlotTrailerSize = 64;
// Trailer: the mark (24 bytes, NUL-ended), the programs' version (16, NUL-padded),
// capacity and image length (4 each, little-endian), 16 reserved.
constexpr std::size_t kSlotMarkSize = 24;
constexpr std::size_t kSlotVersionAt = 24;
constexpr std::size_t kSlotVersionSize = 16;
constexpr std::size_t kSlotCapacityAt = 40;
constexpr std::size_t kSlotLengthAt = 44;

struct SlotTrailer {
    std::string version;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

// The trailer's fields (its mark unchecked); nothing when the numbers cannot be a slot's.
std::optional<SlotTrailer> ReadSlotTrailer(std::span<const std::uint8_t, kSlotTrailerSize> trailer);

// The image in a slot, as long as its trailer says; bytes that are no slot, whole.
std::span<const std::uint8_t> SlotImage(std::span<const std::uint8_t> slot);

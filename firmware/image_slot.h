#pragma once
// The slot the programs carry their image in (embedded_firmware.S.in): the
// image, zeros up to the slot's capacity, then a 64-byte trailer. A signed
// image's seal (its manifest and signature, then a footer) ends where the
// trailer begins.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The seal's footer: its mark, then the manifest's and the signature's sizes
// (4 bytes each, little-endian).
constexpr std::size_t kSealFooterSize = 16;
constexpr std::size_t kSealManifestMax = 2048;
constexpr std::size_t kSealSignatureMax = 72;

// The seal's bytes, manifest first, footer last.
std::vector<std::uint8_t> SealBytes(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> signature);

struct SlotSeal {
    enum class Kind { None, Sealed, Damaged } kind = Kind::None;
    std::span<const std::uint8_t> manifest, signature;
    std::string damage;  // why it cannot be read, when Damaged
};

// A slot's seal: none in a slot of an unsigned image (zeros before the
// trailer, or an image up to it); bytes that are no whole slot are Damaged.
SlotSeal ReadSlotSeal(std::span<const std::uint8_t> slot);

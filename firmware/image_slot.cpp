#include "image_slot.h"

namespace {

std::uint32_t Little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<SlotTrailer> ReadSlotTrailer(std::span<const std::uint8_t, kSlotTrailerSize> trailer) {
    SlotTrailer read;
    read.capacity = Little32(trailer.data() + kSlotCapacityAt);
    read.length = Little32(trailer.data() + kSlotLengthAt);
    if (read.capacity == 0 || read.length > read.capacity) return std::nullopt;
    for (std::size_t i = kSlotVersionAt; i < kSlotVersionAt + kSlotVersionSize && trailer[i] != 0; ++i)
        read.version += static_cast<char>(trailer[i]);
    return read;
}

std::span<const std::uint8_t> SlotImage(std::span<const std::uint8_t> slot) {
    if (slot.size() <= kSlotTrailerSize) return slot;
    const auto trailer = ReadSlotTrailer(slot.last<kSlotTrailerSize>());
    if (!trailer || trailer->capacity != slot.size() - kSlotTrailerSize) return slot;
    return slot.first(trailer->length);
}

#include "image_slot.h"

#include <algorithm>

namespace {

std::uint32_t Little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr char kSealMark[8] = {'B', 'R', 'V', 'S', 'E', 'A', 'L', '1'};

void PutLittle32(std::vector<std::uint8_t>& bytes, std::size_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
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

std::vector<std::uint8_t> SealBytes(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> signature) {
    std::vector<std::uint8_t> seal(manifest.begin(), manifest.end());
    seal.insert(seal.end(), signature.begin(), signature.end());
    seal.insert(seal.end(), std::begin(kSealMark), std::end(kSealMark));
    PutLittle32(seal, manifest.size());
    PutLittle32(seal, signature.size());
    return seal;
}

SlotSeal ReadSlotSeal(std::span<const std::uint8_t> slot) {
    SlotSeal seal{SlotSeal::Kind::Damaged, {}, {}, "its image slot is cut short or has no trailer"};
    if (slot.size() <= kSlotTrailerSize) return seal;
    const auto trailer = ReadSlotTrailer(slot.last<kSlotTrailerSize>());
    if (!trailer || trailer->capacity != slot.size() - kSlotTrailerSize) return seal;
    if (trailer->length + kSealFooterSize > trailer->capacity) return {};  // the image leaves no room
    const auto footer = slot.subspan(trailer->capacity - kSealFooterSize, kSealFooterSize);
    if (std::all_of(footer.begin(), footer.end(), [](std::uint8_t b) { return b == 0; })) return {};
    if (!std::equal(std::begin(kSealMark), std::end(kSealMark), footer.begin())) {
        seal.damage = "the bytes before its slot's trailer are neither zeros nor a signature";
        return seal;
    }
    const std::size_t manifest = Little32(footer.data() + 8), signature = Little32(footer.data() + 12);
    const std::size_t room = trailer->capacity - kSealFooterSize - trailer->length;
    if (manifest == 0 || manifest > kSealManifestMax || signature == 0 || signature > kSealSignatureMax ||
        manifest + signature > room) {
        seal.damage = "its signature's sizes do not fit its slot";
        return seal;
    }
    const std::size_t at = trailer->capacity - kSealFooterSize - signature - manifest;
    seal.kind = SlotSeal::Kind::Sealed;
    seal.manifest = slot.subspan(at, manifest);
    seal.signature = slot.subspan(at + manifest, signature);
    return seal;
}

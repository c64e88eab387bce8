#pragma once
// A small image's manifests for two releases, signed once with the vector key
// (p256_vectors.h), so that a sealed slot is checked the same on both systems.

#include <cstdint>
#include <string_view>
#include <vector>

#include "image_slot.h"

// One block, title "TEST".
inline std::vector<std::uint8_t> VectorImage() {
    std::vector<std::uint8_t> image = {1, 0, 'T', 'E', 'S', 'T'};
    image.resize(32);
    for (int i = 0; i < 68; ++i) image.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 251));
    return image;
}

constexpr std::string_view kManifestV108 =
    R"({"blocks":1,"brivane_manifest":1,"key":"330ea64964cae105","release":"V1.08","sha256":"7579d326d6d392a58d32ef8ebe6382b7dc107a9f5c49ebfb593fa07d723056b6","time":"2027-01-04T21:58:27Z","title":"TEST"})"
    "\n";
constexpr std::string_view kSignatureV108 =
    "304402207551d317640237bc833a0adf8734c335915f2d9712fedd843e4b541169612c3702207810ab6722ea318c1a7ef8651f9b533f0801"
    "6f823c28fa152ce9ae5138aa3c41";
constexpr std::string_view kSignatureV107 =
    "30450220690e521b461edefb1c558873c2ee140697e8e59002bada91260b6c0ea1ea07fc022100d5f29d7af018753f09814f127e83c34e19"
    "425837c5371541a92adc177f5937d1";

// A whole slot of capacity bytes: image, zeros, seal (if any), trailer.
inline std::vector<std::uint8_t> VectorSlot(const std::vector<std::uint8_t>& image,
                                            const std::vector<std::uint8_t>& seal, std::size_t capacity = 4096) {
    std::vector<std::uint8_t> slot(image);
    slot.resize(capacity - seal.size());
    slot.insert(slot.end(), seal.begin(), seal.end());
    const std::string_view mark(
        "BRIVANE-FIRMWARE-SLOT-1\0"
        "1.0",
        27);
    std::vector<std::uint8_t> trailer(kSlotTrailerSize);
    std::copy(mark.begin(), mark.end(), trailer.begin());
    for (int i = 0; i < 4; ++i) {
        trailer[kSlotCapacityAt + i] = static_cast<std::uint8_t>(capacity >> (8 * i));
        trailer[kSlotLengthAt + i] = static_cast<std::uint8_t>(image.size() >> (8 * i));
    }
    slot.insert(slot.end(), trailer.begin(), trailer.end());
    return slot;
}

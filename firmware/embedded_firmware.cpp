#include "firmware_resource.h"

// Bounds of the image file that the build links in (embedded_firmware.S).
extern "C" const std::uint8_t brivane_firmware_image[];
extern "C" const std::uint8_t brivane_firmware_image_end[];

namespace {

// The linked image always exists, so the steps that can fail on Windows cannot fail here.
class LinkedImage final : public FirmwareResource {
public:
    const void* ModuleHandle() const override { return brivane_firmware_image; }
    const void* Find(const void* module) const override { return module; }
    const void* Load(const void*, const void* found) const override { return found; }
    std::span<const std::uint8_t> Lock(const void*) const override {
        return {brivane_firmware_image, brivane_firmware_image_end};
    }
};

}  // namespace

const FirmwareResource& EmbeddedFirmware() {
    static const LinkedImage image;
    return image;
}

#include "build_info.h"

#include <memory>

#include "build_commit.h"
#include "firmware_resource.h"
#include "image_slot.h"
#include "sha256.h"
#include "text.h"

std::string BuildVersion() { return std::string(BRIVANE_VERSION) + " (commit " + BRIVANE_COMMIT + ")"; }

std::string EmbeddedImageSummary() {
    const LocatedImage located = FindFirmwareResource(EmbeddedFirmware());
    auto image = std::make_unique<FirmwareImage>();
    const Status loaded = LoadFirmwareImage(*image, EmbeddedFirmware());
    if (!loaded) return "firmware: " + loaded.Reason();
    // A packed title may hold anything: nothing of it steers the terminal.
    return "firmware " + Printable(ToUtf8(DeviceTitle(*image))) + ", " + std::to_string(image->iLength) +
           " blocks, sha256 " + Sha256Hex(SlotImage(located.bytes));
}

std::string VersionText(const std::string& program) {
    return program + " " + BuildVersion() + "\n" + EmbeddedImageSummary() + "\n";
}

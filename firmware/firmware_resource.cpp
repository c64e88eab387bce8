#include "firmware_resource.h"

#include <string>

namespace {

std::string LocateFailureText(LocateResult result) {
    switch (result) {
        case LocateResult::NoModule:
            return "Failed to GetModuleHandle";
        case LocateResult::NotFound:
            return "Failed to FindResource";
        case LocateResult::NotLoaded:
            return "Failed to LoadResource";
        case LocateResult::NotLocked:
            return "Failed to LockResource";
        case LocateResult::Found:
            break;
    }
    return {};
}

std::string ParseFailureText(ParseResult result, const FirmwareImage& image, std::size_t size) {
    switch (result) {
        case ParseResult::TooManyBlocks:
            return "Failed to stData.iLength";
        case ParseResult::NoBlocks:
            return "Failed to read the firmware image: it holds no blocks";
        case ParseResult::TooShort:
            return "Failed to read the firmware image: " + std::to_string(size) +
                   " bytes, shorter than its 32-byte header";
        case ParseResult::Truncated:
            return "Failed to read the firmware image: " + std::to_string(size) + " bytes, but its " +
                   std::to_string(image.iLength) + " blocks need " +
                   std::to_string(ImageSizeFor(static_cast<std::size_t>(image.iLength)));
        case ParseResult::Accepted:
            break;
    }
    return {};
}

}  // namespace

LocatedImage FindFirmwareResource(const FirmwareResource& resource) {
    const void* module = resource.ModuleHandle();
    if (!module) return {LocateResult::NoModule, {}};
    const void* found = resource.Find(module);
    if (!found) return {LocateResult::NotFound, {}};
    const void* loaded = resource.Load(module, found);
    if (!loaded) return {LocateResult::NotLoaded, {}};
    auto bytes = resource.Lock(loaded);
    if (!bytes.data()) return {LocateResult::NotLocked, {}};
    return {LocateResult::Found, bytes};
}

Status LoadFirmwareImage(FirmwareImage& image, const FirmwareResource& resource) {
    image.deviceTitle = u"xxx";
    const LocatedImage located = FindFirmwareResource(resource);
    if (located.result != LocateResult::Found) return Failed(LocateFailureText(located.result));
    const ParseResult parsed = ParseFirmwareImage(located.bytes, image);
    if (parsed != ParseResult::Accepted) return Failed(ParseFailureText(parsed, image, located.bytes.size()));
    return Done{};
}

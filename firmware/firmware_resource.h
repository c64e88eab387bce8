#pragma once
// Finding the image the program carries, in the four steps a resource lookup
// takes on Windows. Each step can fail on its own; the front ends show which.

#include <cstdint>
#include <span>
#include <string>

#include "firmware_image.h"
#include "result.h"

// The steps, each returning null (or an empty span) on failure.
class FirmwareResource {
public:
    virtual ~FirmwareResource() = default;
    virtual const void* ModuleHandle() const = 0;
    virtual const void* Find(const void* module) const = 0;
    virtual const void* Load(const void* module, const void* found) const = 0;
    virtual std::span<const std::uint8_t> Lock(const void* loaded) const = 0;
};

// The image linked into this executable.
const FirmwareResource& EmbeddedFirmware();

enum class LocateResult { Found, NoModule, NotFound, NotLoaded, NotLocked };

struct LocatedImage {
    LocateResult result = LocateResult::NoModule;
    std::span<const std::uint8_t> bytes;
};

LocatedImage FindFirmwareResource(const FirmwareResource& resource);

// The start-up load: title "xxx" first, then locate and parse into image;
// when refused, the reason is what the user is shown.
Status LoadFirmwareImage(FirmwareImage& image, const FirmwareResource& resource);

#pragma once
// An image file as the programs take it: read whole (a regular file, at most
// 16 MiB), parsed by the programs' own parser, refused with its reason.

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "result.h"

struct ImageFile {
    std::vector<std::uint8_t> bytes;
    std::string sha256;  // of the whole file, as sha256sum prints it
};

// Fills image from the file at path (UTF-8), or says why the file cannot be used.
Result<ImageFile> ReadImageFile(const std::string& path, FirmwareImage& image);

#pragma once
// The release brivane-pack takes its programs and texts from: a folder, or
// the Windows release zip. Each file is read once as it is found, to check
// it and find its image slot, and once more as it is packed, in pieces.

#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archive.h"
#include "result.h"
#include "slot_fill.h"

std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A file of the base release, read once to check it and once more as it is
// packed, in pieces: in the base folder, or a member of the base zip.
struct BaseFile {
    using Open = std::function<Result<std::unique_ptr<ByteReader>>()>;
    BaseFile(std::string why, std::string shown, Open open)
        : why(std::move(why)), shown(std::move(shown)), open(std::move(open)) {}
    std::string why;    // what a refusal to read it begins with
    std::string shown;  // its name as a refusal says it
    Open open;
    // What the first reading found.
    std::uint64_t size = 0;
    uLong crc = 0;
    SlotSearch slots;
};

// What the base release holds, by file name.
using Base = std::map<std::string, BaseFile>;

// The files of the base a release needs, each read through once. Refused: a
// base that cannot be read, a file over 256 MiB, a zip that is damaged or
// holds one of them twice.
Result<Base> ReadBase(const std::filesystem::path& base);

// Reads a base file again, as it goes into an archive (with image in its slot
// and its seal when place says where), refused when it is not what the first
// reading found.
Result<std::unique_ptr<ByteReader>> OpenPacked(const BaseFile& file, std::optional<SlotPlace> place = {},
                                               std::span<const std::uint8_t> image = {},
                                               std::span<const std::uint8_t> seal = {});

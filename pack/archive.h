#pragma once
// The release archives: zip (read, stored or deflated, and written) for
// Windows, tar.gz (written) for Linux. Enough of each format for releases.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

struct ArchiveEntry {
    std::string name;  // path inside the archive, '/' between folders
    std::vector<std::uint8_t> bytes;
    bool executable = false;
};

// The files of a zip archive that wanted takes (by their path in it), each
// checked against its CRC-32; the others are not unpacked. Refused: no zip, a
// wanted member over 64 MiB or 256 MiB in all, or one that does not inflate.
Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> zip,
                                          const std::function<bool(const std::string&)>& wanted);

// A zip archive of these files, deflated, dated now.
std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries);

// A gzip-compressed ustar archive; the folders in names are made as entries too.
std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries);

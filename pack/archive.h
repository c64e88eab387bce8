#pragma once
// The release archives: zip (read, stored or deflated, and written) for
// Windows, tar.gz (written) for Linux. Enough of each format for releases.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

struct ArchiveEntry {
    std::string name;  // path inside the archive, '/' between folders
    std::vector<std::uint8_t> bytes;
    bool executable = false;
};

// Every file in a zip archive (folders left out), each checked against its
// CRC-32. Refused: no zip, a member over 64 MiB, or one that does not inflate.
Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> zip);

// A zip archive of these files, deflated, dated now.
std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries);

// A gzip-compressed ustar archive; the folders in names are made as entries too.
std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries);

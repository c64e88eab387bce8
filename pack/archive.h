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

// A member of a zip as its central directory lists it, none of it unpacked.
struct ZipMember {
    std::string name;          // path inside the archive
    std::size_t size = 0;      // unpacked, as it says
    std::size_t packed = 0;    // packed, as it says
    std::uint32_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::size_t local = 0;  // where its local header is
};

// The members of a zip archive. Refused: no zip, or a damaged directory.
Result<std::vector<ZipMember>> ListZip(std::span<const std::uint8_t> zip);

// The files of a zip archive that wanted takes (by their path in it), each
// checked against its CRC-32; the others are not unpacked. What the wanted
// members say of themselves is checked before anything is allocated or
// unpacked: refused when one says over 64 MiB (packed or not), when they say
// over 256 MiB in all, or when one says it unpacks to more than its packed
// bytes can hold. Refused too: no zip, or a member that does not inflate to
// the size it says.
Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> zip,
                                          const std::function<bool(const std::string&)>& wanted);

// A zip archive of these files, deflated, dated now.
std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries);

// A gzip-compressed ustar archive; the folders in names are made as entries too.
std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries);

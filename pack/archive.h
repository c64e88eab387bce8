#pragma once
// The release archives: zip (read, stored or deflated, and written) for
// Windows, tar.gz (written) for Linux. Enough of each format for releases.
// Members are read and written in pieces, so that memory stays a few pieces
// whatever their size; the forms that take and give whole bytes are for
// small archives.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// What the archives' readers and writers read, pack or unpack at a time.
constexpr std::size_t kPiece = 64 * 1024;

struct ArchiveEntry {
    std::string name;  // path inside the archive, '/' between folders
    std::vector<std::uint8_t> bytes;
    bool executable = false;
};

// Bytes handed on in pieces, in order.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // The next bytes into `into` (not empty): how many, 0 at the end, or why not.
    virtual Result<std::size_t> Read(std::span<std::uint8_t> into) = 0;
};
// A reader of bytes held elsewhere, which must outlive it.
std::unique_ptr<ByteReader> ReaderOf(std::span<const std::uint8_t> bytes);

// A zip archive as its reader sees it: its size, and its bytes at any offset
// (exactly into.size() of them, or why not).
struct ZipSource {
    std::uint64_t size = 0;
    std::function<Status(std::uint64_t at, std::span<std::uint8_t> into)> read;
};
// Bytes held elsewhere as a zip source; they must outlive it.
ZipSource ZipSourceOf(std::span<const std::uint8_t> bytes);

// A member of a zip as its central directory lists it, none of it unpacked.
struct ZipMember {
    std::string name;          // path inside the archive
    std::size_t size = 0;      // unpacked, as it says
    std::size_t packed = 0;    // packed, as it says
    std::uint32_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::size_t local = 0;  // where its local header is
    std::size_t data = 0;   // where its packed bytes are (CheckZipMembers finds it)
};

// The members of a zip archive. Refused: no zip, or a damaged directory.
Result<std::vector<ZipMember>> ListZip(const ZipSource& zip);
Result<std::vector<ZipMember>> ListZip(std::span<const std::uint8_t> zip);

// Whether these members (the ones to be unpacked) can be unpacked, by what
// they say of themselves, before anything is allocated or unpacked: refused
// when one says over 64 MiB (packed or not), when they say over 256 MiB in
// all, when one says it unpacks to more than its packed bytes can hold, or is
// packed in a way not read here, or its bytes are not in the archive. Finds
// where each one's packed bytes are.
Status CheckZipMembers(const ZipSource& zip, std::vector<ZipMember>& members);

// A checked member's unpacked bytes, in pieces. Refused when it does not
// unpack to the size it says ("cannot be unpacked") or its CRC-32 is not the
// one it says ("is damaged"), at the latest as its end is read. zip must
// outlive the reader.
std::unique_ptr<ByteReader> OpenZipMember(const ZipSource& zip, const ZipMember& member);

// The files of a zip archive that wanted takes (by their path in it), each
// checked as above; the others are not unpacked.
Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> zip,
                                          const std::function<bool(const std::string&)>& wanted);

// Where an archive goes: bytes appended at its end, and bytes written again
// over some already written (a zip member's header, once its sizes are known).
struct ArchiveSink {
    std::function<Status(std::span<const std::uint8_t>)> append;
    std::function<Status(std::uint64_t at, std::span<const std::uint8_t>)> writeAt;
};

// A member to be written, its bytes read in pieces when it is.
struct StreamedEntry {
    std::string name;  // path inside the archive, '/' between folders
    // What open's reader gives: a tar says it before the bytes, and a member
    // that gives another count is refused. A zip counts for itself.
    std::uint64_t size = 0;
    bool executable = false;
    std::function<Result<std::unique_ptr<ByteReader>>()> open;
};

// A zip archive of these files, deflated, dated now.
Status WriteZip(const std::vector<StreamedEntry>& entries, const ArchiveSink& sink);
std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries);

// A gzip-compressed ustar archive; the folders in names are made as entries too.
Status WriteTarGz(const std::vector<StreamedEntry>& entries, const ArchiveSink& sink);
std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries);

#include "archive.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "text.h"

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxMember = 64 * kMiB;
constexpr std::size_t kMaxUnpacked = 256 * kMiB;
// Deflate packs 1032 bytes into one at the most (zlib's technical details).
constexpr std::size_t kMaxDeflateRatio = 1032;

std::uint32_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return Read16(bytes, at) | Read16(bytes, at + 2) << 16;
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        crc = ::crc32(crc, bytes.data() + done, chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// windowBits: -15 raw deflate (zip), 31 gzip.
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> bytes, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Into out, which has the size the member says: whole only when the stream
// ends there exactly.
bool InflateRaw(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    // Full without its end: one byte of room more tells a member longer than it says from one that only ends.
    std::uint8_t more = 0;
    if (result != Z_STREAM_END && stream.avail_out == 0) {
        stream.next_out = &more;
        stream.avail_out = 1;
        result = inflate(&stream, Z_FINISH);
    }
    const bool whole = result == Z_STREAM_END && stream.total_out == out.size();
    inflateEnd(&stream);
    return whole;
}

// MS-DOS date and time, as zip keeps them.
std::pair<std::uint32_t, std::uint32_t> DosNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    const auto time = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    const auto date = static_cast<std::uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return {time, date};
}

}  // namespace

Result<std::vector<ZipMember>> ListZip(std::span<const std::uint8_t> zip) {
    using Listed = Result<std::vector<ZipMember>>;
    // The end record is in the last 22 bytes and 64 KiB (its comment at most 64 KiB).
    if (zip.size() < 22) return Listed::Failure("not a zip archive");
    const std::size_t lowest = zip.size() > 22 + 0xFFFF ? zip.size() - 22 - 0xFFFF : 0;
    std::size_t end = std::string::npos;
    for (std::size_t at = zip.size() - 22 + 1; at-- > lowest;) {
        if (Read32(zip, at) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return Listed::Failure("not a zip archive");
    const std::size_t count = Read16(zip, end + 10);
    std::size_t at = Read32(zip, end + 16);
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i < count; ++i) {
        if (at > zip.size() || zip.size() - at < 46 || Read32(zip, at) != kCentralHeader)
            return Listed::Failure("a damaged zip archive");
        ZipMember member;
        member.method = Read16(zip, at + 10);
        member.crc = Read32(zip, at + 16);
        member.packed = Read32(zip, at + 20);
        member.size = Read32(zip, at + 24);
        const std::size_t nameLength = Read16(zip, at + 28);
        const std::size_t skip = nameLength + Read16(zip, at + 30) + Read16(zip, at + 32);
        member.local = Read32(zip, at + 42);
        if (zip.size() - at - 46 < nameLength) return Listed::Failure("a damaged zip archive");
        member.name.assign(reinterpret_cast<const char*>(zip.data() + at + 46), nameLength);
        at += 46 + skip;
        members.push_back(std::move(member));
    }
    return members;
}

Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> zip,
                                          const std::function<bool(const std::string&)>& wanted) {
    using Read = Result<std::vector<ArchiveEntry>>;
    auto listed = ListZip(zip);
    if (!listed) return Read::Failure(listed.Reason());
    std::vector<ZipMember> members;
    for (auto& member : *listed) {
        if (!member.name.empty() && member.name.back() != '/' && wanted(member.name))
            members.push_back(std::move(member));
    }
    // What the members say, checked against the limits before a byte is allocated for them or unpacked.
    std::size_t unpacked = 0;
    for (const auto& member : members) {
        for (const auto& [size, what] : {std::pair{member.size, " bytes"}, std::pair{member.packed, " packed bytes"}}) {
            if (size > kMaxMember) {
                return Read::Failure(Printable(member.name) + " in the archive says " + std::to_string(size) + what +
                                     "; at most 64 MiB are taken");
            }
        }
        unpacked += member.size;
    }
    if (unpacked > kMaxUnpacked) {
        return Read::Failure("the archive's files say " + std::to_string(unpacked) +
                             " bytes in all; at most 256 MiB are taken");
    }
    // Then whether it can be what it says.
    std::vector<std::span<const std::uint8_t>> packed;
    for (const auto& member : members) {
        const bool stored = member.method == 0 && member.packed == member.size;
        if (!stored && member.method != 8)
            return Read::Failure(Printable(member.name) + " in the archive cannot be unpacked");
        if (member.method == 8 && member.size / kMaxDeflateRatio > member.packed) {
            return Read::Failure(Printable(member.name) +
                                 " in the archive is damaged: " + std::to_string(member.packed) +
                                 " packed bytes cannot unpack to " + std::to_string(member.size));
        }
        if (member.local > zip.size() || zip.size() - member.local < 30 || Read32(zip, member.local) != kLocalHeader)
            return Read::Failure("a damaged zip archive");
        const std::size_t data = member.local + 30 + Read16(zip, member.local + 26) + Read16(zip, member.local + 28);
        if (data > zip.size() || member.packed > zip.size() - data) return Read::Failure("a damaged zip archive");
        packed.push_back(zip.subspan(data, member.packed));
    }
    std::vector<ArchiveEntry> entries;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& member = members[i];
        ArchiveEntry entry;
        entry.name = member.name;
        entry.bytes.resize(member.size);
        if (member.method == 0) {
            std::copy(packed[i].begin(), packed[i].end(), entry.bytes.begin());
        } else if (!InflateRaw(packed[i], entry.bytes)) {
            return Read::Failure(Printable(member.name) + " in the archive cannot be unpacked");
        }
        if (Crc32(entry.bytes) != member.crc)
            return Read::Failure(Printable(member.name) + " in the archive is damaged");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries) {
    const auto [time, date] = DosNow();
    std::vector<std::uint8_t> out, directory;
    for (const auto& entry : entries) {
        const std::vector<std::uint8_t> packed = Deflate(entry.bytes, -MAX_WBITS);
        const std::uint32_t crc = Crc32(entry.bytes);
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The fields both headers share, from the version needed on.
        auto common = [&](std::vector<std::uint8_t>& to) {
            Put16(to, 20);      // version needed: deflate
            Put16(to, 0x0800);  // names in UTF-8
            Put16(to, 8);
            Put16(to, time);
            Put16(to, date);
            Put32(to, crc);
            Put32(to, static_cast<std::uint32_t>(packed.size()));
            Put32(to, static_cast<std::uint32_t>(entry.bytes.size()));
            Put16(to, static_cast<std::uint32_t>(entry.name.size()));
            Put16(to, 0);  // no extra field
        };
        Put32(out, kLocalHeader);
        common(out);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), packed.begin(), packed.end());

        Put32(directory, kCentralHeader);
        Put16(directory, 0x0314);  // made by: Unix, so the mode below counts
        common(directory);
        Put16(directory, 0);  // no comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, (entry.executable ? 0100755u : 0100644u) << 16);
        Put32(directory, offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    const auto directoryAt = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    Put32(out, kEndOfDirectory);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryAt);
    Put16(out, 0);
    return out;
}

namespace {

void TarHeader(std::vector<std::uint8_t>& tar, const std::string& name, std::size_t size, unsigned mode, char type,
               long long mtime) {
    std::uint8_t header[512] = {};
    auto field = [&](std::size_t at, std::size_t width, const std::string& text) {
        std::memcpy(header + at, text.data(), std::min(width, text.size()));
    };
    auto octal = [&](std::size_t at, std::size_t width, unsigned long long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1), value);
        field(at, width - 1, digits);
    };
    field(0, 100, name);
    octal(100, 8, mode);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, static_cast<unsigned long long>(mtime));
    std::memset(header + 148, ' ', 8);
    header[156] = static_cast<std::uint8_t>(type);
    field(257, 6, std::string("ustar\0", 6));
    field(263, 2, "00");
    field(265, 32, "root");
    field(297, 32, "root");
    unsigned sum = 0;
    for (const std::uint8_t byte : header) sum += byte;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    std::memcpy(header + 148, checksum, 7);  // six digits, NUL, and the space already there
    tar.insert(tar.end(), header, header + 512);
}

}  // namespace

std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries) {
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::uint8_t> tar;
    std::set<std::string> folders;
    for (const auto& entry : entries) {
        for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
            const std::string folder = entry.name.substr(0, slash + 1);
            if (folders.insert(folder).second) TarHeader(tar, folder, 0, 0755, '5', now);
        }
        TarHeader(tar, entry.name, entry.bytes.size(), entry.executable ? 0755 : 0644, '0', now);
        tar.insert(tar.end(), entry.bytes.begin(), entry.bytes.end());
        tar.resize((tar.size() + 511) / 512 * 512, 0);
    }
    tar.resize(tar.size() + 1024, 0);  // two empty records end the archive
    return Deflate(tar, 31);
}

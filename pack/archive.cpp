#include "archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "text.h"
#include "zip_format.h"

using namespace zip_format;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxMember = 64 * kMiB;
constexpr std::size_t kMaxUnpacked = 256 * kMiB;
// Deflate packs 1032 bytes into one at the most (zlib's technical details).
constexpr std::size_t kMaxDeflateRatio = 1032;

// The zip's bytes at `at`, count of them, or why not.
Result<std::vector<std::uint8_t>> ReadFrom(const ZipSource& zip, std::uint64_t at, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    const Status read = zip.read(at, bytes);
    if (!read) return Result<std::vector<std::uint8_t>>::Failure(read.Reason());
    return bytes;
}

class SpanReader : public ByteReader {
public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        const std::size_t count = std::min(into.size(), m_bytes.size() - m_at);
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at), count, into.begin());
        m_at += count;
        return count;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// A member's bytes unpacked as they are read, counted and summed as they go.
class MemberReader : public ByteReader {
public:
    MemberReader(const ZipSource& zip, ZipMember member) : m_zip(zip), m_member(std::move(member)) {
        if (m_member.method == 8) m_inflating = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    }
    ~MemberReader() override {
        if (m_inflating) inflateEnd(&m_stream);
    }
    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        if (!m_failure.empty()) return Result<std::size_t>::Failure(m_failure);
        if (m_done) return std::size_t{0};
        const auto got = m_member.method == 0 ? ReadStored(into) : ReadDeflated(into);
        if (!got) return Fail(got.Reason());
        m_produced += *got;
        m_crc = ::crc32(m_crc, into.data(), static_cast<uInt>(*got));
        if (m_produced > m_member.size) return Fail(Unpackable());
        if (*got > 0) return got;
        if (m_produced != m_member.size) return Fail(Unpackable());
        if (m_crc != m_member.crc) return Fail(Printable(m_member.name) + " in the archive is damaged");
        m_done = true;
        return std::size_t{0};
    }

private:
    std::string Unpackable() const { return Printable(m_member.name) + " in the archive cannot be unpacked"; }
    Result<std::size_t> Fail(std::string reason) {
        m_failure = std::move(reason);
        return Result<std::size_t>::Failure(m_failure);
    }

    Result<std::size_t> ReadStored(std::span<std::uint8_t> into) {
        const std::size_t count = std::min<std::size_t>(into.size(), m_member.size - m_produced);
        if (count == 0) return std::size_t{0};
        const Status read = m_zip.read(m_member.data + m_produced, into.first(count));
        if (!read) return Result<std::size_t>::Failure(read.Reason());
        return count;
    }

    Result<std::size_t> ReadDeflated(std::span<std::uint8_t> into) {
        if (!m_inflating) return Result<std::size_t>::Failure(Unpackable());
        if (m_ended) return std::size_t{0};
        // One byte of room past the size it says, so that a member longer than it says is found.
        const std::size_t room = std::min<std::size_t>(into.size(), m_member.size - m_produced + 1);
        m_stream.next_out = into.data();
        m_stream.avail_out = static_cast<uInt>(room);
        for (;;) {
            if (m_stream.avail_in == 0 && m_packedRead < m_member.packed) {
                const std::size_t count = std::min(kPiece, m_member.packed - m_packedRead);
                m_in.resize(kPiece);
                const Status read = m_zip.read(m_member.data + m_packedRead, std::span(m_in).first(count));
                if (!read) return Result<std::size_t>::Failure(read.Reason());
                m_packedRead += count;
                m_stream.next_in = m_in.data();
                m_stream.avail_in = static_cast<uInt>(count);
            }
            const uInt before = m_stream.avail_in;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t got = room - m_stream.avail_out;
            if (result == Z_STREAM_END) {
                m_ended = true;
                return got;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) return Result<std::size_t>::Failure(Unpackable());
            if (got > 0) return got;
            // Nothing taken and nothing given: its packed bytes end before its stream does.
            if (m_stream.avail_in == before) return Result<std::size_t>::Failure(Unpackable());
        }
    }

    const ZipSource& m_zip;
    ZipMember m_member;
    z_stream m_stream{};
    bool m_inflating = false;
    bool m_ended = false;  // the deflated stream
    bool m_done = false;   // and its size and CRC-32 checked
    std::vector<std::uint8_t> m_in;
    std::size_t m_packedRead = 0;
    std::size_t m_produced = 0;
    uLong m_crc = ::crc32(0L, Z_NULL, 0);
    std::string m_failure;
};

}  // namespace

std::unique_ptr<ByteReader> ReaderOf(std::span<const std::uint8_t> bytes) {
    return std::make_unique<SpanReader>(bytes);
}

ZipSource ZipSourceOf(std::span<const std::uint8_t> bytes) {
    return {bytes.size(), [bytes](std::uint64_t at, std::span<std::uint8_t> into) -> Status {
                if (at > bytes.size() || into.size() > bytes.size() - at) return Failed("a damaged zip archive");
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
                return Done{};
            }};
}

Result<std::vector<ZipMember>> ListZip(const ZipSource& zip) {
    using Listed = Result<std::vector<ZipMember>>;
    // The end record is in the last 22 bytes and 64 KiB (its comment at most 64 KiB).
    if (zip.size < 22) return Listed::Failure("not a zip archive");
    const std::uint64_t tailAt = zip.size > 22 + 0xFFFF ? zip.size - 22 - 0xFFFF : 0;
    const auto tail = ReadFrom(zip, tailAt, static_cast<std::size_t>(zip.size - tailAt));
    if (!tail) return Listed::Failure(tail.Reason());
    std::size_t end = std::string::npos;
    for (std::size_t at = tail->size() - 22 + 1; at-- > 0;) {
        if (Read32(*tail, at) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return Listed::Failure("not a zip archive");
    const std::size_t count = Read16(*tail, end + 10);
    std::uint64_t at = Read32(*tail, end + 16);
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i < count; ++i) {
        if (at > zip.size || zip.size - at < 46) return Listed::Failure("a damaged zip archive");
        const auto header = ReadFrom(zip, at, 46);
        if (!header) return Listed::Failure(header.Reason());
        if (Read32(*header, 0) != kCentralHeader) return Listed::Failure("a damaged zip archive");
        ZipMember member;
        member.method = Read16(*header, 10);
        member.crc = Read32(*header, 16);
        member.packed = Read32(*header, 20);
        member.size = Read32(*header, 24);
        const std::size_t nameLength = Read16(*header, 28);
        const std::size_t skip = nameLength + Read16(*header, 30) + Read16(*header, 32);
        member.local = Read32(*header, 42);
        if (zip.size - at - 46 < nameLength) return Listed::Failure("a damaged zip archive");
        const auto name = ReadFrom(zip, at + 46, nameLength);
        if (!name) return Listed::Failure(name.Reason());
        member.name.assign(name->begin(), name->end());
        at += 46 + skip;
        members.push_back(std::move(member));
    }
    return members;
}

Result<std::vector<ZipMember>> ListZip(std::span<const std::uint8_t> zip) { return ListZip(ZipSourceOf(zip)); }

Status CheckZipMembers(const ZipSource& zip, std::vector<ZipMember>& members) {
    // What the members say, checked against the limits before a byte is allocated for them or unpacked.
    std::size_t unpacked = 0;
    for (const auto& member : members) {
        for (const auto& [size, what] : {std::pair{member.size, " bytes"}, std::pair{member.packed, " packed bytes"}}) {
            if (size > kMaxMember) {
                return Failed(Printable(member.name) + " in the archive says " + std::to_string(size) + what +
                              "; at most 64 MiB are taken");
            }
        }
        unpacked += member.size;
    }
    if (unpacked > kMaxUnpacked) {
        return Failed("the archive's files say " + std::to_string(unpacked) +
                      " bytes in all; at most 256 MiB are taken");
    }
    // Then whether it can be what it says.
    for (auto& member : members) {
        const bool stored = member.method == 0 && member.packed == member.size;
        if (!stored && member.method != 8) return Failed(Printable(member.name) + " in the archive cannot be unpacked");
        if (member.method == 8 && member.size / kMaxDeflateRatio > member.packed) {
            return Failed(Printable(member.name) + " in the archive is damaged: " + std::to_string(member.packed) +
                          " packed bytes cannot unpack to " + std::to_string(member.size));
        }
        if (member.local > zip.size || zip.size - member.local < 30) return Failed("a damaged zip archive");
        const auto local = ReadFrom(zip, member.local, 30);
        if (!local) return Failed(local.Reason());
        if (Read32(*local, 0) != kLocalHeader) return Failed("a damaged zip archive");
        const std::uint64_t data = member.local + 30 + Read16(*local, 26) + Read16(*local, 28);
        if (data > zip.size || member.packed > zip.size - data) return Failed("a damaged zip archive");
        member.data = static_cast<std::size_t>(data);
    }
    return Done{};
}

std::unique_ptr<ByteReader> OpenZipMember(const ZipSource& zip, const ZipMember& member) {
    return std::make_unique<MemberReader>(zip, member);
}

Result<std::vector<ArchiveEntry>> ReadZip(std::span<const std::uint8_t> bytes,
                                          const std::function<bool(const std::string&)>& wanted) {
    using Read = Result<std::vector<ArchiveEntry>>;
    const ZipSource zip = ZipSourceOf(bytes);
    auto listed = ListZip(zip);
    if (!listed) return Read::Failure(listed.Reason());
    std::vector<ZipMember> members;
    for (auto& member : *listed) {
        if (!member.name.empty() && member.name.back() != '/' && wanted(member.name))
            members.push_back(std::move(member));
    }
    if (const Status checked = CheckZipMembers(zip, members); !checked) return Read::Failure(checked.Reason());
    std::vector<ArchiveEntry> entries;
    std::vector<std::uint8_t> piece(kPiece);
    for (const auto& member : members) {
        ArchiveEntry entry;
        entry.name = member.name;
        const auto reader = OpenZipMember(zip, member);
        for (;;) {
            const auto got = reader->Read(piece);
            if (!got) return Read::Failure(got.Reason());
            if (*got == 0) break;
            entry.bytes.insert(entry.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*got));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

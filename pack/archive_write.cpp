#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "archive.h"
#include "text.h"
#include "zip_format.h"

using namespace zip_format;

namespace {

// Deflates what it is given into sink, a piece at a time.
class Deflater {
public:
    // windowBits: -15 raw deflate (zip), 31 gzip.
    Deflater(int windowBits, std::function<Status(std::span<const std::uint8_t>)> sink)
        : m_sink(std::move(sink)), m_out(kPiece) {
        m_ready = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ready) deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    Status Put(std::span<const std::uint8_t> bytes) {
        if (!m_ready) return Failed("cannot compress: too little memory");
        m_stream.next_in = const_cast<Bytef*>(bytes.data());
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        while (m_stream.avail_in > 0) {
            if (const auto step = Step(Z_NO_FLUSH); !step) return Failed(step.Reason());
        }
        return Done{};
    }
    Status Finish() {
        if (!m_ready) return Failed("cannot compress: too little memory");
        for (;;) {
            const auto step = Step(Z_FINISH);
            if (!step) return Failed(step.Reason());
            if (*step == Z_STREAM_END) return Done{};
        }
    }
    std::uint64_t Total() const { return m_total; }

private:
    Result<int> Step(int flush) {
        m_stream.next_out = m_out.data();
        m_stream.avail_out = static_cast<uInt>(m_out.size());
        const int result = deflate(&m_stream, flush);
        if (result == Z_STREAM_ERROR) return Result<int>::Failure("cannot compress");
        const std::size_t made = m_out.size() - m_stream.avail_out;
        m_total += made;
        if (made > 0) {
            const Status sent = m_sink(std::span(m_out).first(made));
            if (!sent) return Result<int>::Failure(sent.Reason());
        }
        return result;
    }

    std::function<Status(std::span<const std::uint8_t>)> m_sink;
    std::vector<std::uint8_t> m_out;
    z_stream m_stream{};
    bool m_ready = false;
    std::uint64_t m_total = 0;
};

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

std::vector<StreamedEntry> Streamed(const std::vector<ArchiveEntry>& entries) {
    std::vector<StreamedEntry> streamed;
    for (const auto& entry : entries) {
        streamed.push_back({entry.name, entry.bytes.size(), entry.executable,
                            [&entry]() -> Result<std::unique_ptr<ByteReader>> { return ReaderOf(entry.bytes); }});
    }
    return streamed;
}

ArchiveSink MemorySink(std::vector<std::uint8_t>& out) {
    return {[&out](std::span<const std::uint8_t> bytes) -> Status {
                out.insert(out.end(), bytes.begin(), bytes.end());
                return Done{};
            },
            [&out](std::uint64_t at, std::span<const std::uint8_t> bytes) -> Status {
                if (at > out.size() || bytes.size() > out.size() - at) return Failed("written past its end");
                std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
                return Done{};
            }};
}

// The fields a member's local header and its central directory entry share,
// from the version needed to extract it on.
struct ZipFields {
    std::uint32_t time = 0, date = 0;
    std::uint32_t crc = 0, packed = 0, size = 0;
    void Put(std::vector<std::uint8_t>& to, const std::string& name) const {
        Put16(to, 20);      // version needed: deflate
        Put16(to, 0x0800);  // names in UTF-8
        Put16(to, 8);
        Put16(to, time);
        Put16(to, date);
        Put32(to, crc);
        Put32(to, packed);
        Put32(to, size);
        Put16(to, static_cast<std::uint32_t>(name.size()));
        Put16(to, 0);  // no extra field
    }
};

// Zip's own sizes and offsets are 32 bits.
Status TooLarge(const std::string& what) { return Failed(what + " is too large for a zip archive"); }

// Deflates one member's bytes into the archive; sets the sums its headers give.
Status PackMember(const StreamedEntry& entry, const std::function<Status(std::span<const std::uint8_t>)>& append,
                  std::vector<std::uint8_t>& piece, ZipFields& fields) {
    auto reader = entry.open();
    if (!reader) return Failed(reader.Reason());
    Deflater deflater(-MAX_WBITS, append);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t size = 0;
    for (;;) {
        const auto got = (*reader)->Read(piece);
        if (!got) return Failed(got.Reason());
        if (*got == 0) break;
        crc = ::crc32(crc, piece.data(), static_cast<uInt>(*got));
        size += *got;
        if (const Status put = deflater.Put(std::span(piece).first(*got)); !put) return put;
    }
    if (const Status finished = deflater.Finish(); !finished) return finished;
    if (size > 0xFFFFFFFF || deflater.Total() > 0xFFFFFFFF) return TooLarge(Printable(entry.name));
    fields.crc = static_cast<std::uint32_t>(crc);
    fields.packed = static_cast<std::uint32_t>(deflater.Total());
    fields.size = static_cast<std::uint32_t>(size);
    return Done{};
}

void PutDirectoryEntry(std::vector<std::uint8_t>& directory, const StreamedEntry& entry, const ZipFields& fields,
                       std::uint32_t offset) {
    Put32(directory, kCentralHeader);
    Put16(directory, 0x0314);  // made by: Unix, so the mode below counts
    fields.Put(directory, entry.name);
    Put16(directory, 0);  // no comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, (entry.executable ? 0100755u : 0100644u) << 16);
    Put32(directory, offset);
    directory.insert(directory.end(), entry.name.begin(), entry.name.end());
}

std::vector<std::uint8_t> EndOfDirectory(std::size_t members, std::size_t directorySize, std::uint32_t directoryAt) {
    std::vector<std::uint8_t> end;
    Put32(end, kEndOfDirectory);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint32_t>(members));
    Put16(end, static_cast<std::uint32_t>(members));
    Put32(end, static_cast<std::uint32_t>(directorySize));
    Put32(end, directoryAt);
    Put16(end, 0);
    return end;
}

}  // namespace

Status WriteZip(const std::vector<StreamedEntry>& entries, const ArchiveSink& sink) {
    const auto [time, date] = DosNow();
    std::uint64_t written = 0;
    const auto append = [&](std::span<const std::uint8_t> bytes) -> Status {
        const Status appended = sink.append(bytes);
        if (appended) written += bytes.size();
        return appended;
    };
    std::vector<std::uint8_t> directory, piece(kPiece);
    for (const auto& entry : entries) {
        if (written > 0xFFFFFFFF) return TooLarge("the archive");
        const auto offset = static_cast<std::uint32_t>(written);
        // The local header's CRC-32 and sizes are known once its bytes are packed, and written then.
        ZipFields fields{time, date};
        std::vector<std::uint8_t> local;
        Put32(local, kLocalHeader);
        fields.Put(local, entry.name);
        local.insert(local.end(), entry.name.begin(), entry.name.end());
        if (const Status put = append(local); !put) return put;
        if (const Status packed = PackMember(entry, append, piece, fields); !packed) return packed;
        std::vector<std::uint8_t> sums;
        Put32(sums, fields.crc);
        Put32(sums, fields.packed);
        Put32(sums, fields.size);
        if (const Status patched = sink.writeAt(offset + 14, sums); !patched) return patched;
        PutDirectoryEntry(directory, entry, fields, offset);
    }
    if (written > 0xFFFFFFFF) return TooLarge("the archive");
    const auto end = EndOfDirectory(entries.size(), directory.size(), static_cast<std::uint32_t>(written));
    if (const Status put = append(directory); !put) return put;
    return append(end);
}

std::vector<std::uint8_t> WriteZip(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::uint8_t> out;
    WriteZip(Streamed(entries), MemorySink(out));  // in memory, nothing fails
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

Status WriteTarGz(const std::vector<StreamedEntry>& entries, const ArchiveSink& sink) {
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Deflater gzip(31, sink.append);
    std::set<std::string> folders;
    std::vector<std::uint8_t> header, piece(kPiece);
    for (const auto& entry : entries) {
        header.clear();
        for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
            const std::string folder = entry.name.substr(0, slash + 1);
            if (folders.insert(folder).second) TarHeader(header, folder, 0, 0755, '5', now);
        }
        TarHeader(header, entry.name, entry.size, entry.executable ? 0755 : 0644, '0', now);
        if (const Status put = gzip.Put(header); !put) return put;
        auto reader = entry.open();
        if (!reader) return Failed(reader.Reason());
        std::uint64_t size = 0;
        for (;;) {
            const auto got = (*reader)->Read(piece);
            if (!got) return Failed(got.Reason());
            if (*got == 0) break;
            size += *got;
            // Its header said its size: more or fewer bytes would spoil every member after it.
            if (size > entry.size) break;
            if (const Status put = gzip.Put(std::span(piece).first(*got)); !put) return put;
        }
        if (size != entry.size) {
            return Failed(Printable(entry.name) + " gave other than the " + std::to_string(entry.size) +
                          " bytes it was said to have");
        }
        const std::vector<std::uint8_t> padding((512 - size % 512) % 512, 0);
        if (const Status put = gzip.Put(padding); !put) return put;
    }
    const std::vector<std::uint8_t> end(1024, 0);  // two empty records end the archive
    if (const Status put = gzip.Put(end); !put) return put;
    return gzip.Finish();
}

std::vector<std::uint8_t> WriteTarGz(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::uint8_t> out;
    WriteTarGz(Streamed(entries), MemorySink(out));  // in memory, nothing fails
    return out;
}

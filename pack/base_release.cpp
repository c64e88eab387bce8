#include "base_release.h"

#include <algorithm>

#include "console.h"
#include "text.h"

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

namespace {

// Release programs are a few MiB, and their zip too; anything far larger is no base.
constexpr std::size_t kMaxBaseFile = 256 * 1024 * 1024;
const char kOverMaxBaseFile[] = "over 256 MiB";

// A file's bytes from its start; refused once past the limit (a file that grows).
class FileReader : public ByteReader {
public:
    explicit FileReader(InputFile file) : m_file(std::move(file)) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        auto got = m_file.ReadAt(m_at, into.data(), into.size());
        if (!got) return got;
        m_at += *got;
        if (m_at > kMaxBaseFile) return Result<std::size_t>::Failure(kOverMaxBaseFile);
        return got;
    }

private:
    InputFile m_file;
    std::uint64_t m_at = 0;
};

BaseFile FolderFile(const fs::path& path) {
    const std::string utf8 = Utf8Of(path);
    return {"cannot read " + Printable(utf8), Printable(utf8), [utf8]() -> Result<std::unique_ptr<ByteReader>> {
                auto file = InputFile::Open(utf8);
                if (!file) return Result<std::unique_ptr<ByteReader>>::Failure(file.Reason());
                if (file->Size() > kMaxBaseFile) return Result<std::unique_ptr<ByteReader>>::Failure(kOverMaxBaseFile);
                return std::unique_ptr<ByteReader>(std::make_unique<FileReader>(std::move(*file)));
            }};
}

// The base zip, open while its members are read.
struct ZipBase {
    explicit ZipBase(InputFile opened) : file(std::move(opened)) {
        source.size = file.Size();
        source.read = [this](std::uint64_t at, std::span<std::uint8_t> into) -> Status {
            for (std::size_t done = 0; done < into.size();) {
                const auto got = file.ReadAt(at + done, into.data() + done, into.size() - done);
                if (!got) return Failed(got.Reason());
                if (*got == 0) return Failed("it got shorter while it was read");
                done += *got;
            }
            return Done{};
        };
    }
    ZipBase(const ZipBase&) = delete;
    ZipBase& operator=(const ZipBase&) = delete;
    InputFile file;
    ZipSource source;
};

// Reads the file through, as the first reading: its size, its CRC-32 and its slots.
Status Scan(BaseFile& file) {
    auto reader = file.open();
    if (!reader) return Failed(file.why + ": " + reader.Reason());
    file.size = 0;
    file.crc = ::crc32(0L, Z_NULL, 0);
    std::vector<std::uint8_t> piece(kPiece);
    for (;;) {
        const auto got = (*reader)->Read(piece);
        if (!got) return Failed(file.why + ": " + got.Reason());
        if (*got == 0) return Done{};
        file.size += *got;
        file.crc = ::crc32(file.crc, piece.data(), static_cast<uInt>(*got));
        file.slots.Take(std::span(piece).first(*got));
    }
}

class PackedReader : public ByteReader {
public:
    PackedReader(std::unique_ptr<ByteReader> inner, const BaseFile& file, std::optional<SlotPlace> place,
                 std::span<const std::uint8_t> image, std::span<const std::uint8_t> seal)
        : m_inner(std::move(inner)), m_file(file), m_place(place), m_image(image), m_seal(seal) {}
    Result<std::size_t> Read(std::span<std::uint8_t> into) override {
        const auto got = m_inner->Read(into);
        if (!got) return Result<std::size_t>::Failure(m_file.why + ": " + got.Reason());
        const auto bytes = into.first(*got);
        m_crc = ::crc32(m_crc, bytes.data(), static_cast<uInt>(bytes.size()));
        if (m_place) FillPiece(*m_place, m_image, m_at, bytes, m_seal);
        m_at += *got;
        if (m_at > m_file.size || (*got == 0 && (m_at != m_file.size || m_crc != m_file.crc)))
            return Result<std::size_t>::Failure(m_file.shown + " changed while it was packed");
        return got;
    }

private:
    std::unique_ptr<ByteReader> m_inner;
    const BaseFile& m_file;
    std::optional<SlotPlace> m_place;
    std::span<const std::uint8_t> m_image, m_seal;
    std::uint64_t m_at = 0;
    uLong m_crc = ::crc32(0L, Z_NULL, 0);
};

// Where a folder holds one of a release's files, or empty. A build tree
// (scripts/run's, or the cross build) keeps each program in its target's
// folder, and the license with the notices (and Windows' README.txt) where
// the install rules take them from.
fs::path InFolder(const fs::path& base, const std::string& name) {
    std::error_code error;
    if (fs::is_regular_file(base / name, error)) return base / name;
    if (!fs::is_regular_file(base / "CMakeCache.txt", error)) return {};
    const std::pair<const char*, const char*> built[] = {{"brivane", "qt/brivane"},
                                                         {"brivane.exe", "win32/brivane.exe"},
                                                         {"brivane-flash", "flash/brivane-flash"},
                                                         {"brivane-flash.exe", "flash/brivane-flash.exe"},
                                                         {"LICENSE", "packaging/LICENSE.txt"},
                                                         {"LICENSE.txt", "packaging/LICENSE.txt"},
                                                         {"README.txt", "packaging/README.txt"}};
    for (const auto& [file, place] : built) {
        if (name == file && fs::is_regular_file(base / place, error)) return base / place;
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<ByteReader>> OpenPacked(const BaseFile& file, std::optional<SlotPlace> place,
                                               std::span<const std::uint8_t> image,
                                               std::span<const std::uint8_t> seal) {
    auto inner = file.open();
    if (!inner) return Result<std::unique_ptr<ByteReader>>::Failure(file.why + ": " + inner.Reason());
    return std::unique_ptr<ByteReader>(std::make_unique<PackedReader>(std::move(*inner), file, place, image, seal));
}

Result<Base> ReadBase(const fs::path& base) {
    const std::string shown = Printable(Utf8Of(base));
    Base files;
    const char* wanted[] = {"brivane.exe", "brivane-flash.exe", "README.txt", "LICENSE.txt",
                            "brivane",     "brivane-flash",     "LICENSE"};
    std::error_code error;
    if (fs::is_directory(base, error)) {
        for (const char* name : wanted) {
            const fs::path path = InFolder(base, name);
            if (path.empty()) continue;
            BaseFile file = FolderFile(path);
            if (const Status scanned = Scan(file); !scanned) return Result<Base>::Failure(scanned.Reason());
            files.emplace(name, std::move(file));
        }
        // Installed from the package, the programs are in /usr/bin and the license in its copyright file.
        const fs::path copyright = base / ".." / "share" / "doc" / "brivane" / "copyright";
        if (!files.count("LICENSE") && fs::is_regular_file(copyright, error)) {
            BaseFile file = FolderFile(copyright);
            if (Scan(file)) files.emplace("LICENSE", std::move(file));
        }
        return files;
    }
    auto opened = InputFile::Open(Utf8Of(base));
    if (!opened) return Result<Base>::Failure("cannot read the base " + shown + ": " + opened.Reason());
    if (opened->Size() > kMaxBaseFile)
        return Result<Base>::Failure("cannot read the base " + shown + ": " + kOverMaxBaseFile);
    const auto zip = std::make_shared<ZipBase>(std::move(*opened));
    const auto baseName = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    const auto isWanted = [&](const std::string& path) {
        return std::find(std::begin(wanted), std::end(wanted), baseName(path)) != std::end(wanted);
    };
    // Two of a name (in two folders, or one path twice) are refused: whichever
    // came last would silently be the one that goes out.
    auto members = ListZip(zip->source);
    if (!members) return Result<Base>::Failure("the base " + shown + ": " + members.Reason());
    std::map<std::string, std::string> seen;  // file name: its path in the zip
    for (const auto& member : *members) {
        if (!isWanted(member.name)) continue;
        const auto [first, added] = seen.emplace(baseName(member.name), member.name);
        if (!added) {
            return Result<Base>::Failure("the base " + shown + " holds " + Printable(first->first) +
                                         " twice: " + Printable(first->second) + " and " + Printable(member.name));
        }
    }
    std::vector<ZipMember> taken;
    for (auto& member : *members) {
        if (!member.name.empty() && member.name.back() != '/' && isWanted(member.name))
            taken.push_back(std::move(member));
    }
    if (const Status checked = CheckZipMembers(zip->source, taken); !checked)
        return Result<Base>::Failure("the base " + shown + ": " + checked.Reason());
    for (const auto& member : taken) {
        BaseFile file{
            "the base " + shown, shown + ": " + Printable(member.name),
            [zip, member]() -> Result<std::unique_ptr<ByteReader>> { return OpenZipMember(zip->source, member); }};
        if (const Status scanned = Scan(file); !scanned) return Result<Base>::Failure(scanned.Reason());
        files.emplace(baseName(member.name), std::move(file));
    }
    return files;
}

// brivane-pack: the programs of a release, made to carry another firmware
// image, for a firmware maker without a compiler.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "archive.h"
#include "build_commit.h"
#include "console.h"
#include "image_file.h"
#include "image_slot.h"
#include "slot_fill.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = R"(usage: brivane-pack IMAGE [--out DIR] [--base ZIP_OR_DIR]
       brivane-pack --version

Writes the programs of this release with IMAGE built in, for a new firmware:
  DIR/brivane-TITLE-windows-x64.zip   brivane.exe and brivane-flash.exe, README.txt, LICENSE.txt
  DIR/brivane-TITLE-linux-x64.tar.gz  brivane and brivane-flash (the window needs Qt 6 from the system)
each from the programs of the base that are there. The image is checked as the
programs check it; the base must be Brivane of this release.

  --out DIR          where the archives go (default: the current folder)
  --base ZIP_OR_DIR  the release to take the programs from: a folder, or the
                     Windows release zip (default: the folder this program is in)

Programs signed before packing lose their signature: sign after packing.

Exit codes: 0 written; 2 bad usage, an image that cannot be used, or a base
that is not Brivane of this release; 3 an archive that cannot be written.
)";

constexpr int kExitUsage = 2;
constexpr int kExitWrite = 3;

int Refuse(const std::string& text, int code = kExitUsage) {
    WriteText(stderr, "brivane-pack: " + text + "\n");
    return code;
}

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Release programs are a few MiB, and their zip too; anything far larger is no base.
constexpr std::size_t kMaxBaseFile = 256 * 1024 * 1024;

// Refused over the limit as "over 256 MiB".
Result<std::vector<std::uint8_t>> ReadWhole(const fs::path& path) {
    return ReadRegularFile(Utf8Of(path), kMaxBaseFile);
}

// Written under a temporary name first, so that no half-written archive is left.
Status WriteWhole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return Failed("cannot write " + Utf8Of(path));
        }
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) {
        // Where renaming does not replace (an earlier archive of the same name), it goes first.
        fs::remove(path, error);
        fs::rename(partial, path, error);
    }
    if (error) {
        fs::remove(partial, error);
        return Failed("cannot write " + Utf8Of(path));
    }
    return Done{};
}

// The title as it may stand in a file name: letters, digits, '.', '-' and '_'.
std::string FileNamePart(std::u16string_view title) {
    std::string part;
    for (const char16_t c : title) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'-' || c == u'_';
        part += plain ? static_cast<char>(c) : '_';
    }
    if (part.empty() || part.front() == '.') part.insert(part.begin(), '_');
    return part;
}

// What the base release holds, by file name.
using Base = std::map<std::string, std::vector<std::uint8_t>>;

Result<Base> ReadBase(const fs::path& base) {
    const std::string shown = Printable(Utf8Of(base));
    Base files;
    const char* wanted[] = {"brivane.exe", "brivane-flash.exe", "README.txt", "LICENSE.txt",
                            "brivane",     "brivane-flash",     "LICENSE"};
    std::error_code error;
    if (fs::is_directory(base, error)) {
        for (const char* name : wanted) {
            if (!fs::is_regular_file(base / name, error)) continue;
            const auto bytes = ReadWhole(base / name);
            if (!bytes)
                return Result<Base>::Failure("cannot read " + Printable(Utf8Of(base / name)) + ": " + bytes.Reason());
            files[name] = *bytes;
        }
        // Installed from the package, the programs are in /usr/bin and the license in its copyright file.
        const fs::path copyright = base / ".." / "share" / "doc" / "brivane" / "copyright";
        if (!files.count("LICENSE") && fs::is_regular_file(copyright, error)) {
            if (const auto bytes = ReadWhole(copyright)) files["LICENSE"] = *bytes;
        }
        return files;
    }
    const auto zip = ReadWhole(base);
    if (!zip) return Result<Base>::Failure("cannot read the base " + shown + ": " + zip.Reason());
    const auto baseName = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    auto entries = ReadZip(*zip, [&](const std::string& path) {
        return std::find(std::begin(wanted), std::end(wanted), baseName(path)) != std::end(wanted);
    });
    if (!entries) return Result<Base>::Failure("the base " + shown + ": " + entries.Reason());
    for (auto& entry : *entries) files[baseName(entry.name)] = std::move(entry.bytes);
    return files;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareOutput();
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    std::string imagePath, outDir = ".", basePath;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            WriteText(stdout, kUsage);
            return 0;
        }
        if (arg == "--version") {
            WriteText(stdout, std::string("brivane-pack ") + BRIVANE_VERSION + " (commit " + BRIVANE_COMMIT + ")\n");
            return 0;
        }
        if (arg == "--out" || arg == "--base") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return Refuse(arg + " needs a folder or file name");
            (arg == "--out" ? outDir : basePath) = args[++i];
        } else if (arg.rfind("--", 0) == 0 || !imagePath.empty()) {
            return Refuse("unknown argument '" + Printable(arg) + "' (see --help)");
        } else {
            imagePath = arg;
        }
    }
    if (imagePath.empty()) return Refuse("name the image file (see --help)");

    auto image = std::make_unique<FirmwareImage>();
    const auto file = ReadImageFile(imagePath, *image);
    if (!file) return Refuse(file.Reason());
    const std::u16string_view title = DeviceTitle(*image);
    if (image->deviceTitle.find(u'\0') == std::u16string::npos) {
        // Without it the programs would show the title with its placeholder tail.
        return Refuse(Printable(imagePath) + "'s title has no zero byte within its 30 bytes");
    }
    if (file->bytes.size() > kSlotCapacity) {
        return Refuse(Printable(imagePath) + " is " + std::to_string(file->bytes.size()) +
                      " bytes; the programs' image slot holds " + std::to_string(kSlotCapacity));
    }

    const fs::path base = basePath.empty() ? PathOf(ProgramPath()).parent_path() : PathOf(basePath);
    const auto files = ReadBase(base);
    if (!files) return Refuse(files.Reason());
    const std::string titleUtf8 = ToUtf8(title);
    const std::string stem = "brivane-" + FileNamePart(title);
    const std::string summary =
        "firmware " + Printable(titleUtf8) + ", " + std::to_string(image->iLength) + " blocks, SHA-256 " + file->sha256;

    struct Kind {
        const char* system;
        const char* window;
        const char* flash;
        bool windows;
    };
    // Every program is packed before any archive is written, so a refusal leaves nothing behind.
    struct Archive {
        fs::path path;
        std::vector<ArchiveEntry> entries;
        Kind kind;
    };
    std::vector<Archive> archives;
    for (const Kind kind : {Kind{"windows", "brivane.exe", "brivane-flash.exe", true},
                            Kind{"linux", "brivane", "brivane-flash", false}}) {
        const bool hasWindow = files->count(kind.window) > 0, hasFlash = files->count(kind.flash) > 0;
        if (!hasWindow && !hasFlash) continue;
        if (!hasWindow || !hasFlash) {
            return Refuse("the base " + Printable(Utf8Of(base)) + " has " + (hasWindow ? kind.window : kind.flash) +
                          " but not " + (hasWindow ? kind.flash : kind.window));
        }
        const std::string folder = stem + "-" + kind.system + "-x64/";
        std::vector<ArchiveEntry> entries;
        for (const char* program : {kind.window, kind.flash}) {
            auto packed = FillSlot(files->at(program), file->bytes, BRIVANE_VERSION, Printable(Utf8Of(base / program)));
            if (!packed) return Refuse(packed.Reason());
            entries.push_back({folder + program, std::move(*packed), true});
        }
        std::string readme = "Brivane " BRIVANE_VERSION " for " + summary + ".\n" + "Packed by brivane-pack from " +
                             Printable(Utf8Of(PathOf(imagePath).filename())) +
                             "; sign the programs after packing, not before.\n";
        if (kind.windows) {
            if (const auto found = files->find("README.txt"); found != files->end())
                readme += "\n" + std::string(found->second.begin(), found->second.end());
            entries.push_back({folder + "README.txt", Bytes(WithCrLf(readme))});
            if (const auto found = files->find("LICENSE.txt"); found != files->end())
                entries.push_back({folder + "LICENSE.txt", found->second});
        } else {
            readme +=
                "\nbrivane is the window; it needs Qt 6 from the system (Debian 12: apt install\n"
                "libqt6widgets6). brivane-flash updates without a window and needs nothing more.\n";
            entries.push_back({folder + "README", Bytes(readme)});
            if (const auto found = files->find("LICENSE"); found != files->end())
                entries.push_back({folder + "LICENSE", found->second});
        }
        const fs::path out = PathOf(outDir) / (stem + "-" + kind.system + (kind.windows ? "-x64.zip" : "-x64.tar.gz"));
        archives.push_back({out, std::move(entries), kind});
    }
    int written = 0;
    for (const auto& archive : archives) {
        std::error_code error;
        fs::create_directories(PathOf(outDir), error);
        const Status saved =
            WriteWhole(archive.path, archive.kind.windows ? WriteZip(archive.entries) : WriteTarGz(archive.entries));
        if (!saved) return Refuse(saved.Reason(), kExitWrite);
        WriteText(stdout, "wrote " + Printable(Utf8Of(archive.path)) + ": " + archive.kind.window + " and " +
                              archive.kind.flash + " with " + summary + "\n");
        ++written;
    }
    if (written == 0) {
        return Refuse("no Brivane programs in " + Printable(Utf8Of(base)) +
                      " (brivane.exe and brivane-flash.exe, or brivane and brivane-flash)");
    }
    return 0;
}

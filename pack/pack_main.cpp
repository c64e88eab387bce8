// brivane-pack: the programs of a release, made to carry another firmware
// image, for a firmware maker without a compiler.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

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
  DIR/brivane-TITLE-windows-x64.zip   brivane.exe and brivane-flash.exe,
                                      README.txt, LICENSE.txt
  DIR/brivane-TITLE-linux-x64.tar.gz  brivane and brivane-flash (the window
                                      needs Qt 6 from the system)
each from the programs of the base that are there. The image is checked as the
programs check it; the base must be Brivane of this release.

  --out DIR          where the archives go (default: the current folder)
  --base ZIP_OR_DIR  the release to take the programs from: a folder, or the
                     Windows release zip (default: the folder this program
                     is in)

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
    const auto isWanted = [&](const std::string& path) {
        return std::find(std::begin(wanted), std::end(wanted), baseName(path)) != std::end(wanted);
    };
    // Two of a name (in two folders, or one path twice) are refused: whichever
    // came last would silently be the one that goes out.
    const auto members = ListZip(*zip);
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
    auto entries = ReadZip(*zip, isWanted);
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

struct Options {
    std::string image, out = ".", base;
};

// Fills options from the command line, or gives the exit code when there is
// nothing more to do (help, version, bad usage: said in one line).
std::optional<int> ParseArgs(const std::vector<std::string>& args, Options& options) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    // A name left empty is refused below in our words rather than CLI11's.
    const std::pair<const char*, std::string*> named[] = {{"--out", &options.out}, {"--base", &options.base}};
    for (const auto& [name, value] : named)
        app.add_option(name, *value)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("image", options.image);
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return Refuse(Printable(error.what()) + " (see --help)");
    }
    if (help) {
        WriteText(stdout, kUsage);
        return 0;
    }
    if (version) {
        WriteText(stdout, std::string("brivane-pack ") + BRIVANE_VERSION + " (commit " + BRIVANE_COMMIT + ")\n");
        return 0;
    }
    for (const auto& extra : app.remaining()) {
        if (extra != "--") return Refuse("unknown argument '" + Printable(extra) + "' (see --help)");
    }
    for (const auto& [name, value] : named) {
        if (app.count(name) > 0 && value->empty()) return Refuse(std::string(name) + " needs a folder or file name");
    }
    if (options.image.empty()) return Refuse("name the image file (see --help)");
    return std::nullopt;
}

// The new image, checked as the programs check it and for the slot it goes in.
struct NewImage {
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
    ImageFile file;
    std::string summary;  // "firmware TITLE, N blocks, SHA-256 ..."
};

Result<NewImage> ReadNewImage(const std::string& path) {
    NewImage read;
    auto file = ReadImageFile(path, *read.image);
    if (!file) return Result<NewImage>::Failure(file.Reason());
    if (read.image->deviceTitle.find(u'\0') == std::u16string::npos) {
        // Without it the programs would show the title with its placeholder tail.
        return Result<NewImage>::Failure(Printable(path) + "'s title has no zero byte within its 30 bytes");
    }
    if (file->bytes.size() > kSlotCapacity) {
        return Result<NewImage>::Failure(Printable(path) + " is " + std::to_string(file->bytes.size()) +
                                         " bytes; the programs' image slot holds " + std::to_string(kSlotCapacity));
    }
    read.file = std::move(*file);
    read.summary = "firmware " + Printable(ToUtf8(DeviceTitle(*read.image))) + ", " +
                   std::to_string(read.image->iLength) + " blocks, SHA-256 " + read.file.sha256;
    return read;
}

struct Kind {
    const char* system;
    const char* window;
    const char* flash;
    bool windows;
};
constexpr Kind kKinds[] = {{"windows", "brivane.exe", "brivane-flash.exe", true},
                           {"linux", "brivane", "brivane-flash", false}};

struct Archive {
    fs::path path;
    std::vector<ArchiveEntry> entries;
    Kind kind;
};

// What the packer puts before the release's README: two lines, then an empty one.
const std::string kPackedReadme = "Brivane " BRIVANE_VERSION " for ";
const std::string kPackedBy = "Packed by brivane-pack from ";

std::string PackedReadme(const NewImage& image, const std::string& imagePath) {
    return kPackedReadme + image.summary + ".\n" + kPackedBy + Printable(Utf8Of(PathOf(imagePath).filename())) +
           "; sign the programs after packing, not before.\n";
}

// The release's own README text: a base packed before (a packed zip packed
// again) has the packer's lines before it, which are written anew, not kept.
std::string ReleaseReadme(std::string text) {
    for (;;) {
        std::size_t at = 0;
        std::vector<std::string> lines;
        while (lines.size() < 3 && at < text.size()) {
            const auto end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            at = end + 1;
        }
        // Any title and image name the packer wrote are printable: no line end within them.
        if (lines.size() < 3 || !lines[0].starts_with("Brivane ") || !lines[1].starts_with(kPackedBy) ||
            !lines[2].empty()) {
            return text;
        }
        text.erase(0, std::min(at, text.size()));
    }
}

// What goes beside the programs: the README (CRLF on Windows) and the license.
void AddTexts(const Base& files, const Kind& kind, const std::string& folder, std::string readme,
              std::vector<ArchiveEntry>& entries) {
    if (kind.windows) {
        if (const auto found = files.find("README.txt"); found != files.end())
            readme += "\n" + ReleaseReadme(std::string(found->second.begin(), found->second.end()));
        entries.push_back({folder + "README.txt", Bytes(WithCrLf(readme))});
        if (const auto found = files.find("LICENSE.txt"); found != files.end())
            entries.push_back({folder + "LICENSE.txt", found->second});
    } else {
        readme +=
            "\nbrivane is the window; it needs Qt 6 from the system (Debian 12: apt install\n"
            "libqt6widgets6). brivane-flash updates without a window and needs nothing more.\n";
        entries.push_back({folder + "README", Bytes(readme)});
        if (const auto found = files.find("LICENSE"); found != files.end())
            entries.push_back({folder + "LICENSE", found->second});
    }
}

// One kind's archive with the new image in both programs; nothing when the
// base has neither program of that kind.
Result<std::optional<Archive>> PackKind(const Kind& kind, const Base& files, const fs::path& base,
                                        const NewImage& image, const Options& options) {
    using Packed = Result<std::optional<Archive>>;
    const bool hasWindow = files.count(kind.window) > 0, hasFlash = files.count(kind.flash) > 0;
    if (!hasWindow && !hasFlash) return std::optional<Archive>();
    if (!hasWindow || !hasFlash) {
        return Packed::Failure("the base " + Printable(Utf8Of(base)) + " has " +
                               (hasWindow ? kind.window : kind.flash) + " but not " +
                               (hasWindow ? kind.flash : kind.window));
    }
    const std::string stem = "brivane-" + FileNamePart(DeviceTitle(*image.image));
    const std::string folder = stem + "-" + kind.system + "-x64/";
    Archive archive{
        PathOf(options.out) / (stem + "-" + kind.system + (kind.windows ? "-x64.zip" : "-x64.tar.gz")), {}, kind};
    for (const char* program : {kind.window, kind.flash}) {
        auto packed = FillSlot(files.at(program), image.file.bytes, BRIVANE_VERSION, Printable(Utf8Of(base / program)));
        if (!packed) return Packed::Failure(packed.Reason());
        archive.entries.push_back({folder + program, std::move(*packed), true});
    }
    AddTexts(files, kind, folder, PackedReadme(image, options.image), archive.entries);
    return std::optional<Archive>(std::move(archive));
}

}  // namespace

int main(int argc, char** argv) {
    PrepareOutput();
    Options options;
    if (const auto exit = ParseArgs(ProgramArguments(argc, argv), options)) return *exit;
    const auto image = ReadNewImage(options.image);
    if (!image) return Refuse(image.Reason());
    const fs::path base = options.base.empty() ? PathOf(ProgramPath()).parent_path() : PathOf(options.base);
    const auto files = ReadBase(base);
    if (!files) return Refuse(files.Reason());

    // Every program is packed before any archive is written, so a refusal leaves nothing behind.
    std::vector<Archive> archives;
    for (const Kind& kind : kKinds) {
        auto archive = PackKind(kind, *files, base, *image, options);
        if (!archive) return Refuse(archive.Reason());
        if (*archive) archives.push_back(std::move(**archive));
    }
    if (archives.empty()) {
        return Refuse("no Brivane programs in " + Printable(Utf8Of(base)) +
                      " (brivane.exe and brivane-flash.exe, or brivane and brivane-flash)");
    }
    std::error_code error;
    fs::create_directories(PathOf(options.out), error);
    if (error) {
        return Refuse("cannot write into the folder " + Printable(options.out) + ": " + Printable(error.message()),
                      kExitWrite);
    }
    for (const auto& archive : archives) {
        const Status saved = WriteFileWhole(
            Utf8Of(archive.path), archive.kind.windows ? WriteZip(archive.entries) : WriteTarGz(archive.entries));
        if (!saved)
            return Refuse("cannot write " + Printable(Utf8Of(archive.path)) + ": " + saved.Reason(), kExitWrite);
        WriteText(stdout, "wrote " + Printable(Utf8Of(archive.path)) + ": " + archive.kind.window + " and " +
                              archive.kind.flash + " with " + image->summary + "\n");
    }
    return 0;
}

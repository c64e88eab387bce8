// brivane-pack: the programs of a release, made to carry another firmware
// image, for a firmware maker without a compiler.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "archive.h"
#include "base_release.h"
#include "build_commit.h"
#include "console.h"
#include "image_file.h"
#include "image_slot.h"
#include "pack_signing.h"
#include "release_stage.h"
#include "release_texts.h"
#include "slot_fill.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = R"(usage: brivane-pack IMAGE [--out DIR] [--base ZIP_OR_DIR] [SIGNING]
       brivane-pack IMAGE --release NAME --signer PUB.pem --manifest-out FILE
       brivane-pack --new-key NAME [--key-pass-env VAR]
       brivane-pack --stage approved|testing|withdrawn WHAT [--note TEXT]
                    [--db CONNECTION]
       brivane-pack --releases [--db CONNECTION]
       brivane-pack --version

Writes the programs of this release with IMAGE built in, for a new firmware:
  DIR/brivane-TITLE-windows-x64.zip   brivane.exe and brivane-flash.exe,
                                      README.txt, LICENSE.txt
  DIR/brivane-TITLE-linux-x64.tar.gz  brivane and brivane-flash (the window
                                      needs Qt 6 from the system)
each from the programs of the base that are there. The image is checked as the
programs check it; the base must be Brivane of this release.

  --out DIR          where the archives go (default: the current folder)
  --base ZIP_OR_DIR  the release to take the programs from: a folder, the
                     Windows release zip, or a build tree (build) (default:
                     the folder this program is in)

Signing (ECDSA P-256 over SHA-256; a station that trusts keys takes only
images signed by one of them):
  --key KEY.pem --release NAME
                     signs a manifest of the image (its SHA-256, title,
                     blocks, the release, the time, the key's id) with the
                     PEM key; an encrypted key's passphrase is asked on the
                     terminal, or taken from the variable --key-pass-env VAR
  --manifest-out FILE
                     the first of two steps, for a key kept elsewhere (an
                     HSM, a signing service): writes the manifest to FILE and
                     its SHA-256 (hex) to FILE.sha256, packing nothing; sign
                     FILE as `openssl dgst -sha256 -sign KEY.pem -out SIG FILE`
  --manifest FILE --signature SIG --signer PUB.pem
                     the second step: packs that manifest and its signature
                     (DER or raw r and s), checked first
  --new-key NAME     writes a key pair: NAME.key.pem (readable by its owner
                     only; encrypted when --key-pass-env names a passphrase)
                     and NAME.pub.pem, the file a station trusts

Programs signed before packing lose their signature: sign after packing.

--stage sets the stage of a release in the line's database (the table
brivane_releases, made where it is missing): WHAT is a packed archive (.zip,
.tar.gz), a packed program, or the image's SHA-256. The row keeps the image's
title, the release's name, the database user and this computer, the time
(UTC) and --note. --releases lists the releases and their stages. The
database is --db (an ODBC connection string) or BRIVANE_DB; its password is
never shown. Exit codes: 0 done; 2 bad usage or a WHAT that names no image;
3 the database cannot be reached or written.

Exit codes: 0 written; 2 bad usage, an image that cannot be used, or a base
that is not Brivane of this release; 3 an archive that cannot be written.
)";

constexpr int kExitUsage = 2;
constexpr int kExitWrite = 3;

int Refuse(const std::string& text, int code = kExitUsage) {
    WriteText(stderr, "brivane-pack: " + text + "\n");
    return code;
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

struct Options {
    std::string image, out = ".", base;
    SigningOptions signing;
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
    SigningOptions& s = options.signing;
    const std::pair<const char*, std::string*> named[] = {{"--out", &options.out},
                                                          {"--base", &options.base},
                                                          {"--key", &s.key},
                                                          {"--release", &s.release},
                                                          {"--key-pass-env", &s.keyPassEnv},
                                                          {"--signer", &s.signer},
                                                          {"--manifest-out", &s.manifestOut},
                                                          {"--manifest", &s.manifest},
                                                          {"--signature", &s.signature},
                                                          {"--new-key", &s.newKey}};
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
    if (const auto fault = SigningOptionsFault(s); !fault.empty()) return Refuse(fault + " (see --help)");
    if (!s.newKey.empty()) {
        if (!options.image.empty()) return Refuse("--new-key makes a key pair and packs nothing (see --help)");
        const auto made = MakeKeyPair(s);
        if (!made) return Refuse(made.Reason(), kExitWrite);
        WriteText(stdout, *made);
        return 0;
    }
    if (options.image.empty()) return Refuse("name the image file (see --help)");
    return std::nullopt;
}

// The new image, checked as the programs check it and for the slot it goes in.
struct NewImage {
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
    ImageFile file;
    std::vector<std::uint8_t> seal;  // after the image when signed
    std::string summary;             // "firmware TITLE, N blocks, SHA-256 ..."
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
    std::vector<StreamedEntry> entries;
    Kind kind;
};

// What the packer puts before the release's README: two lines, then an empty one.
const std::string kPackedReadme = "Brivane " BRIVANE_VERSION " for ";

std::string PackedReadme(const NewImage& image, const std::string& imagePath) {
    return kPackedReadme + image.summary + ".\n" + kPackedBy + Printable(Utf8Of(PathOf(imagePath).filename())) +
           "; sign the programs after packing, not before.\n";
}
// What goes beside the programs: the README (CRLF on Windows) and the license.
void AddTexts(const Base& files, const Kind& kind, const std::string& folder, std::string readme,
              std::vector<StreamedEntry>& entries) {
    const auto copy = [&](const std::string& name, const std::string& as) {
        if (const auto found = files.find(name); found != files.end()) {
            const BaseFile& file = found->second;
            entries.push_back({folder + as, file.size, false, [&file] { return OpenPacked(file); }});
        }
    };
    if (kind.windows) {
        const auto found = files.find("README.txt");
        const BaseFile* release = found != files.end() ? &found->second : nullptr;
        if (release) readme += "\n";
        entries.push_back({folder + "README.txt", 0, false, [readme, release]() -> Result<std::unique_ptr<ByteReader>> {
                               std::unique_ptr<ByteReader> text;
                               if (release) {
                                   auto opened = OpenPacked(*release);
                                   if (!opened) return opened;
                                   text = ReleaseReadme(std::move(*opened));
                               }
                               return WithCrLf(PrefixedText(readme, std::move(text)));
                           }});
        copy("LICENSE.txt", "LICENSE.txt");
    } else {
        readme +=
            "\nbrivane is the window; it needs Qt 6 from the system (Debian 12: apt install\n"
            "libqt6widgets6). brivane-flash updates without a window and needs nothing more.\n";
        entries.push_back({folder + "README", readme.size(), false,
                           [readme]() -> Result<std::unique_ptr<ByteReader>> { return PrefixedText(readme); }});
        copy("LICENSE", "LICENSE");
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
    const std::span<const std::uint8_t> bytes = image.file.bytes;
    for (const char* program : {kind.window, kind.flash}) {
        const BaseFile& file = files.at(program);
        const std::span<const std::uint8_t> seal = image.seal;
        const auto place =
            file.slots.Finish(bytes, BRIVANE_VERSION, Printable(Utf8Of(base / program)), image.seal.size());
        if (!place) return Packed::Failure(place.Reason());
        archive.entries.push_back({folder + program, file.size, true,
                                   [&file, at = *place, bytes, seal] { return OpenPacked(file, at, bytes, seal); }});
    }
    AddTexts(files, kind, folder, PackedReadme(image, options.image), archive.entries);
    return std::optional<Archive>(std::move(archive));
}

// Signs the image, or writes its manifest out (the exit code: all done), or leaves it unsigned.
std::optional<int> Sign(const Options& options, NewImage& image) {
    const SigningOptions& signing = options.signing;
    if (!signing.manifestOut.empty()) {
        const auto written = WriteManifestOut(signing, image.file.bytes, *image.image);
        if (!written) return Refuse(written.Reason(), kExitWrite);
        WriteText(stdout, *written);
        return 0;
    }
    if (!signing.Signs()) return std::nullopt;
    auto sealed = SealImage(signing, image.file.bytes, *image.image);
    if (!sealed) return Refuse(sealed.Reason());
    image.file.bytes = std::move(sealed->image);
    image.file.sha256 = sealed->sha256;
    image.seal = std::move(sealed->seal);
    image.summary = "firmware " + Printable(ToUtf8(DeviceTitle(*image.image))) + ", " +
                    std::to_string(image.image->iLength) + " blocks, SHA-256 " + image.file.sha256 + ", " +
                    sealed->said;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardStreams();
    PrepareOutput();
    if (const auto exit = RunReleaseCommand(ProgramArguments(argc, argv))) return *exit;
    Options options;
    if (const auto exit = ParseArgs(ProgramArguments(argc, argv), options)) return *exit;
    auto image = ReadNewImage(options.image);
    if (!image) return Refuse(image.Reason());
    if (const auto sealed = Sign(options, *image); sealed) return *sealed;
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
        const Status saved = WriteFileWith(Utf8Of(archive.path), [&](OutputFile& file) {
            const ArchiveSink sink{
                [&](std::span<const std::uint8_t> bytes) { return file.Append(bytes.data(), bytes.size()); },
                [&](std::uint64_t at, std::span<const std::uint8_t> bytes) {
                    return file.WriteAt(at, bytes.data(), bytes.size());
                }};
            return archive.kind.windows ? WriteZip(archive.entries, sink) : WriteTarGz(archive.entries, sink);
        });
        if (!saved)
            return Refuse("cannot write " + Printable(Utf8Of(archive.path)) + ": " + saved.Reason(), kExitWrite);
        WriteText(stdout, "wrote " + Printable(Utf8Of(archive.path)) + ": " + archive.kind.window + " and " +
                              archive.kind.flash + " with " + image->summary + "\n");
    }
    return 0;
}

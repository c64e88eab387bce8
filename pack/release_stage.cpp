/*
 * Answers --stage and --releases: sets an image's stage in the release table, or prints that
 * table. RunReleaseCommand parses the arguments, opens the database and then either lists the rows
 * or calls SetStage. To find out which image is meant, ReleaseNamedBy takes a digest as given, or
 * unpacks the archive in memory, cuts the single image slot out of the program and digests the
 * image in it. Failures travel up as Result values and become a message on stderr and an exit
 * code.
 */
#include "release_stage.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "archive.h"
#include "base_release.h"
#include "command_line.h"
#include "connection_text.h"
#include "console.h"
#include "firmware_image.h"
#include "image_slot.h"
#include "manifest.h"
#include "sha256.h"
#include "slot_fill.h"
#include "station_name.h"
#include "text.h"
#include "update_record.h"

namespace {

// What an archive or a program is read whole within, as the packer's base is.
constexpr std::size_t kWholeLimit = 256u << 20;
// Exit codes: 2 for arguments or files that cannot be used, 3 for a database that cannot be
// reached, read or written.
constexpr int kExitUsage = 2;
constexpr int kExitDatabase = 3;
// What the table is asked within: a person waits.
constexpr std::chrono::seconds kAnswerWithin{10};

// The size is compared first because the subtraction would wrap for a text shorter than the
// ending. Case counts: ".ZIP" does not match ".zip".
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lambda takes unsigned char because isxdigit is undefined for negative values, which a plain
// char above 127 can be.
bool IsSha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The program of an archive whose slot names its image: brivane-flash, in a folder or not.
bool IsFlashProgram(const std::string& name) {
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
    const std::string file = name.substr(name.find_last_of('/') + 1);
    return file == "brivane-flash" || file == "brivane-flash.exe";
}

// A tar.gz unpacked whole, within the limit.
Result<std::vector<std::uint8_t>> Gunzip(const std::vector<std::uint8_t>& packed, const std::string& shown) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    z_stream stream{};
    // Adding 16 to the window bits tells zlib to expect a gzip header and trailer instead of its
    // own format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Bytes::Failure("cannot unpack " + shown);
    std::vector<std::uint8_t> out;
    // zlib declares next_in without const, but inflate does not write to its input.
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    int state = Z_OK;
    while (state == Z_OK) {
        // Tested before each piece, so the output can pass the limit by less than one piece.
        // Stopping here leaves state at Z_OK, which the check after the loop turns into a failure.
        if (out.size() >= kWholeLimit) break;
        const std::size_t at = out.size();
        out.resize(at + kPiece);
        stream.next_out = out.data() + at;
        stream.avail_out = static_cast<uInt>(kPiece);
        state = inflate(&stream, Z_NO_FLUSH);
        // Cuts off the part of the piece that inflate did not fill, so the next round appends
        // right after the real data.
        out.resize(at + kPiece - stream.avail_out);
        if (state == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    // Only Z_STREAM_END means that the gzip data was complete and its checksum right; a truncated
    // file ends in another state.
    if (state != Z_STREAM_END) return Bytes::Failure(shown + " is no tar.gz this program can unpack");
    return out;
}

// The brivane-flash of a ustar archive.
Result<std::vector<std::uint8_t>> FlashInTar(const std::vector<std::uint8_t>& tar, const std::string& shown) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    // Walks the archive header by header. Each header takes 512 bytes and its file's data follows,
    // padded to a multiple of 512.
    for (std::size_t at = 0; at + 512 <= tar.size();) {
        const char* header = reinterpret_cast<const char*>(tar.data() + at);
        // An empty name marks the zero blocks that end a tar.
        if (header[0] == '\0') break;
        const auto text = [header](std::size_t from, std::size_t most) {
            // The search is bounded because a name that fills its whole field has no terminating
            // zero.
            return std::string(header + from, std::find(header + from, header + from + most, '\0'));
        };
        const std::string name = text(0, 100), prefix = text(345, 155);
        std::uint64_t size = 0;
        // The size is octal text: "00000001750" is 1000. Reading stops at the first character that
        // is no octal digit, such as the closing space or zero.
        for (int i = 124; i < 136 && header[i] >= '0' && header[i] <= '7'; ++i) size = size * 8 + (header[i] - '0');
        const std::uint64_t data = at + 512;
        // The loop condition keeps data within the archive, so the subtraction cannot wrap.
        if (size > tar.size() - data) return Bytes::Failure(shown + " is cut off");
        if (IsFlashProgram(prefix.empty() ? name : prefix + "/" + name))
            return std::vector<std::uint8_t>(tar.begin() + static_cast<std::ptrdiff_t>(data),
                                             tar.begin() + static_cast<std::ptrdiff_t>(data + size));
        // Rounds up to the next full block: a file of 1000 bytes takes 1024, so with its header at
        // 0 the next header is at 1536.
        at = static_cast<std::size_t>(data + (size + 511) / 512 * 512);
    }
    return Bytes::Failure(shown + " holds no brivane-flash");
}

// The ending of the path alone decides how the file is read. Anything that is neither .tar.gz nor
// .zip is taken to be the program itself and left for SlotInProgram to judge.
Result<std::vector<std::uint8_t>> ProgramOf(const std::string& path, const std::string& shown) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    auto bytes = ReadRegularFile(path, kWholeLimit);
    if (!bytes) return Bytes::Failure("cannot read " + shown + ": " + bytes.Reason());
    if (EndsWith(path, ".tar.gz")) {
        const auto tar = Gunzip(*bytes, shown);
        return tar ? FlashInTar(*tar, shown) : tar;
    }
    if (!EndsWith(path, ".zip")) return bytes;
    auto members = ReadZip(*bytes, IsFlashProgram);
    if (!members) return Bytes::Failure(shown + ": " + members.Reason());
    if (members->empty()) return Bytes::Failure(shown + " holds no brivane-flash.exe");
    // If several members match, the first one returned is used.
    return std::move(members->front().bytes);
}

// The file's name without its folder and extension: the release's name.
std::string OwnName(const std::string& path) {
    // Only one ending is removed, so "line-4.tar.gz" becomes "line-4", and a name with none of the
    // three stays as it is.
    std::string name = Utf8Of(PathOf(path).filename());
    for (const char* extension : {".tar.gz", ".zip", ".exe"}) {
        if (EndsWith(name, extension)) {
            name.resize(name.size() - std::string(extension).size());
            break;
        }
    }
    // A name too long, or one that Printable would alter, is dropped whole rather than shortened;
    // the row then has no name.
    if (FromUtf8(name).size() > kReleaseNameLimit || Printable(name) != name) return {};
    return name;
}

}  // namespace

// Finds the slot by the mark its trailer starts with and counts backwards from there: the
// trailer's capacity says how many bytes before it belong to the slot. With the trailer at 5000
// and a capacity of 4096, the slot starts at 904.
Result<std::vector<std::uint8_t>> SlotInProgram(std::span<const std::uint8_t> program, const std::string& shown) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    const std::string mark = SlotMark();
    const auto find = [&](auto from) { return std::search(from, program.end(), mark.begin(), mark.end()); };
    const auto first = find(program.begin());
    if (first == program.end()) return Bytes::Failure(shown + " is no Brivane program (it has no image slot)");
    // The second search starts one byte after the first hit, so any further mark is found; with
    // two, there would be no telling which image the program uses.
    if (find(first + 1) != program.end()) return Bytes::Failure(shown + " is no Brivane program (it has two slots)");
    const auto trailerAt = static_cast<std::size_t>(first - program.begin());
    // Must come before first<kSlotTrailerSize>(), which requires that many bytes to be there.
    if (program.size() - trailerAt < kSlotTrailerSize)
        return Bytes::Failure(shown + " is no Brivane program (its image slot is cut off)");
    const auto trailer = ReadSlotTrailer(program.subspan(trailerAt).first<kSlotTrailerSize>());
    // A capacity larger than trailerAt would make the subtraction below wrap and point outside the
    // program.
    if (!trailer || trailer->capacity > trailerAt || trailer->length > trailer->capacity)
        return Bytes::Failure(shown + " is no Brivane program (its image slot is damaged)");
    const auto slot = program.subspan(trailerAt - trailer->capacity, trailer->capacity + kSlotTrailerSize);
    return std::vector<std::uint8_t>(slot.begin(), slot.end());
}

// The release the slot's manifest names for this very image, if it has one.
std::optional<std::string> ManifestRelease(std::span<const std::uint8_t> slot, const std::string& sha256) {
    const SlotSeal seal = ReadSlotSeal(slot);
    if (seal.kind != SlotSeal::Kind::Sealed) return std::nullopt;
    const auto manifest = ReadManifest(seal.manifest);
    // The digest has to match, so a manifest belonging to another image cannot lend this one its
    // release name.
    if (!manifest || manifest->sha256 != sha256) return std::nullopt;
    return manifest->release;
}

Result<ReleaseRow> ReleaseNamedBy(const std::string& what) {
    ReleaseRow row;
    // A text of 64 hex digits is taken as a digest even if a file has that name. Title and name
    // then stay empty.
    if (IsSha256(what)) {
        // Lowered so that both spellings of a digest lead to the same row.
        for (const char c : what) row.sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return row;
    }
    const std::string shown = Printable(what);
    const auto program = ProgramOf(what, shown);
    if (!program) return Result<ReleaseRow>::Failure(program.Reason());
    const auto slot = SlotInProgram(*program, shown);
    if (!slot) return Result<ReleaseRow>::Failure(slot.Reason());
    const auto image = SlotImage(*slot);
    auto parsed = std::make_unique<FirmwareImage>();
    // Parsed before the digest is taken, so a stage is not set for a slot that is empty or holds
    // something unusable.
    if (ParseFirmwareImage(image, *parsed) != ParseResult::Accepted)
        return Result<ReleaseRow>::Failure(shown + " carries no image the programs accept");
    row.sha256 = Sha256Hex(image);
    row.title = Printable(ToUtf8(DeviceTitle(*parsed)));
    // A signed release is named by its manifest; an unsigned one by its file.
    row.name = ManifestRelease(*slot, row.sha256).value_or(OwnName(what));
    return row;
}

// Works in two passes, as the column widths must be known before the first line is put together.
std::string ReleasesText(const std::vector<ReleaseRow>& rows) {
    if (rows.empty()) return "no releases\n";
    std::vector<std::vector<std::string>> table = {
        {"sha256", "release", "title", "stage", "set at (UTC)", "set by", "note"}};
    // Names, titles, users and notes go through Printable since they come from the database and
    // end up on a terminal. The time is cut after 19 characters, which for an ISO time is up to
    // the seconds.
    for (const auto& r : rows)
        table.push_back({r.sha256, Printable(r.name), Printable(r.title), StageName(r.stage),
                         IsoUtc(r.setAt).substr(0, 19), Printable(r.setBy), Printable(r.note)});
    std::vector<std::size_t> widths(table[0].size(), 0);
    for (const auto& row : table) {
        // Widths are counted on the FromUtf8 text, not in UTF-8 bytes, so a title with accented
        // letters does not push its column out of line.
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], FromUtf8(row[i]).size());
    }
    std::string text;
    for (const auto& row : table) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus two: a 5-character cell in a column 9 wide gets 6
            // spaces. The last column gets none.
            if (i + 1 < row.size()) line += std::string(widths[i] - FromUtf8(row[i]).size() + 2, ' ');
        }
        // An empty note would otherwise leave the padding of the column before it at the line's
        // end.
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

namespace {

struct StageOptions {
    std::string stage, what, database, note;
    bool releases = false;
};

int Refuse(const std::string& text, int code = kExitUsage) {
    WriteText(stderr, "brivane-pack: " + text + "\n");
    return code;
}

// Returns the reason for a refusal, or nothing when the options can be used. After that either
// releases is set alone, or stage is a known name and what is filled, which SetStage relies on.
std::optional<std::string> ParseStage(const std::vector<std::string>& arguments, StageOptions& options) {
    CommandLineParser parser("brivane-pack");
    parser.AddValue("--stage", options.stage);
    parser.AddValue("--db", options.database);
    parser.AddValue("--note", options.note);
    parser.App().add_flag("--releases", options.releases);
    parser.App().add_option("what", options.what);
    // The text may repeat part of an argument, and --db can carry a password, hence the masking.
    if (const auto fault = parser.Parse(arguments)) return MaskOption(Printable(fault->what)) + " (see --help)";
    if (const auto extras = parser.Extras(); !extras.empty())
        return "unknown argument '" + MaskOption(Printable(extras.front())) + "' (see --help)";
    if (options.releases && (!options.stage.empty() || !options.what.empty() || !options.note.empty()))
        return "--releases lists the releases: not with --stage, --note or an archive";
    // Listing needs no stage, so it leaves before the stage is checked.
    if (options.releases) return std::nullopt;
    if (!StageNamed(options.stage))
        return "--stage takes approved, testing or withdrawn, not '" + Printable(options.stage) + "'";
    if (options.what.empty()) return "--stage needs a packed archive, a packed program or a SHA-256 (see --help)";
    if (FromUtf8(options.note).size() > kReleaseTextLimit || Printable(options.note) != options.note)
        return "--note takes at most 255 characters, without control characters";
    return std::nullopt;
}

// The line's database, as --db or BRIVANE_DB names it.
Result<std::unique_ptr<OdbcStore>> OpenDatabase(std::string database) {
    using Opened = Result<std::unique_ptr<OdbcStore>>;
    const char* named = "--db";
    if (database.empty()) {
        // The variable is read only when --db is absent, and named follows along so that a refusal
        // mentions the place the text came from.
        database = EnvironmentVariable("BRIVANE_DB").value_or("");
        named = "BRIVANE_DB";
    }
    if (database.empty()) return Opened::Failure("name the line's database with --db or BRIVANE_DB");
    if (const auto refused = NotOdbcConnection(named, database)) return Opened::Failure(*refused);
    auto store = std::make_unique<OdbcStore>(database, TableUse::Read);
    // The driver's message can quote the connection text, so passwords are masked. The code tells
    // RunReleaseCommand that the database failed and not the arguments.
    if (const Status connected = store->Connect(); !connected)
        return Opened::Failure("cannot reach the database: " + MaskPassword(connected.Reason()), kExitDatabase);
    return store;
}

// Everything about the image is settled before the first write, so an unusable archive leaves the
// table untouched.
int SetStage(const StageOptions& options, OdbcStore& store) {
    auto row = ReleaseNamedBy(options.what);
    if (!row) return Refuse(row.Reason());
    // ParseStage has already refused names StageNamed does not know, so there is a value here.
    row->stage = *StageNamed(options.stage);
    row->note = options.note;
    row->setAt = std::chrono::system_clock::now();
    const auto user = store.UserName();
    // An unknown user is recorded as "?" and does not stop the change; the station's name is still
    // added.
    row->setBy = (user ? *user : std::string("?")) + "@" + StationName();
    Status put = EnsureReleaseTable(store);
    // Runs only if the table is there; otherwise put keeps the first failure for the message.
    if (put) put = PutRelease(store, *row);
    if (!put) return Refuse("cannot set the stage: " + MaskPassword(put.Reason()), kExitDatabase);
    std::string said = "set " + row->sha256;
    // A bare digest has no title, so the brackets are left out for it.
    if (!row->title.empty()) said += " (" + row->title + (row->name.empty() ? "" : ", release " + row->name) + ")";
    WriteText(stdout, said + " " + StageName(row->stage) + ", by " + Printable(row->setBy) + "\n");
    return 0;
}

}  // namespace

// The first argument is skipped as the program's own name, so the list must not be empty.
std::optional<int> RunReleaseCommand(const std::vector<std::string>& arguments) {
    const auto asks = [&](const std::string& option) {
        return std::any_of(arguments.begin() + 1, arguments.end(), [&](const std::string& argument) {
            // Takes both "--stage approved" and "--stage=approved"; a longer option that merely
            // starts the same does not match.
            return argument == option || argument.rfind(option + "=", 0) == 0;
        });
    };
    // No value tells the caller that the command line is not for this code; nothing has been
    // parsed or opened yet.
    if (!asks("--stage") && !asks("--releases")) return std::nullopt;
    StageOptions options;
    if (const auto refused = ParseStage(arguments, options)) return Refuse(*refused);
    const auto store = OpenDatabase(options.database);
    // Any code other than the database's becomes 2, so the caller sees just the two failure codes.
    if (!store) return Refuse(store.Reason(), store.Code() == kExitDatabase ? kExitDatabase : kExitUsage);
    if (!options.releases) return SetStage(options, **store);
    const auto rows = ReadReleases(**store, kAnswerWithin);
    if (!rows) return Refuse("cannot read the releases: " + MaskPassword(rows.Reason()), kExitDatabase);
    WriteText(stdout, ReleasesText(*rows));
    return 0;
}

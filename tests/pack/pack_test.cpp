// brivane-pack: filling a program's image slot, the archives, and the real
// program packing the real programs, whose packed brivane-flash then updates
// a simulated device with the new image.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>

#include "archive.h"
#include "child_program.h"
#include "device_simulator.h"
#include "firmware_image.h"
#include "image_slot.h"
#include "slot_fill.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A program's bytes as the build lays out a slot: code, the slot, its trailer, more code.
std::vector<std::uint8_t> Program(std::size_t capacity, const std::string& version, std::size_t imageLength = 0) {
    std::vector<std::uint8_t> bytes(100, 0xC3);
    bytes.resize(bytes.size() + capacity, 0x11);
    const std::string mark = SlotMark();
    bytes.insert(bytes.end(), mark.begin(), mark.end());
    std::string field = version;
    field.resize(kSlotVersionSize, '\0');
    bytes.insert(bytes.end(), field.begin(), field.end());
    for (const std::size_t value : {capacity, imageLength})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    bytes.resize(bytes.size() + 16, 0);
    bytes.resize(bytes.size() + 50, 0xCC);
    return bytes;
}

TEST(ImageSlot, FillingPutsTheImageAndZerosAndItsLengthAndNothingElse) {
    const auto program = Program(200, "1.0");
    std::vector<std::uint8_t> image(150);
    std::iota(image.begin(), image.end(), std::uint8_t{1});
    const auto filled = FillSlot(program, image, "1.0", "brivane-flash");
    ASSERT_TRUE(filled.Ok()) << filled.Reason();
    ASSERT_EQ(filled->size(), program.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), filled->begin() + 100));
    EXPECT_TRUE(std::all_of(filled->begin() + 250, filled->begin() + 300, [](std::uint8_t b) { return b == 0; }));
    // The slot as the programs read it: the image, and only the image.
    const std::span<const std::uint8_t> slot(filled->data() + 100, 200 + kSlotTrailerSize);
    const auto read = SlotImage(slot);
    EXPECT_EQ(read.size(), 150u);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), image.begin()));
    // Outside the slot and the length field, every byte as it was.
    for (std::size_t i = 0; i < program.size(); ++i) {
        const bool inSlot = i >= 100 && i < 300, inLength = i >= 300 + kSlotLengthAt && i < 300 + kSlotLengthAt + 4;
        if (!inSlot && !inLength) {
            ASSERT_EQ((*filled)[i], program[i]) << i;
        }
    }
    // Bytes with no trailer are taken whole.
    EXPECT_EQ(SlotImage(image).size(), image.size());
}

TEST(ImageSlot, WhatIsNotOneSlotOfThisReleaseIsRefused) {
    const std::vector<std::uint8_t> image(150, 7);
    auto twice = Program(200, "1.0");
    const auto again = Program(200, "1.0");
    twice.insert(twice.end(), again.begin(), again.end());
    auto damaged = Program(200, "1.0");
    damaged[100 + 200 + kSlotCapacityAt + 2] = 0x7F;  // a capacity larger than what stands before it
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        std::size_t imageSize;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no slot", std::vector<std::uint8_t>(5000, 0x90), 150,
         "base/x is not a Brivane program (it has no image slot)"},
        {"two slots", twice, 150, "base/x is not a Brivane program (it has 2 image slots)"},
        {"a damaged slot", damaged, 150, "base/x is not a Brivane program (its image slot is damaged)"},
        {"another release", Program(200, "0.9"), 150, "base/x is Brivane 0.9, not 1.0"},
        {"an image too large", Program(200, "1.0"), 201, "the image (201 bytes) does not fit the image slot of base/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.imageSize, 7);
        const auto filled = FillSlot(c.program, bytes, "1.0", "base/x");
        ASSERT_FALSE(filled.Ok());
        EXPECT_TRUE(Contains(filled.Reason(), c.reason)) << filled.Reason();
    }
}

// Bytes cut into the pieces a reader hands on: cut after every one of
// `cuts`, or every `every` bytes.
std::vector<std::span<const std::uint8_t>> Cut(std::span<const std::uint8_t> bytes, std::vector<std::size_t> cuts,
                                               std::size_t every = 0) {
    for (std::size_t at = every; every > 0 && at < bytes.size(); at += every) cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::span<const std::uint8_t>> pieces;
    std::size_t from = 0;
    for (const std::size_t at : cuts) {
        if (at >= bytes.size()) break;
        pieces.push_back(bytes.subspan(from, at - from));
        from = at;
    }
    pieces.push_back(bytes.subspan(from));
    return pieces;
}

struct Cuts {
    std::string name;
    std::vector<std::size_t> at;
    std::size_t every = 0;
};

// Where a reader's pieces may end around a slot whose trailer is at
// trailerAt: inside its mark and its trailer at every byte, and pieces of
// sizes about a mark's.
std::vector<Cuts> CutsAround(std::size_t trailerAt) {
    std::vector<Cuts> cuts = {{"whole", {}},
                              {"a byte a piece", {}, 1},
                              {"7 bytes a piece", {}, 7},
                              {"a mark's size less one a piece", {}, kSlotMarkSize - 1},
                              {"a mark's size a piece", {}, kSlotMarkSize}};
    for (std::size_t i = 1; i < kSlotTrailerSize; ++i)
        cuts.push_back({"cut " + std::to_string(i) + " bytes into the trailer", {trailerAt + i}});
    return cuts;
}

// The slot is found and filled alike however the program's bytes are cut
// into pieces: a mark or a trailer across two pieces or more included.
TEST(ImageSlot, APieceBoundaryAnywhereFindsAndFillsTheSameSlot) {
    const auto program = Program(200, "1.0");
    std::vector<std::uint8_t> image(150);
    std::iota(image.begin(), image.end(), std::uint8_t{1});
    const auto whole = FillSlot(program, image, "1.0", "x");
    ASSERT_TRUE(whole.Ok()) << whole.Reason();
    for (const auto& c : CutsAround(300)) {
        SCOPED_TRACE(c.name);
        const auto pieces = Cut(program, c.at, c.every);
        SlotSearch search;
        for (const auto piece : pieces) search.Take(piece);
        const auto place = search.Finish(image, "1.0", "x");
        ASSERT_TRUE(place.Ok()) << place.Reason();
        EXPECT_EQ(place->slotAt, 100u);
        EXPECT_EQ(place->trailerAt, 300u);
        std::vector<std::uint8_t> filled;
        for (const auto piece : pieces) {
            std::vector<std::uint8_t> bytes(piece.begin(), piece.end());
            FillPiece(*place, image, filled.size(), bytes);
            filled.insert(filled.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(filled == *whole);
    }
}

// No slot, two, or one whose trailer the program's end cuts off are refused
// however the bytes are cut, a mark across a cut counted once.
TEST(ImageSlot, NoSlotOrTwoAreRefusedAcrossPieces) {
    const std::string mark = SlotMark();
    auto twice = Program(200, "1.0");
    const auto again = Program(200, "1.0");
    twice.insert(twice.end(), again.begin(), again.end());
    std::vector<std::uint8_t> markCutShort(1000, 0x90);
    markCutShort.insert(markCutShort.end(), mark.begin(), mark.end() - 1);
    auto trailerCutShort = Program(200, "1.0");
    trailerCutShort.resize(300 + kSlotTrailerSize - 1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> program;
        std::vector<std::size_t> trailers;  // where its marks are, whole or not
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a mark less its last byte at the end",
         markCutShort,
         {1000},
         "x is not a Brivane program (it has no image slot)"},
        {"two slots", twice, {300, again.size() + 300}, "x is not a Brivane program (it has 2 image slots)"},
        {"a trailer cut short at the end",
         trailerCutShort,
         {300},
         "x is not a Brivane program (its image slot is cut off)"},
    };
    const std::vector<std::uint8_t> image(150, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t trailerAt : c.trailers) {
            for (const auto& cut : CutsAround(trailerAt)) {
                SCOPED_TRACE(cut.name);
                SlotSearch search;
                for (const auto piece : Cut(c.program, cut.at, cut.every)) search.Take(piece);
                const auto place = search.Finish(image, "1.0", "x");
                ASSERT_FALSE(place.Ok());
                EXPECT_EQ(place.Reason(), c.reason);
            }
        }
    }
}

TEST(Archive, AZipReadsBackAsWrittenAndDamageIsFound) {
    std::vector<ArchiveEntry> entries = {{"release/brivane.exe", std::vector<std::uint8_t>(200'000), true},
                                         {"release/README.txt", {'h', 'i', '\r', '\n'}},
                                         {"release/empty", {}}};
    for (std::size_t i = 0; i < entries[0].bytes.size(); ++i)
        entries[0].bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
    const auto zip = WriteZip(entries);
    const auto all = [](const std::string&) { return true; };
    const auto read = ReadZip(zip, all);
    ASSERT_TRUE(read.Ok()) << read.Reason();
    ASSERT_EQ(read->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ((*read)[i].name, entries[i].name);
        EXPECT_EQ((*read)[i].bytes, entries[i].bytes);
    }
    auto damaged = zip;
    damaged[200] ^= 0xFF;  // inside the first member's deflated bytes
    EXPECT_FALSE(ReadZip(damaged, all).Ok());
    // What is not wanted is not unpacked, damaged or not.
    const auto readme = ReadZip(damaged, [](const std::string& name) { return name == "release/README.txt"; });
    ASSERT_TRUE(readme.Ok()) << readme.Reason();
    ASSERT_EQ(readme->size(), 1u);
    const std::vector<std::uint8_t> junk(1000, 0x50);
    EXPECT_EQ(ReadZip(junk, all).Reason(), "not a zip archive");
    for (std::size_t size : {0, 21, 22, 100}) EXPECT_FALSE(ReadZip(std::span(zip).last(size), all).Ok()) << size;
}

// A tar member's header says its size before its bytes: a member that gives
// other than it said (a base file that changed meanwhile) is refused rather
// than spoiling the members after it.
TEST(Archive, ATarMemberGivingOtherThanItsSizeIsRefused) {
    const std::vector<std::uint8_t> bytes(1000, 'b');
    for (const std::uint64_t said : {999, 1001}) {
        SCOPED_TRACE(said);
        const std::vector<StreamedEntry> entries = {
            {"r/brivane", said, true, [&]() -> Result<std::unique_ptr<ByteReader>> { return ReaderOf(bytes); }}};
        std::vector<std::uint8_t> out;
        const ArchiveSink sink{[&](std::span<const std::uint8_t> b) -> Status {
                                   out.insert(out.end(), b.begin(), b.end());
                                   return Done{};
                               },
                               [](std::uint64_t, std::span<const std::uint8_t>) -> Status { return Done{}; }};
        const Status written = WriteTarGz(entries, sink);
        ASSERT_FALSE(written.Ok());
        EXPECT_EQ(written.Reason(),
                  "r/brivane gave other than the " + std::to_string(said) + " bytes it was said to have");
    }
}

constexpr std::uint32_t kMiB = 1024 * 1024;

// A member of a zip that says sizes its bytes do not have.
struct Declared {
    Declared(std::string name, std::uint32_t size, std::optional<std::uint32_t> packed = {})
        : name(std::move(name)), size(size), packed(packed) {}
    std::string name;
    std::uint32_t size;                   // unpacked, as the headers say
    std::optional<std::uint32_t> packed;  // packed, as the headers say; none: as written
    std::string content = "MZ";           // what is really in it
};

// A small zip whose members declare other sizes: each written with its own
// bytes, then the sizes in both of its headers (central and local) changed.
std::vector<std::uint8_t> ZipDeclaring(const std::vector<Declared>& members) {
    std::vector<ArchiveEntry> entries;
    for (const auto& m : members) entries.push_back({m.name, {m.content.begin(), m.content.end()}});
    auto zip = WriteZip(entries);
    const auto read32 = [&](std::size_t at) {
        return std::uint32_t(zip[at]) | std::uint32_t(zip[at + 1]) << 8 | std::uint32_t(zip[at + 2]) << 16 |
               std::uint32_t(zip[at + 3]) << 24;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::size_t at = read32(zip.size() - 22 + 16);  // WriteZip adds no comment
    for (const auto& m : members) {
        const std::size_t local = read32(at + 42);
        put32(at + 24, m.size);
        put32(local + 22, m.size);
        if (m.packed) {
            put32(at + 20, *m.packed);
            put32(local + 18, *m.packed);
        }
        at += 46 + m.name.size();
    }
    return zip;
}

// The five programs' names of a release, each said to unpack to 64 MiB: 320 MiB in all.
std::vector<Declared> FiveOf64MiB() {
    std::vector<Declared> members;
    for (const char* name : {"brivane.exe", "brivane-flash.exe", "README.txt", "LICENSE.txt", "brivane"})
        members.push_back({std::string("r/") + name, 64 * kMiB});
    return members;
}

// What a zip's headers say is checked against the limits before anything is
// allocated or unpacked: a zip of a few hundred bytes that says it holds
// 320 MiB is refused by what it says, and so is a member that says it unpacks
// to more than its packed bytes can hold (deflate packs 1032:1 at most).
TEST(Archive, DeclaredSizesAreCheckedBeforeAnythingIsUnpacked) {
    const auto all = [](const std::string&) { return true; };
    struct Case {
        const char* name;
        std::vector<Declared> members;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"five members of 64 MiB", FiveOf64MiB(),
         "the archive's files say 335544320 bytes in all; at most 256 MiB are taken"},
        {"one over 64 MiB",
         {{"r/brivane.exe", 64 * kMiB + 1}},
         "r/brivane.exe in the archive says 67108865 bytes; at most 64 MiB are taken"},
        {"packed over 64 MiB",
         {{"r/brivane.exe", 100, 64 * kMiB + 1}},
         "r/brivane.exe in the archive says 67108865 packed bytes; at most 64 MiB are taken"},
        {"64 MiB from a few bytes",
         {{"r/brivane.exe", 64 * kMiB}},
         "r/brivane.exe in the archive is damaged: 4 packed bytes cannot unpack to 67108864"},
        // Sizes that are a little off are found by unpacking, as before.
        {"one byte more than it has", {{"r/brivane.exe", 3}}, "r/brivane.exe in the archive cannot be unpacked"},
        {"one byte less than it has", {{"r/brivane.exe", 1}}, "r/brivane.exe in the archive cannot be unpacked"},
        {"its packed bytes cut short", {{"r/README.txt", 2, 2}}, "r/README.txt in the archive cannot be unpacked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadZip(ZipDeclaring(c.members), all);
        ASSERT_FALSE(read.Ok());
        EXPECT_EQ(read.Reason(), c.reason);
    }
    // What is not wanted is not counted.
    const auto none = ReadZip(ZipDeclaring(FiveOf64MiB()), [](const std::string&) { return false; });
    ASSERT_TRUE(none.Ok()) << none.Reason();
    EXPECT_TRUE(none->empty());
}

// The real programs: the packer, and the programs it packs, from this build.
class Packing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(work);
        fs::create_directories(work / "base");
        fs::copy_file(BRIVANE_WINDOW_PATH, work / "base" / "brivane");
        fs::copy_file(BRIVANE_FLASH_PATH, work / "base" / "brivane-flash");
        fs::copy_file(BRIVANE_LICENSE_FILE, work / "base" / "LICENSE");
    }
    void TearDown() override { fs::remove_all(work); }

    fs::path MakeImage(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> command{BRIVANE_MKIMAGE_PATH, (work / name).string()};
        command.insert(command.end(), options.begin(), options.end());
        ChildProgram make(command);
        EXPECT_EQ(make.Wait(), 0) << make.err;
        return work / name;
    }
    // Sparse: the size without the bytes.
    fs::path Huge(const std::string& name, std::uintmax_t size) {
        fs::create_directories((work / name).parent_path());
        std::ofstream(work / name, std::ios::binary);
        fs::resize_file(work / name, size);
        return work / name;
    }
    static constexpr std::uintmax_t kMiB = 1024 * 1024;
    static int Run(std::vector<std::string> command, std::string* out = nullptr) {
        ChildProgram program(command);
        const int code = program.Wait();
        if (out) *out = program.out + program.err;
        return code;
    }

    // This release's version, as the packer says it.
    static std::string Version() {
        std::string said;
        Run({BRIVANE_PACK_PATH, "--version"}, &said);  // "brivane-pack 1.0 (commit ...)"
        const auto from = said.find(' ') + 1;
        return said.substr(from, said.find(' ', from) - from);
    }
    // A base of small programs of this release (a slot and little else), which pack at once.
    fs::path SmallBase() {
        const fs::path base = work / "small";
        fs::create_directories(base);
        const auto program = Program(kSlotCapacity, Version());
        for (const char* name : {"brivane", "brivane-flash"})
            std::ofstream(base / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
        fs::copy_file(BRIVANE_LICENSE_FILE, base / "LICENSE", fs::copy_options::overwrite_existing);
        return base;
    }

    fs::path work = Scratch("pack");
};

// A title holding a terminal's escapes steers no terminal: neither the
// packer's own output nor a packed program's --version says it raw.
TEST_F(Packing, ATitleWithEscapesIsPrintedEscaped) {
    const fs::path image = MakeImage("escape.bin", {"--blocks", "3", "--title", "\x1b]0;pwn\x07\x1b[31m"});
    std::string said;
    ASSERT_EQ(
        Run({BRIVANE_PACK_PATH, image.string(), "--base", (work / "base").string(), "--out", (work / "out").string()},
            &said),
        0)
        << said;
    const auto raw = [](const std::string& text) { return text.find_first_of("\x1b\x07") != std::string::npos; };
    EXPECT_FALSE(raw(said)) << said;
    ASSERT_TRUE(fs::is_directory(work / "out"));
    const fs::path archive = fs::directory_iterator(work / "out")->path();
    ASSERT_EQ(Run({"/bin/tar", "-xzf", archive.string(), "-C", (work / "out").string()}, &said), 0) << said;
    for (const auto& entry : fs::directory_iterator(work / "out")) {
        if (!entry.is_directory()) continue;
        for (const char* program : {"brivane-flash", "brivane"}) {
            SCOPED_TRACE(program);
            std::string version;
            EXPECT_EQ(Run({(entry.path() / program).string(), "--version"}, &version), 0);
            EXPECT_FALSE(raw(version)) << version;
            EXPECT_TRUE(Contains(version, "firmware \\x1b]0;pwn\\x07\\x1b[31m, 3 blocks")) << version;
        }
    }
}

TEST_F(Packing, APackedBrivaneFlashSendsTheNewImage) {
    const fs::path image = MakeImage("new.bin", {"--blocks", "700", "--title", "RV270-4K_V1.08", "--seed", "7"});
    std::string said;
    ASSERT_EQ(
        Run({BRIVANE_PACK_PATH, image.string(), "--base", (work / "base").string(), "--out", (work / "out").string()},
            &said),
        0)
        << said;
    const fs::path archive = work / "out" / "brivane-RV270-4K_V1.08-linux-x64.tar.gz";
    ASSERT_TRUE(fs::exists(archive)) << said;
    ASSERT_EQ(Run({"/bin/tar", "-xzf", archive.string(), "-C", work.string()}, &said), 0) << said;
    const fs::path packed = work / "brivane-RV270-4K_V1.08-linux-x64";

    std::string sha;
    ASSERT_EQ(Run({"/usr/bin/sha256sum", image.string()}, &sha), 0);
    sha.resize(64);
    for (const char* program : {"brivane-flash", "brivane"}) {
        SCOPED_TRACE(program);
        std::string version;
        EXPECT_EQ(Run({(packed / program).string(), "--version"}, &version), 0);
        EXPECT_TRUE(Contains(version, "firmware RV270-4K_V1.08, 700 blocks, sha256 " + sha)) << version;
    }
    std::string readme = ReadFile(packed / "README");
    EXPECT_TRUE(Contains(readme, "RV270-4K_V1.08, 700 blocks, SHA-256 " + sha)) << readme;
    EXPECT_TRUE(Contains(readme, "Qt 6")) << readme;
    EXPECT_TRUE(fs::exists(packed / "LICENSE"));

    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    std::string update;
    EXPECT_EQ(Run({(packed / "brivane-flash").string(), "--port", device.PortPath()}, &update), 0) << update;
    const auto bytes = ReadFile(image);
    auto expected = std::make_unique<FirmwareImage>();
    ASSERT_EQ(
        ParseFirmwareImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), *expected),
        ParseResult::Accepted);
    const auto blocks = device.ReceivedBlocks();
    ASSERT_EQ(blocks.size(), 700u);
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], expected->blocks[i]) << "block " << i;
}

// Both forms of an option, -- before the image, and bad usage said in one line.
TEST_F(Packing, TheCommandLine) {
    const std::string good = MakeImage("good.bin", {"--blocks", "10"}).string();
    const std::string base = (work / "base").string(), out = (work / "out").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{good, "--base=" + base, "--out=" + out}, 0, "wrote " + out + "/brivane-RV270-4K_V1.07-linux-x64.tar.gz"},
        {{"--base", base, "--out", out, "--", good}, 0, "wrote " + out},
        {{good, "--base", base, "--out"}, 2, "brivane-pack: --out needs a folder or file name\n"},
        {{good, "--base=", "--out", out}, 2, "brivane-pack: --base needs a folder or file name\n"},
        {{good, "--base", base, "--bogus=1"}, 2, "brivane-pack: unknown argument '--bogus=1' (see --help)\n"},
        {{good, good, "--base", base}, 2, "brivane-pack: unknown argument '" + good + "' (see --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> command{BRIVANE_PACK_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        ChildProgram pack(command);
        EXPECT_EQ(pack.Wait(), c.exitCode) << pack.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(Contains(pack.out, c.said)) << pack.out;
        } else {
            EXPECT_EQ(pack.err, c.said);
        }
    }
    ChildProgram help({BRIVANE_PACK_PATH, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* part : {"--base ZIP_OR_DIR", "sign after packing", "Exit codes: 0 written"})
        EXPECT_TRUE(Contains(help.out, part)) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(Packing, ImagesAndBasesThatCannotBeUsedAreRefused) {
    const fs::path good = MakeImage("good.bin", {"--blocks", "10"});
    fs::create_directories(work / "foreign");
    fs::copy_file("/bin/true", work / "foreign" / "brivane");
    fs::copy_file("/bin/true", work / "foreign" / "brivane-flash");
    // Windows programs that pack (the slot is all the packer reads of them) beside foreign Linux ones:
    // the refusal of the second kind leaves no archive of the first.
    fs::create_directories(work / "mixed");
    fs::copy_file(BRIVANE_WINDOW_PATH, work / "mixed" / "brivane.exe");
    fs::copy_file(BRIVANE_FLASH_PATH, work / "mixed" / "brivane-flash.exe");
    fs::copy_file("/bin/true", work / "mixed" / "brivane");
    fs::copy_file("/bin/true", work / "mixed" / "brivane-flash");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{MakeImage("many.bin", {"--blocks", "4096"}).string()},
         "many.bin holds 4096 blocks; at most 4095 are allowed"},
        {{MakeImage("none.bin", {"--blocks", "0"}).string()}, "none.bin holds 0 blocks; at least 1 is needed"},
        {{MakeImage("title.bin", {"--title", std::string(30, 'T')}).string()},
         "title.bin's title has no zero byte within its 30 bytes"},
        {{MakeImage("short.bin", {"--size", "20"}).string()},
         "short.bin is not a firmware image: 20 bytes, shorter than its 32-byte header"},
        {{MakeImage("cut.bin", {"--blocks", "10", "--size", "300"}).string()},
         "cut.bin is truncated: its 10 blocks need 712 bytes, it has 300"},
        {{MakeImage("big.bin", {"--blocks", "10", "--size", "400000"}).string()},
         "big.bin is 400000 bytes; the programs' image slot holds 327680"},
        {{good.string(), "--base", (work / "foreign").string()}, "foreign/brivane is not a Brivane program"},
        {{good.string(), "--base", (work / "mixed").string()}, "mixed/brivane is not a Brivane program"},
        {{good.string(), "--base", (work / "good.bin").string()}, "good.bin: not a zip archive"},
        {{good.string(), "--base", "/dev/zero"}, "cannot read the base /dev/zero: not a regular file"},
        {{Huge("huge.bin", 16 * kMiB + 1).string()}, "huge.bin is too large to be a firmware image (over 16 MiB)"},
        {{good.string(), "--base", Huge("huge.zip", 256 * kMiB + 1).string()},
         "cannot read the base " + (work / "huge.zip").string() + ": over 256 MiB"},
        {{good.string(), "--base", Huge("huge/brivane-flash", 256 * kMiB + 1).parent_path().string()},
         "cannot read " + (work / "huge" / "brivane-flash").string() + ": over 256 MiB"},
        {{good.string(), "--base", work.string()}, "no Brivane programs in"},
        {{}, "name the image file"},
        {{good.string(), "--bogus"}, "unknown argument '--bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> command{BRIVANE_PACK_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        if (std::find(c.args.begin(), c.args.end(), "--base") == c.args.end())
            command.insert(command.end(), {"--base", (work / "base").string()});
        command.insert(command.end(), {"--out", (work / "out").string()});
        std::string said;
        EXPECT_EQ(Run(command, &said), 2) << said;
        EXPECT_TRUE(Contains(said, c.reason)) << said;
    }
    EXPECT_FALSE(fs::exists(work / "out") && !fs::is_empty(work / "out")) << "nothing written";
}

// The archive the base's Linux programs give with the default image's title.
constexpr char kLinuxArchive[] = "brivane-RV270-4K_V1.07-linux-x64.tar.gz";

bool IsFifo(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Nothing at an archive's temporary or final name is opened or written
// through: a symbolic link, a FIFO or a folder there is refused with what it
// is (exit 3), at once, and the link's target keeps its bytes. A file left at
// the temporary name by an interrupted run is replaced by name only, so that a
// hard link there keeps its bytes too.
TEST_F(Packing, WhatStandsAtAnArchivesNamesIsNeverWrittenThrough) {
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    const fs::path base = SmallBase(), out = work / "out", victim = work / "victim";
    const fs::path archive = out / kLinuxArchive, partial = out / (std::string(kLinuxArchive) + ".partial");
    const std::string kept = "the file a link points to\n";
    struct Case {
        const char* name;
        fs::path at;
        std::function<void(const fs::path&)> make;
        std::string reason;  // empty: packed
    };
    const auto link = [&](const fs::path& at) { fs::create_symlink(victim, at); };
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << std::strerror(errno); };
    const auto folder = [](const fs::path& at) { fs::create_directories(at / "inside"); };
    const auto hardLink = [&](const fs::path& at) { fs::create_hard_link(victim, at); };
    const auto leftover = [](const fs::path& at) { std::ofstream(at) << "half an archive"; };
    const std::vector<Case> cases = {
        {"a link at the temporary name", partial, link,
         "cannot write " + archive.string() + ": " + partial.string() + " is in the way: it is a symbolic link"},
        {"a link to nothing at the temporary name", partial,
         [&](const fs::path& at) { fs::create_symlink(work / "nothing", at); },
         "cannot write " + archive.string() + ": " + partial.string() + " is in the way: it is a symbolic link"},
        {"a FIFO at the temporary name", partial, fifo,
         "cannot write " + archive.string() + ": " + partial.string() + " is in the way: it is a FIFO"},
        {"a folder at the temporary name", partial, folder,
         "cannot write " + archive.string() + ": " + partial.string() + " is in the way: it is a directory"},
        {"a link at the final name", archive, link, "cannot write " + archive.string() + ": it is a symbolic link"},
        {"a FIFO at the final name", archive, fifo, "cannot write " + archive.string() + ": it is a FIFO"},
        {"a folder at the final name", archive, folder, "cannot write " + archive.string() + ": it is a directory"},
        {"a hard link at the temporary name", partial, hardLink, ""},
        {"a file left at the temporary name", partial, leftover, ""},
        {"an earlier archive at the final name", archive, leftover, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream(victim, std::ios::trunc) << kept;
        c.make(c.at);
        ChildProgram pack({BRIVANE_PACK_PATH, image, "--base", base.string(), "--out", out.string()});
        const int exit = pack.Wait(20s);
        ASSERT_NE(exit, -1) << "still running after 20 s";
        EXPECT_TRUE(ReadFile(victim) == kept) << "the file a link points to was written";
        if (c.reason.empty()) {
            EXPECT_EQ(exit, 0) << pack.err;
            EXPECT_GT(fs::file_size(archive), 1000u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(partial))) << "the temporary name is left";
            continue;
        }
        EXPECT_EQ(exit, 3) << pack.out;
        EXPECT_EQ(pack.err, "brivane-pack: " + c.reason + "\n");
        // What was there is still there, as it was.
        EXPECT_TRUE(fs::is_symlink(c.at) || IsFifo(c.at) || fs::is_directory(c.at)) << c.at;
        const fs::path other = c.at == partial ? archive : partial;
        EXPECT_FALSE(fs::exists(fs::symlink_status(other))) << other << " was written";
    }
}

// Runs a program to its end: its exit code, what it said, and its peak memory (KiB).
struct Measured {
    int exit = -1;
    std::string said;
    long peakKiB = 0;
};
Measured RunMeasured(const std::vector<std::string>& command) {
    const fs::path said = Scratch("measured");
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(said.c_str(), "w", stdout);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    Measured measured;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) measured.exit = WEXITSTATUS(status);
    measured.said = ReadFile(said);
    measured.peakKiB = usage.ru_maxrss;
    fs::remove(said);
    return measured;
}

// A zip bomb of a few hundred bytes is refused by what its headers say, with
// no more memory than any small refusal.
TEST_F(Packing, AZipBombIsRefusedByWhatItSays) {
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    struct Case {
        const char* name;
        std::vector<Declared> members;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"five members of 64 MiB", FiveOf64MiB(), "the archive's files say 335544320 bytes in all"},
        {"64 MiB from a few bytes", {{"r/brivane.exe", 64 * kMiB}}, "4 packed bytes cannot unpack to 67108864"},
    };
    const Measured small = RunMeasured({BRIVANE_PACK_PATH, image, "--base", image});  // "not a zip archive"
    ASSERT_EQ(small.exit, 2) << small.said;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = work / "bomb.zip";
        const auto bytes = ZipDeclaring(c.members);
        ASSERT_LT(bytes.size(), 1000u);
        std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const Measured bomb =
            RunMeasured({BRIVANE_PACK_PATH, image, "--base", zip.string(), "--out", (work / "out").string()});
        EXPECT_EQ(bomb.exit, 2) << bomb.said;
        EXPECT_TRUE(Contains(bomb.said, c.reason)) << bomb.said;
        // 64 MiB would be one member's bytes.
        EXPECT_LT(bomb.peakKiB, small.peakKiB + 16 * 1024) << "a small refusal takes " << small.peakKiB << " KiB";
    }
    EXPECT_FALSE(fs::exists(work / "out"));
}

// A Windows release zip of small programs of this release (the slot is all
// the packer reads of them), with a README of its own.
std::vector<std::uint8_t> WindowsZip(const std::string& folder, const std::string& version, const std::string& readme) {
    const std::string license = ReadFile(BRIVANE_LICENSE_FILE);
    return WriteZip({{folder + "/brivane.exe", Program(kSlotCapacity, version), true},
                     {folder + "/brivane-flash.exe", Program(kSlotCapacity, version), true},
                     {folder + "/README.txt", {readme.begin(), readme.end()}},
                     {folder + "/LICENSE.txt", {license.begin(), license.end()}}});
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ReadmeOf(const fs::path& zip) {
    const std::string bytes = ReadFile(zip);
    const auto read = ReadZip(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                              [](const std::string& name) { return name.ends_with("/README.txt"); });
    if (!read || read->size() != 1) return "no README.txt: " + read.Reason();
    return {read->front().bytes.begin(), read->front().bytes.end()};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A packed Windows zip packed again (as a maker does for the next firmware)
// gets its README.txt written anew: the new image's title and SHA-256 over
// the release's own text, and nothing of the image before.
TEST_F(Packing, AWindowsZipPackedAgainHasItsReadmeWrittenAnew) {
    WriteBytes(work / "release.zip", WindowsZip("brivane-windows-x64", Version(), "The release's own words.\r\n"));
    struct Pack {
        fs::path image, base;
        std::string title;
    };
    const std::vector<Pack> packs = {
        {MakeImage("a.bin", {"--blocks", "10", "--title", "FW_A", "--seed", "1"}), work / "release.zip", "FW_A"},
        {MakeImage("b.bin", {"--blocks", "12", "--title", "FW_B", "--seed", "2"}),
         work / "out" / "brivane-FW_A-windows-x64.zip", "FW_B"},
        // The same title again, another image: the same archive name, and its README over itself.
        {MakeImage("b2.bin", {"--blocks", "12", "--title", "FW_B", "--seed", "3"}),
         work / "out" / "brivane-FW_B-windows-x64.zip", "FW_B"},
    };
    std::vector<std::string> shas;
    for (const auto& p : packs) {
        SCOPED_TRACE(p.image.filename().string());
        std::string said;
        ASSERT_EQ(
            Run({BRIVANE_PACK_PATH, p.image.string(), "--base", p.base.string(), "--out", (work / "out").string()},
                &said),
            0)
            << said;
        const auto at = said.find("SHA-256 ");
        ASSERT_NE(at, std::string::npos) << said;
        shas.push_back(said.substr(at + 8, 64));
        const std::string readme = ReadmeOf(work / "out" / ("brivane-" + p.title + "-windows-x64.zip"));
        EXPECT_TRUE(readme.starts_with("Brivane ")) << readme;
        EXPECT_LT(readme.find(" for firmware " + p.title + ", "), readme.find("\r\n")) << readme;
        EXPECT_TRUE(Contains(readme, "SHA-256 " + shas.back() + ".\r\n")) << readme;
        for (std::size_t i = 0; i + 1 < shas.size(); ++i) EXPECT_FALSE(Contains(readme, shas[i])) << readme;
        EXPECT_EQ(Count(readme, "Packed by brivane-pack"), 1u) << readme;
        EXPECT_EQ(Count(readme, "The release's own words.\r\n"), 1u) << readme;
    }
}

// Two programs of the same name in a base zip (in two folders, or the same
// path twice) are refused, naming the name, whichever comes first: a foreign
// copy never goes out as if it were the release's.
TEST_F(Packing, ProgramsTwiceInABaseZipAreRefused) {
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    const auto program = Program(kSlotCapacity, Version());
    const std::string release(program.begin(), program.end()), foreign = ReadFile("/bin/true");
    const auto entry = [](const std::string& name, const std::string& bytes) {
        return ArchiveEntry{name, {bytes.begin(), bytes.end()}, true};
    };
    struct Case {
        const char* name;
        std::string path, bytes;     // the second copy
        std::string twice, release;  // its name, and where the release has it
    };
    const std::string zip = (work / "twice.zip").string();
    const std::vector<Case> cases = {
        {"a foreign copy", "other/brivane-flash.exe", foreign, "brivane-flash.exe", "r/brivane-flash.exe"},
        {"the same path again", "r/brivane-flash.exe", release, "brivane-flash.exe", "r/brivane-flash.exe"},
        {"a second README", "README.txt", "hello", "README.txt", "r/README.txt"},
    };
    const auto base = ReadZip(WindowsZip("r", Version(), "readme"), [](const std::string&) { return true; });
    ASSERT_TRUE(base.Ok()) << base.Reason();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool first : {false, true}) {
            SCOPED_TRACE(first ? "first" : "last");
            auto entries = *base;
            entries.insert(first ? entries.begin() : entries.end(), entry(c.path, c.bytes));
            WriteBytes(zip, WriteZip(entries));
            std::string said;
            EXPECT_EQ(Run({BRIVANE_PACK_PATH, image, "--base", zip, "--out", (work / "out").string()}, &said), 2);
            // The names in the order the zip has them.
            EXPECT_EQ(said, "brivane-pack: the base " + zip + " holds " + c.twice + " twice: " +
                                (first ? c.path + " and " + c.release : c.release + " and " + c.path) + "\n");
        }
    }
    EXPECT_FALSE(fs::exists(work / "out"));
}

// Why an archive could not be written is said (exit 3), and no temporary file
// is left behind.
TEST_F(Packing, AWriteFailureSaysWhy) {
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    std::ofstream(work / "a-file") << "not a folder";
    struct Case {
        const char* name;
        fs::path out;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"--out onto a file", work / "a-file", "into the folder " + (work / "a-file").string() + ": Not a directory"},
        {"--out under a file", work / "a-file" / "sub",
         "into the folder " + (work / "a-file" / "sub").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string said;
        EXPECT_EQ(Run({BRIVANE_PACK_PATH, image, "--base", SmallBase().string(), "--out", c.out.string()}, &said), 3);
        EXPECT_EQ(said, "brivane-pack: cannot write " + c.reason + "\n");
    }
}

// A small file system of our own for the output: full, or read-only.
struct SmallDisk {
    fs::path disk;
    std::string unmounted;  // why it could not be mounted
    SmallDisk(const fs::path& at, unsigned long flags) : disk(at) {
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", flags, "size=64k") != 0) unmounted = std::strerror(errno);
    }
    ~SmallDisk() {
        if (unmounted.empty()) ::umount2(disk.c_str(), MNT_DETACH);
        fs::remove(disk);
    }
};

TEST_F(Packing, AFullDiskIsSaid) {
    SmallDisk full(work / "full", 0);
    if (!full.unmounted.empty())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << full.unmounted;
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    std::string said;
    EXPECT_EQ(Run({BRIVANE_PACK_PATH, image, "--base", (work / "base").string(), "--out", full.disk.string()}, &said),
              3);
    EXPECT_EQ(said,
              "brivane-pack: cannot write " + (full.disk / kLinuxArchive).string() + ": No space left on device\n");
    EXPECT_TRUE(fs::is_empty(full.disk)) << "the temporary file is left";
}

// Read-only: a read-only file system where one can be mounted (as root, for
// whom a folder's modes do not count), else a read-only folder.
TEST_F(Packing, AReadOnlyOutputIsSaid) {
    std::optional<SmallDisk> readOnly;
    fs::path out = work / "read-only";
    std::string reason = "Read-only file system";
    if (::geteuid() == 0) {
        readOnly.emplace(out, MS_RDONLY);
        if (!readOnly->unmounted.empty())
            GTEST_SKIP() << "as root, a folder's modes do not count, and a read-only tmpfs cannot be mounted here: "
                         << readOnly->unmounted;
    } else {
        fs::create_directories(out);
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        reason = "Permission denied";
    }
    const std::string image = MakeImage("good.bin", {"--blocks", "10"}).string();
    for (const fs::path& where : {out, out / "sub"}) {
        SCOPED_TRACE(where);
        std::string said;
        EXPECT_EQ(Run({BRIVANE_PACK_PATH, image, "--base", SmallBase().string(), "--out", where.string()}, &said), 3);
        const std::string what = where == out ? (out / kLinuxArchive).string() : "into the folder " + where.string();
        EXPECT_EQ(said, "brivane-pack: cannot write " + what + ": " + reason + "\n");
    }
    if (!readOnly) fs::permissions(out, fs::perms::owner_all);
}

// A packed zip says the same of each member in its local header as in its
// central directory (a reader that streams, as some unzippers do, goes by the
// local one), and another reader unpacks it whole: the programs with the
// image in their slot, and the texts.
TEST_F(Packing, APackedZipSaysTheSameInBothItsHeaders) {
    const auto program = Program(kSlotCapacity, Version());
    WriteBytes(work / "release.zip", WindowsZip("brivane-windows-x64", Version(), "The release's own words.\n"));
    const fs::path image = MakeImage("new.bin", {"--blocks", "40", "--title", "FW_Z", "--seed", "5"});
    const fs::path zip = work / "out" / "brivane-FW_Z-windows-x64.zip";
    std::string said;
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, image.string(), "--base", (work / "release.zip").string(), "--out",
                   (work / "out").string()},
                  &said),
              0)
        << said;
    const std::string packedZip = ReadFile(zip);
    const std::span<const std::uint8_t> zipBytes(reinterpret_cast<const std::uint8_t*>(packedZip.data()),
                                                 packedZip.size());
    const auto members = ListZip(zipBytes);
    ASSERT_TRUE(members.Ok()) << members.Reason();
    ASSERT_EQ(members->size(), 4u);
    const auto read32 = [&](std::size_t at) {
        return std::uint32_t(zipBytes[at]) | std::uint32_t(zipBytes[at + 1]) << 8 |
               std::uint32_t(zipBytes[at + 2]) << 16 | std::uint32_t(zipBytes[at + 3]) << 24;
    };
    for (const auto& member : *members) {
        SCOPED_TRACE(member.name);
        ASSERT_LT(member.local + 30, zipBytes.size());
        EXPECT_EQ(read32(member.local + 14), member.crc);
        EXPECT_EQ(read32(member.local + 18), member.packed);
        EXPECT_EQ(read32(member.local + 22), member.size);
    }
    fs::create_directories(work / "unpacked");
    ASSERT_EQ(Run({"/bin/sh", "-c",
                   "cd '" + (work / "unpacked").string() + "' && '" + BRIVANE_CMAKE_PATH + "' -E tar xf '" +
                       zip.string() + "'"},
                  &said),
              0)
        << said;
    const fs::path folder = work / "unpacked" / "brivane-FW_Z-windows-x64";
    const std::string bytes = ReadFile(image);
    const auto expected =
        FillSlot(program, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), Version(), "x");
    ASSERT_TRUE(expected.Ok()) << expected.Reason();
    for (const char* name : {"brivane.exe", "brivane-flash.exe"}) {
        SCOPED_TRACE(name);
        const std::string packed = ReadFile(folder / name);
        EXPECT_TRUE(std::vector<std::uint8_t>(packed.begin(), packed.end()) == *expected);
    }
    const std::string readme = ReadFile(folder / "README.txt");
    EXPECT_TRUE(Contains(readme, "for firmware FW_Z, 40 blocks")) << readme;
    EXPECT_TRUE(readme.ends_with("\r\nThe release's own words.\r\n")) << readme;
    EXPECT_EQ(ReadFile(folder / "LICENSE.txt"), ReadFile(BRIVANE_LICENSE_FILE));
}

}  // namespace

// A build tree is a base as it stands after the build: each program in its
// target's folder, the license and its notices where the install rules take
// them. This build's own, and a Windows one made of small programs.
TEST_F(Packing, ABuildTreeIsABase) {
    const fs::path windows = work / "build-windows";
    fs::create_directories(windows / "win32");
    fs::create_directories(windows / "flash");
    fs::create_directories(windows / "packaging");
    std::ofstream(windows / "CMakeCache.txt") << "CMAKE_BUILD_TYPE:STRING=Release\n";
    fs::copy_file(BRIVANE_LICENSE_FILE, windows / "packaging" / "LICENSE.txt");
    const auto program = Program(kSlotCapacity, Version());
    WriteBytes(windows / "win32" / "brivane.exe", program);
    WriteBytes(windows / "flash" / "brivane-flash.exe", program);
    const fs::path image = MakeImage("tree.bin", {"--blocks", "5", "--title", "FW_T"});
    struct Tree {
        fs::path base;
        std::string archive;
        std::vector<std::string> members;
    };
    const Tree trees[] = {
        {BRIVANE_BUILD_DIR, "brivane-FW_T-linux-x64.tar.gz", {"brivane", "brivane-flash", "LICENSE", "README"}},
        {windows, "brivane-FW_T-windows-x64.zip", {"brivane.exe", "brivane-flash.exe", "LICENSE.txt", "README.txt"}},
    };
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.base.string());
        fs::remove_all(work / "out");
        std::string said;
        ASSERT_EQ(
            Run({BRIVANE_PACK_PATH, image.string(), "--base", tree.base.string(), "--out", (work / "out").string()},
                &said),
            0)
            << said;
        const fs::path archive = work / "out" / tree.archive;
        ASSERT_TRUE(fs::exists(archive)) << said;
        std::string listed;
        if (tree.archive.ends_with(".zip")) {
            const std::string bytes = ReadFile(archive);
            const auto read = ReadZip(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                      [](const std::string&) { return true; });
            ASSERT_TRUE(read) << read.Reason();
            for (const auto& member : *read) listed += member.name + "\n";
        } else {
            ASSERT_EQ(Run({"/bin/tar", "-tzf", archive.string()}, &listed), 0) << listed;
        }
        for (const std::string& member : tree.members)
            EXPECT_TRUE(Contains(listed, "/" + member + "\n")) << member << " is not in\n" << listed;
    }
}

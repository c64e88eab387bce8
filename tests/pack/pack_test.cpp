// brivane-pack: filling a program's image slot, the archives, and the real
// program packing the real programs, whose packed brivane-flash then updates
// a simulated device with the new image.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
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

}  // namespace

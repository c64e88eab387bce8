// brivane-pack.exe as a firmware maker runs it: the Windows release zip
// unpacked into an empty folder, no build tree, the packer run there on a new
// image; then the packed brivane-flash.exe and brivane.exe each update a
// device on COM7 with it, under Wine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "child_program.h"
#include "device_simulator.h"
#include "firmware_image.h"
#include "wine_window.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The suite's setup packs once and each test works on the result. GoogleTest makes a new fixture
// object for each test, so what they share lives in static functions and on disk under Work(). An
// ASSERT that fails in the setup returns from the setup alone, which is why the tests ask Ready()
// first.
class PackedUnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A folder left by a run that was cut off must go first, or an old zip could satisfy the
        // exists check below.
        fs::remove_all(Work());
        fs::create_directories(Work() / "maker");
        // The maker's folder holds the release and the image, nothing else.
        ASSERT_EQ(Shell("cd '" + (Work() / "maker").string() + "' && cmake -E tar xf '" BRIVANE_WINDOWS_ZIP "'"), 0);
        // These values differ from mkimage's defaults (645 blocks, V1.07, seed 20070), so a
        // program still carrying a default image fails on title, count and content. 700 blocks
        // need 32 + 68 * 700 = 47632 bytes; without --size the file is padded with zeros to
        // 327680.
        ChildProgram make({BRIVANE_MKIMAGE_PATH, (Work() / "maker" / "new.bin").string(), "--blocks", "700", "--title",
                           "RV270-4K_V1.08", "--seed", "7"});
        ASSERT_EQ(make.Wait(), 0) << make.err;
        // Run from inside the unpacked release: its programs, beside the packer, are the base.
        const fs::path release = Work() / "maker" / "brivane-windows-x64";
        // Twice: packing again replaces the archive of the same name.
        for (int time = 0; time < 2; ++time) {
            // The cd makes the relative paths work: from the release folder, ../new.bin is
            // maker/new.bin and ../out is maker/out. exec puts the Wine command in the shell's
            // place, so Wait() gives its own exit code.
            ChildProgram pack({"/bin/sh", "-c",
                               "cd '" + release.string() +
                                   "' && exec '" BRIVANE_WINE_RUN "' brivane-pack.exe ../new.bin --out ../out"});
            ASSERT_EQ(pack.Wait(), 0) << pack.out << pack.err;
            // Each round overwrites the text, so the tests see what the second pack printed.
            Said() = pack.out;
        }
        const fs::path zip = Work() / "maker" / "out" / "brivane-RV270-4K_V1.08-windows-x64.zip";
        ASSERT_TRUE(fs::exists(zip)) << Said();
        // Unpacked into Work() itself, where Packed() looks, and so apart from the release in the
        // maker's folder.
        ASSERT_EQ(Shell("cd '" + Work().string() + "' && cmake -E tar xf '" + zip.string() + "'"), 0);
        // Set last: it stays false if an ASSERT above has returned early.
        Ready() = true;
    }
    static void TearDownTestSuite() { fs::remove_all(Work()); }

    static fs::path Work() { return Scratch("packed-wine"); }
    static bool& Ready() {
        static bool ready = false;
        return ready;
    }
    static std::string& Said() {
        static std::string said;
        return said;
    }
    static fs::path Packed(const char* program) { return Work() / "brivane-RV270-4K_V1.08-windows-x64" / program; }
    // Returns the exit code alone; what the command printed is dropped with the local child.
    // Callers put paths in single quotes, so a path may hold spaces but no single quote.
    static int Shell(const std::string& command) {
        ChildProgram shell({"/bin/sh", "-c", command});
        return shell.Wait();
    }
    // Parses the same file the packer was given, so the expected blocks do not depend on the
    // packer. EXPECT stands here because ASSERT returns without a value and compiles only in a
    // void function.
    static std::unique_ptr<FirmwareImage> NewImage() {
        const std::string bytes = ReadFile(Work() / "maker" / "new.bin");
        auto image = std::make_unique<FirmwareImage>();
        EXPECT_EQ(
            ParseFirmwareImage(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), *image),
            ParseResult::Accepted);
        return image;
    }
    // A device behind COM7.
    static void OnCom7(DeviceSimulator& device) {
        // The device starts first, since the link needs its PortPath(). A failed ASSERT leaves
        // only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(device.Start()) << device.Error();
        const fs::path link = fs::path(BRIVANE_WINE_PORTS) / "COM7";
        // create_symlink fails on a name that exists, and an earlier test's link stays behind.
        // remove takes away the link, not what it points to, and a missing link is no error.
        fs::remove(link);
        fs::create_symlink(device.PortPath(), link);
    }
    static void ExpectNewImage(const DeviceSimulator& device) {
        const auto image = NewImage();
        const auto blocks = device.ReceivedBlocks();
        // The count comes first: it keeps the loop within the 700 blocks expected, and an update
        // cut short is reported as a number. In the loop, ASSERT stops at the first block that
        // differs.
        ASSERT_EQ(blocks.size(), 700u);
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image->blocks[i]) << "block " << i;
    }
};

TEST_F(PackedUnderWine, BrivaneFlashSendsTheNewImage) {
    ASSERT_TRUE(Ready()) << "the release was not packed";
    // The text ends before the digest, so the digest's value is not compared here; the blocks the
    // device receives are the proof of content.
    EXPECT_TRUE(Contains(Said(), "RV270-4K_V1.08, 700 blocks, SHA-256 ")) << Said();
    const std::string readme = ReadFile(Packed("README.txt"));
    EXPECT_TRUE(Contains(readme, "RV270-4K_V1.08, 700 blocks, SHA-256 ")) << readme;
    EXPECT_TRUE(Contains(readme, "\r\n")) << "Windows line ends";
    EXPECT_TRUE(fs::exists(Packed("LICENSE.txt")));

    ChildProgram version({BRIVANE_WINE_RUN, Packed("brivane-flash.exe").string(), "--version"});
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_TRUE(Contains(version.out, "firmware RV270-4K_V1.08, 700 blocks, sha256 ")) << version.out;

    // Declared before the child program, so it is destroyed after it and the line outlives the
    // program using it.
    DeviceSimulator device;
    ASSERT_NO_FATAL_FAILURE(OnCom7(device));
    ChildProgram flash({BRIVANE_WINE_RUN, Packed("brivane-flash.exe").string(), "--port", "COM7"}, -1,
                       {"LD_PRELOAD=" BRIVANE_MODEM_LINES});
    // The program's end is awaited before the blocks are read, so the comparison sees the finished
    // update.
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    ExpectNewImage(device);
}

// brivane-pack.exe as a maker runs it, from inside the release, on the new image.
struct PackRun {
    int exit;
    std::string said;
};

// What stands at an archive's names is never written through (CREATE_NEW
// opens nothing that is there), a write that fails says why, and a packed zip
// packed again gets its README.txt anew.
TEST_F(PackedUnderWine, WhatStandsInTheWayIsRefusedAndAPackedZipPacksAgain) {
    ASSERT_TRUE(Ready()) << "the release was not packed";
    const fs::path maker = Work() / "maker";
    const std::string zip = "brivane-RV270-4K_V1.08-windows-x64.zip";
    // args goes into the shell command unquoted and is split at spaces: "--out ../left" arrives as
    // two arguments. Its paths count from the release folder, so ../left is maker/left.
    const auto pack = [&](const std::string& args) {
        ChildProgram run({"/bin/sh", "-c",
                          "cd '" + (maker / "brivane-windows-x64").string() +
                              "' && exec '" BRIVANE_WINE_RUN "' brivane-pack.exe ../new.bin " + args});
        const int exit = run.Wait(120s);
        // Both streams are joined, so a case need not know which of them carries its message.
        return PackRun{exit, run.out + run.err};
    };
    struct Case {
        const char* name;
        std::string out;                            // --out, under the maker's folder
        // Called with the full path of the output folder, which does not exist yet; each case
        // creates what it needs.
        std::function<void(const fs::path&)> make;  // what is there before
        int exit;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a folder at the temporary name", "in-the-way",
         [&](const fs::path& out) { fs::create_directories(out / (zip + ".partial") / "inside"); }, 3,
         zip + ".partial is in the way: it is a directory"},
        {"a folder at the final name", "folder", [&](const fs::path& out) { fs::create_directories(out / zip); }, 3,
         zip + ": it is a directory"},
        {"a file left at the temporary name", "left",
         [&](const fs::path& out) {
             fs::create_directories(out);
             // The unnamed stream closes at the end of this statement, so the text is in the file
             // before the packer starts.
             std::ofstream(out / (zip + ".partial")) << "half an archive";
         },
         0, "wrote ../left"},
        {"--out onto a file", "a-file", [](const fs::path& out) { std::ofstream(out) << "not a folder"; }, 3,
         "brivane-pack: cannot write into the folder ../a-file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = maker / c.out;
        c.make(out);
        const PackRun run = pack("--out ../" + c.out);
        EXPECT_EQ(run.exit, c.exit) << run.said;
        EXPECT_TRUE(Contains(run.said, c.said)) << run.said;
        if (c.exit == 0) {
            // Success means that the archive stands at its final name and the leftover temporary
            // file is gone.
            EXPECT_TRUE(fs::is_regular_file(out / zip));
            EXPECT_FALSE(fs::exists(out / (zip + ".partial")));
        } else {
            // At least two characters must follow the matched text, so a message that stops there
            // with a bare line feed fails. If the text is missing altogether, the check above has
            // already failed the case.
            EXPECT_GT(run.said.size(), run.said.find(c.said) + c.said.size() + 1) << "no reason: " << run.said;
        }
    }
    // The packed zip as the base for the next pack: its README.txt anew, the packer's lines once.
    const PackRun again = pack("--base ../out/" + zip + " --out ../again");
    ASSERT_EQ(again.exit, 0) << again.said;
    fs::create_directories(maker / "again" / "unpacked");
    ASSERT_EQ(Shell("cd '" + (maker / "again" / "unpacked").string() + "' && cmake -E tar xf ../" + zip), 0);
    const std::string readme =
        ReadFile(maker / "again" / "unpacked" / "brivane-RV270-4K_V1.08-windows-x64" / "README.txt");
    std::size_t packedBy = 0;
    // Each search starts one character past the last hit. With one match the second search gives
    // npos and the count stays 1; packer's lines carried over from the base would make it 2.
    for (auto at = readme.find("Packed by brivane-pack"); at != std::string::npos;
         at = readme.find("Packed by brivane-pack", at + 1))
        ++packedBy;
    EXPECT_EQ(packedBy, 1u) << readme;
    EXPECT_TRUE(Contains(readme, "Brivane for Windows")) << readme;
}

TEST_F(PackedUnderWine, BrivaneExeSendsTheNewImageAfterAClick) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: scripts/test-windows starts Xvfb";
    ASSERT_TRUE(Ready()) << "the release was not packed";
    DeviceSimulator device;
    ASSERT_NO_FATAL_FAILURE(OnCom7(device));
    ChildProgram window({BRIVANE_WINE_RUN, Packed("brivane.exe").string(), "--port", "COM7"}, -1,
                        {"LD_PRELOAD=" BRIVANE_MODEM_LINES});
    // The caption names the packed image's title.
    const std::string id = WaitForWindow("Обновление ПО RV270-4K_V1.08", 60s);
    ASSERT_FALSE(id.empty()) << "no window with the new title appeared";
    // The point is the middle of Start: the button is 65 x 21 at 18,10 below a 19-pixel menu bar,
    // so x is 18 + 32 = 50 and y is 19 + 10 + 10 = 39, rounded to 40.
    Output("xdotool mousemove --window " + id + " 50 40 click 1");
    // The window stays open after an update, so the test waits on the device's count and not on
    // the program's end.
    ASSERT_TRUE(device.WaitForBlocks(700, 120s)) << device.ReceivedBlocks().size() << " blocks";
    ExpectNewImage(device);
    // The key goes to whichever window has the focus, which the click above gave to this one.
    Output("xdotool key alt+F4");
    EXPECT_EQ(window.Wait(30s), 0);
}

}  // namespace

namespace {

// Windows' own CNG checks what was signed: in two steps with brivane-pack.exe
// (the signature made by the openssl CLI, as a key kept elsewhere would make
// it), and from a PEM key by the Linux packer; the unsigned release is refused
// by the same trusted folder before a port opens.
TEST_F(PackedUnderWine, SignedPackagesAreCheckedByCngAndTheUnsignedOneIsRefused) {
    ASSERT_TRUE(Ready()) << "the release was not packed";
    const fs::path maker = Work() / "maker", trusted = Work() / "trusted";
    const fs::path release = maker / "brivane-windows-x64";
    fs::create_directories(trusted);
    // Wine shows the root of the file system as drive Z:, so /tmp/a becomes Z:/tmp/a.
    const auto z = [](const fs::path& path) { return "Z:" + path.string(); };
    // Only the public half goes into the trusted folder; key.pem stays with the maker.
    ASSERT_EQ(Shell("cd '" + maker.string() +
                    "' && openssl ecparam -name prime256v1 -genkey -noout -out key.pem && openssl ec -in key.pem "
                    "-pubout -out pub.pem && cp pub.pem '" +
                    (trusted / "maker.pem").string() + "'"),
              0);
    const auto packExe = [&](const std::string& arguments) {
        ChildProgram pack(
            {"/bin/sh", "-c",
             "cd '" + release.string() + "' && exec '" BRIVANE_WINE_RUN "' brivane-pack.exe " + arguments});
        const int code = pack.Wait();
        return std::make_pair(code, pack.out + pack.err);
    };
    // The first step only writes the manifest to be signed; the packer gets the public key and
    // never sees key.pem.
    auto step = packExe("../new.bin --release V1.08 --signer ../pub.pem --manifest-out ../release.json");
    ASSERT_EQ(step.first, 0) << step.second;
    // The signature covers the exact bytes of release.json, so the file must reach the next step
    // unchanged.
    ASSERT_EQ(Shell("cd '" + maker.string() + "' && openssl dgst -sha256 -sign key.pem -out release.sig release.json"),
              0);
    step = packExe("../new.bin --manifest ../release.json --signature ../release.sig --signer ../pub.pem --out ../two");
    ASSERT_EQ(step.first, 0) << step.second;
    // This packer runs with no cd, so its paths are given in full. Its release is V1.09, to tell
    // its package from the two-step one.
    ChildProgram pemPack({BRIVANE_PACK_PATH, (maker / "new.bin").string(), "--key", (maker / "key.pem").string(),
                          "--release", "V1.09", "--base", BRIVANE_WINDOWS_ZIP, "--out", (maker / "pem").string()});
    ASSERT_EQ(pemPack.Wait(), 0) << pemPack.out << pemPack.err;

    // The name follows the image's title, not the release, so both archives are called the same
    // and need separate folders.
    const std::string zip = "brivane-RV270-4K_V1.08-windows-x64.zip";
    // Inside the loop, release is the expected release text and hides the folder of that name
    // above.
    for (const auto& [folder, release] : {std::pair{"two", "V1.08"}, std::pair{"pem", "V1.09"}}) {
        SCOPED_TRACE(folder);
        const fs::path unpacked = maker / folder;
        ASSERT_EQ(Shell("cd '" + unpacked.string() + "' && cmake -E tar xf " + zip), 0);
        const fs::path flash = unpacked / "brivane-RV270-4K_V1.08-windows-x64" / "brivane-flash.exe";
        ChildProgram version({BRIVANE_WINE_RUN, flash.string(), "--version", "--trusted-keys", z(trusted)});
        EXPECT_EQ(version.Wait(), 0);
        EXPECT_TRUE(Contains(version.out, std::string(", release ") + release + ", checked")) << version.out;
    }
    // This is the package from the suite's setup, which was made without a key or signature.
    ChildProgram refused({BRIVANE_WINE_RUN, Packed("brivane-flash.exe").string(), "--port", "COM7", "--trusted-keys",
                          z(trusted), "--log", z(Work() / "refused.jsonl")});
    EXPECT_EQ(refused.Wait(), 2) << refused.out << refused.err;
    EXPECT_TRUE(Contains(refused.err, "the image is unsigned")) << refused.err;
    // No log file may exist: the refusal has to come before the program starts one.
    EXPECT_FALSE(fs::exists(Work() / "refused.jsonl"));
}

}  // namespace

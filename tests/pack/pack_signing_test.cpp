// brivane-pack signing: from a PEM key, in two steps with the openssl CLI as
// the key kept elsewhere, and what it refuses before writing anything.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "child_program.h"
#include "device_simulator.h"
#include "image_release.h"
#include "image_slot.h"
#include "slot_fill.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test has a scratch folder: base holds the programs to pack, trusted the public keys, and
// out is where the packer writes. The image's title FW_S is part of the archive's name, so
// PackedRelease and PackedFlash find an archive only while a test keeps that title.
class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before use as well as after: copy_file throws when its target exists, so files
        // left by a run that never reached TearDown would stop this one.
        fs::remove_all(work);
        fs::create_directories(work / "base");
        fs::create_directories(work / "trusted");
        // Set outright, so that the umask of whoever runs the tests does not decide the folder's
        // modes.
        fs::permissions(work / "trusted", fs::perms(0755));
        fs::copy_file(BRIVANE_WINDOW_PATH, work / "base" / "brivane");
        fs::copy_file(BRIVANE_FLASH_PATH, work / "base" / "brivane-flash");
        image = (work / "new.bin").string();
        EXPECT_EQ(Run({BRIVANE_MKIMAGE_PATH, image, "--blocks", "40", "--title", "FW_S", "--seed", "3"}), 0);
    }
    void TearDown() override { fs::remove_all(work); }

    // Runs a command to its end and returns its exit code. What out held is replaced by all of
    // stdout followed by all of stderr, so a search or a line count covers both, but the order
    // between the two streams is not kept.
    static int Run(std::vector<std::string> command, std::string* out = nullptr,
                   const std::vector<std::string>& environment = {}) {
        ChildProgram program(command, -1, environment);
        const int code = program.Wait();
        if (out) *out = program.out + program.err;
        return code;
    }
    std::string Path(const std::string& name) const { return (work / name).string(); }
    // A key pair made by brivane-pack, its public half trusted.
    void NewKey(const std::string& name, bool trusted = true, const std::vector<std::string>& environment = {},
                const std::vector<std::string>& more = {}) {
        std::vector<std::string> command = {BRIVANE_PACK_PATH, "--new-key", Path(name)};
        command.insert(command.end(), more.begin(), more.end());
        std::string said;
        ASSERT_EQ(Run(command, &said, environment), 0) << said;
        EXPECT_FALSE(Contains(said, "PRIVATE")) << said;
        if (!trusted) return;
        // Only the public half is copied. With trusted false the pair exists but the folder does
        // not know it, which is how a test gets a foreign signer.
        fs::copy_file(Path(name + ".pub.pem"), work / "trusted" / (name + ".pem"));
    }
    // The packed brivane-flash's slot, judged against the trusted folder.
    ImageRelease PackedRelease() {
        std::string said;
        const fs::path archive = work / "out" / "brivane-FW_S-linux-x64.tar.gz";
        EXPECT_EQ(Run({"/bin/tar", "-xzf", archive.string(), "-C", Path("out")}, &said), 0) << said;
        std::ifstream file(work / "out" / "brivane-FW_S-linux-x64" / "brivane-flash", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        SlotSearch search;
        search.Take(bytes);
        // The empty image asks only where the slot is; nothing is filled. The version given has to
        // be that of the packed programs, as another release is refused.
        const auto place = search.Finish({}, "1.0", "packed");
        EXPECT_TRUE(place.Ok()) << place.Reason();
        if (!place) return {};
        // The span runs from the slot's first byte through the end of its trailer. With a slot at
        // 100 and a trailer at 300 it is 200 + kSlotTrailerSize bytes long.
        const auto slot = std::span(bytes).subspan(place->slotAt, place->trailerAt + kSlotTrailerSize - place->slotAt);
        return CheckImageRelease(slot, ReadTrustedKeys(Path("trusted")));
    }
    // The packed brivane-flash, whole, and where its slot is.
    struct Packed {
        std::vector<std::uint8_t> bytes;
        // Both stay 0 when no slot is found, which the later check for slotAt > 0 catches before
        // any offset is used.
        std::size_t slotAt = 0, trailerAt = 0;
    };
    Packed PackedFlash() {
        std::string said;
        const fs::path archive = work / "out" / "brivane-FW_S-linux-x64.tar.gz";
        EXPECT_EQ(Run({"/bin/tar", "-xzf", archive.string(), "-C", Path("out")}, &said), 0) << said;
        std::ifstream file(work / "out" / "brivane-FW_S-linux-x64" / "brivane-flash", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        Packed packed{{text.begin(), text.end()}};
        SlotSearch search;
        search.Take(packed.bytes);
        const auto place = search.Finish({}, "1.0", "packed");
        EXPECT_TRUE(place.Ok()) << place.Reason();
        if (place) packed.slotAt = place->slotAt, packed.trailerAt = place->trailerAt;
        // The bytes are in memory by now. With the folder gone, the next pack in the same test
        // cannot be judged by files this one left.
        fs::remove_all(work / "out");
        return packed;
    }
    // Only builds the command; Run starts it. All output goes to the one folder out, so a test can
    // show that nothing was written by checking that out does not exist.
    std::vector<std::string> Pack(std::vector<std::string> more) {
        std::vector<std::string> command = {BRIVANE_PACK_PATH, image, "--base", Path("base"), "--out", Path("out")};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }

    fs::path work = Scratch("signing");
    std::string image;
};

TEST_F(Signing, APemKeySignsAndTheStationChecksIt) {
    NewKey("maker");
    struct stat status {};
    ASSERT_EQ(::stat(Path("maker.key.pem").c_str(), &status), 0);
    // The private key is readable and writable by its owner and nobody else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::string said;
    ASSERT_EQ(Run(Pack({"--key", Path("maker.key.pem"), "--release", "V1.08"}), &said), 0) << said;
    EXPECT_TRUE(Contains(said, "release V1.08")) << said;
    const auto release = PackedRelease();
    EXPECT_EQ(release.verdict, TrustVerdict::Checked) << release.reason;
    EXPECT_EQ(release.release, "V1.08");
}

// The record names the release and the key that a trusted key checked; a
// station with no trusted keys names neither, the manifest's claim unproved.
TEST_F(Signing, ARecordNamesTheReleaseAndSignerOnlyWhenChecked) {
    NewKey("maker");
    std::string said;
    ASSERT_EQ(Run(Pack({"--key", Path("maker.key.pem"), "--release", "V1.08"}), &said), 0) << said;
    const ImageRelease checked = PackedRelease();
    ASSERT_EQ(checked.verdict, TrustVerdict::Checked) << checked.reason;
    // PackedRelease leaves the unpacked folder in place, and this path relies on it: the same
    // signed program runs once with each key folder.
    const std::string flash = (work / "out" / "brivane-FW_S-linux-x64" / "brivane-flash").string();
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted keys" : "no trusted keys");
        DeviceSimulator device;
        ASSERT_TRUE(device.Start()) << device.Error();
        const std::string log = Path(trusted ? "checked.jsonl" : "unchecked.jsonl");
        // The folder named none is not made in this test, so a path that does not exist counts as
        // having no trusted keys, and the update still ends with 0.
        ASSERT_EQ(Run({flash, "--port", device.PortPath(), "--log", log, "--trusted-keys",
                       Path(trusted ? "trusted" : "none")},
                      &said),
                  0)
            << said;
        std::ifstream file(log);
        std::string line;
        ASSERT_TRUE(std::getline(file, line));
        const auto record = nlohmann::json::parse(line);
        // A default json is null: without a check by a trusted key the field must be null, not an
        // empty text and not the release the manifest claims.
        EXPECT_EQ(record["release"], trusted ? nlohmann::json("V1.08") : nlohmann::json());
        EXPECT_EQ(record["signer"], trusted ? nlohmann::json(checked.signer) : nlohmann::json());
    }
}

TEST_F(Signing, AnEncryptedKeyTakesItsPassphraseFromTheVariableNamed) {
    // The command line carries just the variable's name; the passphrase itself goes through the
    // child's environment. It holds a space, so it has to be taken whole.
    NewKey("locked", true, {"BRIVANE_TEST_PASS=s3cret phrase"}, {"--key-pass-env", "BRIVANE_TEST_PASS"});
    std::ifstream file(Path("locked.key.pem"));
    const std::string pem((std::istreambuf_iterator<char>(file)), {});
    EXPECT_TRUE(Contains(pem, "ENCRYPTED"));
    std::string said;
    EXPECT_EQ(Run(Pack({"--key", Path("locked.key.pem"), "--release", "V2", "--key-pass-env", "BRIVANE_TEST_PASS"}),
                  &said, {"BRIVANE_TEST_PASS=n0t-it"}),
              2);
    // Even a wrong passphrase is not repeated in the message, as it may be close to the right one.
    EXPECT_FALSE(Contains(said, "n0t-it")) << said;
    EXPECT_FALSE(fs::exists(work / "out"));
    ASSERT_EQ(Run(Pack({"--key", Path("locked.key.pem"), "--release", "V2", "--key-pass-env", "BRIVANE_TEST_PASS"}),
                  &said, {"BRIVANE_TEST_PASS=s3cret phrase"}),
              0)
        << said;
    EXPECT_FALSE(Contains(said, "s3cret")) << said;
    EXPECT_EQ(PackedRelease().verdict, TrustVerdict::Checked);
}

// The second step takes the DER signature openssl writes, as it is.
TEST_F(Signing, TwoStepsWithTheOpenSslCliSignAndTheStationChecksIt) {
    // The packer is given only the public half of this key below; the private half is used by the
    // openssl command alone.
    NewKey("hsm");
    const std::string manifest = Path("release.json");
    std::string said;
    ASSERT_EQ(Run(Pack({"--release", "V1.09", "--signer", Path("hsm.pub.pem"), "--manifest-out", manifest}), &said), 0)
        << said;
    // The first step writes the manifest and its digest, but no archive: there is no signature to
    // put in one yet.
    EXPECT_FALSE(fs::exists(work / "out"));
    std::string digest;
    ASSERT_EQ(Run({"/usr/bin/sha256sum", manifest}, &digest), 0);
    std::ifstream sums(manifest + ".sha256");
    std::string written;
    std::getline(sums, written);
    // sha256sum prints the digest as 64 hex digits, then the file's name. The packer's first line
    // must be those digits and nothing more.
    EXPECT_EQ(written, digest.substr(0, 64));
    ASSERT_EQ(
        Run({"/usr/bin/openssl", "dgst", "-sha256", "-sign", Path("hsm.key.pem"), "-out", Path("sig.der"), manifest},
            &said),
        0)
        << said;
    // Another release's manifest and signature: refused before anything is written.
    NewKey("other", false);
    ASSERT_EQ(Run({"/usr/bin/openssl", "dgst", "-sha256", "-sign", Path("other.key.pem"), "-out", Path("other.der"),
                   manifest},
                  &said),
              0);
    // Builds the second step's command. The signature and the public key vary separately, so that
    // each of the two refusals below can be reached alone.
    const auto second = [&](const std::string& signature, const std::string& signer) {
        return Pack({"--manifest", manifest, "--signature", signature, "--signer", signer});
    };
    // Here the public key is the one the manifest names, but the signature was made by the other
    // key.
    EXPECT_EQ(Run(second(Path("other.der"), Path("hsm.pub.pem")), &said), 2);
    EXPECT_TRUE(Contains(said, "is not key")) << said;
    // Now signature and public key belong together, and the refusal has to come from the manifest,
    // which names the first key.
    EXPECT_EQ(Run(second(Path("other.der"), Path("other.pub.pem")), &said), 2);
    EXPECT_TRUE(Contains(said, "names key")) << said;
    EXPECT_FALSE(fs::exists(work / "out"));
    ASSERT_EQ(Run(second(Path("sig.der"), Path("hsm.pub.pem")), &said), 0) << said;
    const auto release = PackedRelease();
    EXPECT_EQ(release.verdict, TrustVerdict::Checked) << release.reason;
    EXPECT_EQ(release.release, "V1.09");
}

// Padded with zeros to the slot's size as the delivered image is, with 4095 blocks the most.
TEST_F(Signing, APaddedImageOfTheMostBlocksSignsAndPacks) {
    ASSERT_EQ(Run({BRIVANE_MKIMAGE_PATH, image, "--blocks", "4095", "--title", "FW_S"}), 0);
    // A block takes 68 bytes after the 32-byte header, so 4095 blocks need 278492 bytes. Growing
    // the file to the slot's 327680 adds 49188 zeros, leaving no room to spare in the slot.
    fs::resize_file(image, kSlotCapacity);
    NewKey("maker");
    std::string said;
    ASSERT_EQ(Run(Pack({"--key", Path("maker.key.pem"), "--release", "V4095"}), &said), 0) << said;
    EXPECT_EQ(PackedRelease().verdict, TrustVerdict::Checked);
}

// A packed brivane-flash with its slot changed: each fault refused before a
// port opens (exit 2, not 3), naming why and the key; without trusted keys
// each runs on (the missing port gives 3) and is named as it is.
TEST_F(Signing, APackedFlashRefusesEachFaultBeforeAPortOpens) {
    NewKey("maker");
    NewKey("stranger", false);
    std::string said;
    ASSERT_EQ(Run(Pack({"--key", Path("maker.key.pem"), "--release", "V1.08"}), &said), 0) << said;
    const auto good = PackedFlash();
    ASSERT_EQ(Run(Pack({"--key", Path("maker.key.pem"), "--release", "V1.07"}), &said), 0) << said;
    const auto older = PackedFlash();
    ASSERT_EQ(Run(Pack({"--key", Path("stranger.key.pem"), "--release", "V1.08"}), &said), 0) << said;
    const auto foreign = PackedFlash();
    ASSERT_EQ(Run(Pack({}), &said), 0) << said;
    const auto unsigned_ = PackedFlash();
    // The offsets taken from good are used on older too, so both must have the slot at the same
    // place.
    ASSERT_TRUE(good.slotAt > 0 && older.slotAt == good.slotAt);

    // The seal ends where the slot's trailer begins: manifest, then the 64-byte signature, then
    // the footer. So signature - 30 lands in the manifest, signature + 10 in the signature and
    // footer + 9 in the footer.
    const std::size_t footer = good.trailerAt - kSealFooterSize, signature = footer - 64;
    // Returns a copy with one byte changed and leaves good as it was for the next case. The value
    // must not be 0, since XOR with 0 changes nothing.
    const auto changed = [&](std::size_t at, std::uint8_t by) {
        auto bytes = good.bytes;
        bytes[at] ^= by;
        return bytes;
    };
    auto swapped = good.bytes;  // V1.07's signature under V1.08's manifest
    std::copy_n(older.bytes.begin() + static_cast<std::ptrdiff_t>(signature), 64,
                swapped.begin() + static_cast<std::ptrdiff_t>(signature));
    // refusal is what a run with trusted keys must say, named what --version says without them.
    // Cases whose manifest is untouched still name release V1.08 there; a cut seal is named
    // unsigned, like an image that never had one.
    const struct {
        const char* name;
        std::vector<std::uint8_t> program;
        std::string refusal, named;
    } cases[] = {
        {"unsigned", unsigned_.bytes, "the image is unsigned", "unsigned"},
        {"a foreign key", foreign.bytes, "which is not trusted here", "no trusted keys here, not checked"},
        {"a byte of the image", changed(good.slotAt + 100, 1), "is not the one key", "release V1.08, no trusted"},
        {"a byte of the manifest", changed(signature - 30, 1), "does not verify", "no trusted keys here"},
        {"a byte of the signature", changed(signature + 10, 1), "does not verify", "release V1.08, no trusted"},
        {"another release's signature", swapped, "does not verify", "release V1.08, no trusted"},
        {"a cut seal", changed(footer + 9, 0x40), "do not fit its slot", "unsigned"},
    };
    fs::create_directories(work / "none");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = work / "variant";
        fs::remove(program);
        std::ofstream(program, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.program.data()), static_cast<std::streamsize>(c.program.size()));
        // The stream creates the file without execute permission, and each case writes a new file,
        // so the mode is set every time.
        fs::permissions(program, fs::perms(0755));
        const std::vector<std::string> run = {program.string(), "--port", Path("no-such-port"), "--log",
                                              Path("updates.jsonl")};
        auto with = run;
        with.insert(with.end(), {"--trusted-keys", Path("trusted")});
        EXPECT_EQ(Run(with, &said), 2);
        EXPECT_TRUE(Contains(said, c.refusal)) << said;
        EXPECT_FALSE(Contains(said, "no-such-port")) << said;
        // A refusal is exactly one line, over stdout and stderr together.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        auto without = run;
        without.insert(without.end(), {"--trusted-keys", Path("none")});
        EXPECT_EQ(Run(without, &said), 3) << said;
        EXPECT_EQ(Run({program.string(), "--version", "--trusted-keys", Path("none")}, &said), 0);
        EXPECT_TRUE(Contains(said, c.named)) << said;
    }
    // One record for each run without trusted keys, none for a refusal.
    std::ifstream log(work / "updates.jsonl");
    // All cases append to the same log. Seven cases make seven lines; a refusal that wrote a
    // record would make it more.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(log), {}, '\n'), static_cast<long>(std::size(cases)));
}

TEST_F(Signing, OptionsThatDoNotGoTogetherAreRefused) {
    // None of the files named here exist, and the answer must still point to --help: the options
    // are judged before any file is opened. A release may not hold a quote or be 65 characters
    // long.
    const std::vector<std::vector<std::string>> refused = {
        {"--key", "k.pem"},
        {"--key", "k.pem", "--release", "V1\"2"},
        {"--key", "k.pem", "--release", std::string(65, 'v')},
        {"--release", "V1"},
        {"--key", "k.pem", "--release", "V1", "--manifest", "m", "--signature", "s", "--signer", "p"},
        {"--manifest", "m", "--signer", "p"},
        {"--manifest-out", "m", "--release", "V1"},
        {"--new-key", "n", "--key", "k.pem"},
    };
    for (const auto& options : refused) {
        std::string said;
        EXPECT_EQ(Run(Pack(options), &said), 2) << options[0] << " " << options[1];
        EXPECT_TRUE(Contains(said, "see --help")) << said;
    }
    EXPECT_FALSE(fs::exists(work / "out"));
}

}  // namespace

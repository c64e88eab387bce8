// brivane-flash, the real program, against simulated devices on pseudo-terminals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "child_program.h"
#include "chromium.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "flash_report.h"
#include "free_port.h"
#include "http_client.h"
#include "next_device.h"
#include "port_listing.h"
#include "protocol.h"
#include "scripted_server.h"
#include "ser2net.h"
#include "telnet_codec.h"

using namespace std::chrono_literals;

namespace {

// brivane-flash with these arguments.
class Flash : public ChildProgram {
public:
    // Command runs before the base class is constructed, which works because it is static and
    // touches no member. Left at -1, stdoutFd keeps the output readable through out and
    // OutSoFar(); a test that passes a descriptor of its own reads the other end itself.
    explicit Flash(const std::vector<std::string>& args, int stdoutFd = -1) : ChildProgram(Command(args), stdoutFd) {}

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        // The program's path goes first and the arguments follow in the caller's order, so
        // {"--port", p} becomes three elements: the path, --port and p.
        std::vector<std::string> command{BRIVANE_FLASH_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};

// A simulated device that is already running when its constructor returns, so a test can hand
// Port() to the program on the very next line. A start that fails is recorded with EXPECT, because
// an ASSERT returns from its function and cannot be used in a constructor; the test goes on and is
// marked failed.
struct Device {
    DeviceSimulator sim;
    explicit Device(DeviceOptions options = {}) : sim(std::move(options)) { EXPECT_TRUE(sim.Start()) << sim.Error(); }
    const std::string& Port() const { return sim.PortPath(); }
};

// The built-in image as the tests see it, parsed from the embedded bytes and shared by every check
// that names no other image. It is handed out as const because a change made by one test would be
// seen by those that run after it in the same process.
const FirmwareImage& Delivered() {
    // A local static is initialised on the first call alone, and C++ lets one thread do it while
    // others wait. The lambda returns a unique_ptr, so the image stays in one place on the heap
    // for the rest of the process and the reference returned below remains valid.
    static const auto image = [] {
        auto loaded = std::make_unique<FirmwareImage>();
        LoadFirmwareImage(*loaded, EmbeddedFirmware());
        return loaded;
    }();
    return *image;
}

// Compares what the device accepted with the image, block by block and in order. The count is
// asserted first because the loop indexes image.blocks by the device's count, and a surplus block
// would read beyond the image's own. An ASSERT returns from this helper alone: the calling test
// carries on after a mismatch, though it is marked failed.
void ExpectIntact(const Device& device, const FirmwareImage& image = Delivered()) {
    const auto blocks = device.sim.ReceivedBlocks();
    // iLength counts blocks, not bytes: it is 645 for the built-in image and 3 for an ImageFile
    // made with 3.
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(image.iLength));
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;
}

// An empty part is found in every text, so a check built from a value that came out empty would
// pass whatever the program printed.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Polls what a device has seen until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    // The steady clock does not follow changes of the system time, so setting the clock during a
    // run neither stretches nor cuts the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is asked before the clock is read, so one that already holds returns true
        // even with a limit of 0 s, and one that comes true during the last sleep is still seen.
        // The limit does not interrupt a slow condition; it only stops it from being asked again.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs the program once for each scripted device and checks three independent results: the exit
// code, the lines printed for the port, and the blocks the device kept. A failing case is held to
// the last one too, so what arrived before the end must be the unbroken start of the image.
TEST(Flash, OutcomesAndTheirExitCodes) {
    struct Case {
        const char* name;
        // Applied to default options before the Device is constructed, because the simulator takes
        // its script at construction.
        std::function<void(DeviceOptions&)> setUp;
        int exitCode;
        std::vector<std::string> lines;  // each preceded by the port's name
        std::size_t blocksIntact;
    };
    const std::vector<Case> cases = {
        {"success", [](DeviceOptions&) {}, 0, {"update complete: 645 blocks, 0 resent"}, 645},
        {"a resend",
         [](DeviceOptions& o) { o.replies[100] = {REPLY_CRC_ERROR}; },
         0,
         {"Ошибка CRC при передачи блока N:100", "update complete: 645 blocks, 1 resent"},
         645},
        {"the fourth error",
         [](DeviceOptions& o) {
             // Blocks are numbered from 0. Block 5 is refused three times and then accepted, as
             // its list of replies has run out, and block 9 gets a write error. Blocks 0 to 8 were
             // accepted by then, which makes the 9 of 645 in the expected line.
             o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR};
             o.replies[9] = {REPLY_WRITE_ERROR};
         },
         4,
         {"Ошибка записи блока N:9", "update ended by device errors after 9 of 645 blocks"},
         9},
        {"silence",
         [](DeviceOptions& o) { o.silentFrom = 20; },
         5,
         {"Oшибка тайм-аута", "update ended: no reply within 1 s, after 20 of 645 blocks"},
         20},
        {"unplugged",
         [](DeviceOptions& o) { o.hangUpAt = 30; },
         5,
         {"update ended: no reply within 1 s, after 30 of 645 blocks"},
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOptions options;
        c.setUp(options);
        Device device(options);
        Flash flash({"--port", device.Port()});
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.err;
        EXPECT_TRUE(Contains(flash.out, "Firmware RV270-4K_V1.07: 645 blocks (built in)")) << flash.out;
        for (const auto& line : c.lines) EXPECT_TRUE(Contains(flash.out, device.Port() + ": " + line)) << flash.out;
        const auto blocks = device.sim.ReceivedBlocks();
        // The count comes from the script: silentFrom = 20 leaves blocks 0 to 19 accepted, which
        // is 20, and hangUpAt = 30 leaves 30. It is asserted before the loop because the loop
        // reads the image at the same indexes.
        ASSERT_EQ(blocks.size(), c.blocksIntact);
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], Delivered().blocks[i]) << "block " << i;
    }
}

// An image has to be refused on its own evidence, before the port sees a byte. Each case expects
// exit code 2 and a single line on standard error, then asks the device whether it heard a
// request.
TEST(Flash, BadImagesAreRefusedBeforeAnyByteIsSent) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty name: no file at all
        std::string message;
    };
    // Makes a file of 0x5A bytes with the block count in the first two, low byte first: 645 is
    // 0x0285, stored as 0x85 0x02. Count and size are separate so that a header can promise more
    // than the file holds. The size must be at least 2 for those two bytes to exist.
    auto image = [](unsigned count, std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0x5A);
        bytes[0] = static_cast<std::uint8_t>(count & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(count >> 8);
        return bytes;
    };
    // The truncated case's 43892 bytes are the 32-byte header plus 645 blocks of 68 bytes. The
    // files for 4096 and 0 blocks get the size that ImageSizeFor gives for their count, so the
    // count itself is the reason for the refusal and not a short file.
    const std::vector<Case> cases = {
        {"missing", {}, "cannot read"},
        {"header only in part", image(1, 10), "is not a firmware image: 10 bytes, shorter than its 32-byte header"},
        {"truncated", image(645, 30'000), "is truncated: its 645 blocks need 43892 bytes, it has 30000"},
        {"4096 blocks", image(4096, ImageSizeFor(4096)), "holds 4096 blocks; at most 4095 are allowed"},
        {"0 blocks", image(0, ImageSizeFor(0)), "holds 0 blocks; at least 1 is needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Scratch(std::string("image-") + c.name);
        // No bytes means that no file is written, so the first case hands the program a path with
        // nothing behind it.
        if (!c.bytes.empty()) {
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before the program is started on it.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        Device device;
        Flash flash({"--port", device.Port(), "--image", file.string()});
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, c.message)) << flash.err;
        EXPECT_EQ(std::count(flash.err.begin(), flash.err.end(), '\n'), 1) << "one clear line";
        // This wait has to come before the count below: while bytes still lie unread in the
        // pseudo-terminal, a count of zero would prove nothing.
        ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));  // everything the program wrote
        EXPECT_EQ(device.sim.RequestsHeard(), 0);
        fs::remove(file);
    }
}

// An image file of a few blocks, and the image it holds.
struct ImageFile {
    fs::path file = Scratch("image.bin");
    FirmwareImage image{};
    // Writes a well-formed image file and parses the same bytes into image, so a test can compare
    // a device's blocks with the file's without reading it back. The count takes two bytes, low
    // byte first: 40 is stored as 0x28 0x00.
    explicit ImageFile(int blocks) {
        std::vector<std::uint8_t> bytes(ImageSizeFor(blocks), 0);
        bytes[0] = static_cast<std::uint8_t>(blocks & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(blocks >> 8);
        // The title follows the two count bytes. It is copied without a terminator; the zeros the
        // vector was filled with end it.
        std::copy_n("FILE-DEV", 8, bytes.begin() + 2);
        // Fills everything after the 32-byte header with a pattern that repeats every 256 bytes.
        // Block k starts at 32 + 68k, and 68k is first a multiple of 256 at k = 64, so the first
        // 64 blocks all differ. In an image of 40 blocks, a block that is swapped or sent twice in
        // place of another is therefore noticed.
        for (std::size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
        // Parsing here checks the test's own file. If the layout rules change, the failure shows
        // up at this line and not as a puzzling refusal by the program later on.
        EXPECT_EQ(ParseFirmwareImage(bytes, image), ParseResult::Accepted);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile() { fs::remove(file); }
};

// Covers --image and --quiet together: the blocks must be the file's, not the built-in image's,
// and the output must be the one line that tells the outcome.
TEST(Flash, SendsAnImageFile) {
    const ImageFile small(3);
    const fs::path& file = small.file;
    const FirmwareImage* image = &small.image;

    Device device;
    Flash flash({"--port", device.Port(), "--image", file.string(), "--quiet"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    ExpectIntact(device, *image);
    // rfind with a start of 0 can match at position 0 alone, which makes it a test for a prefix.
    // The output has to begin with the outcome, so the line naming the firmware must be absent
    // here.
    EXPECT_EQ(flash.out.rfind(device.Port() + ": update complete: 3 blocks, 0 resent, ", 0), 0u) << flash.out;
    EXPECT_EQ(std::count(flash.out.begin(), flash.out.end(), '\n'), 1) << "quiet: the outcome alone";
}

// The expected codes follow the shell's custom of 128 plus the signal's number: 2 for SIGINT gives
// 130, 15 for SIGTERM gives 143 and 1 for SIGHUP gives 129.
TEST(Flash, SignalsStopCleanlyAndSendNothingMore) {
    struct Case {
        int signal;
        int exitCode;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal);
        DeviceOptions options;
        // The signal has to land in the middle of an update. Should the update finish first, the
        // check that fewer than 645 blocks were accepted fails, and the run is not mistaken for a
        // clean stop.
        options.paced = true;
        Device device(options);
        Flash flash({"--port", device.Port()});
        ASSERT_TRUE(device.sim.WaitForBlocks(5, 20s));
        flash.Signal(c.signal);
        EXPECT_EQ(flash.Wait(), c.exitCode);
        // The number the program printed is compared with the frames the device received. If it
        // reports 12 accepted, at most 13 frames may have arrived: those 12 and the one under way.
        // A negative result is treated as no number found, and the output is shown.
        const int accepted = AcceptedWhenInterrupted(flash.out);
        ASSERT_GE(accepted, 0) << flash.out;
        // The port is closed; whatever the program wrote has reached the device by now.
        ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
        // At most the frame in flight when the signal came, nothing after it.
        EXPECT_LE(device.sim.FramesReceived(), accepted + 1);
        EXPECT_LT(accepted, 645);
    }
}

// Opening a FIFO to read blocks until a writer comes, and /dev/zero has no end, so a program that
// simply read its image would hang on them; the 10 s limit bounds that. The port named does not
// exist either, yet the code is 2 and not 3: the image's refusal comes before the port's.
TEST(Flash, AFifoOrADeviceAsTheImageIsRefusedAtOnce) {
    const fs::path fifo = Scratch("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = Scratch("folder");
    fs::create_directory(folder);
    for (const std::string& path : {fifo.string(), folder.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Flash flash({"--port", "ttyBRIVANE_MISSING", "--image", path});
        EXPECT_EQ(flash.Wait(10s), 2);
        EXPECT_TRUE(Contains(flash.err, "cannot read " + path + ": not a regular file")) << flash.err;
    }
    fs::remove(fifo);
    fs::remove(folder);
}

// Once the read end is closed, a write to standard output raises SIGPIPE or fails with EPIPE.
// Neither may end the update: the program still has to exit with 0 and the device has to hold the
// whole image.
TEST(Flash, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    Device device;
    int pipe[2];
    // Without O_CLOEXEC the program would inherit the read end as well. The pipe would then keep a
    // reader after the test closes its own, and the writes meant to fail would not.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Flash flash({"--port", device.Port()}, pipe[1]);
    ::close(pipe[1]);
    // Read the first line and go, as `| head -1` does.
    std::string first;
    // Reads one byte at a time so that nothing beyond the first line is taken. The loop also ends
    // at the end of the output, which can be seen because the test has closed its own copy of the
    // write end.
    for (char c = 0; ::read(pipe[0], &c, 1) == 1 && c != '\n';) first += c;
    ::close(pipe[0]);
    EXPECT_EQ(flash.Wait(), 0);
    EXPECT_EQ(first, "Firmware RV270-4K_V1.07: 645 blocks (built in)");
    ExpectIntact(device);
}

// The image's title, its file name and the port's name hold bytes that a terminal would act on or
// that are not UTF-8. The update has to work under these names, and the output has to spell such
// bytes out: the byte 0x1b must appear as the four characters \x1b.
TEST(Flash, NamesThatAreNotUtf8StillNameTheirFileAndPort) {
    auto image = std::make_unique<FirmwareImage>();
    std::vector<std::uint8_t> bytes(ImageSizeFor(2), 0x33);
    bytes[0] = 2;
    bytes[1] = 0;
    // A crafted title: an escape sequence and a bell for whoever prints it raw.
    const std::string title = "A\x1b[2JB\x07";
    // The field is cleared first because the file was filled with 0x33, the digit 3. Without this
    // a row of 3s would follow the short title and be printed as part of it.
    std::fill_n(bytes.begin() + 2, kTitleSize, 0);
    std::copy(title.begin(), title.end(), bytes.begin() + 2);
    ASSERT_EQ(ParseFirmwareImage(bytes, *image), ParseResult::Accepted);
    const fs::path file = Scratch("img\xff.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Device device;
    const fs::path port = Scratch("port\xfe");
    // The link gives the port a name that ends in the byte 0xfe while the device behind it stays
    // the simulator's own pseudo-terminal.
    fs::create_symlink(device.Port(), port);

    Flash flash({"--port", port.string(), "--image", file.string()});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    ExpectIntact(device, *image);
    EXPECT_TRUE(Contains(flash.out, "Firmware A\\x1b[2JB\\x07: 2 blocks")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "port\\xfe: update complete")) << flash.out;
    // Searches for the raw bytes themselves. The escaped spellings checked above consist of
    // printable characters, so they do not match here.
    EXPECT_EQ(flash.out.find_first_of("\x1b\x07\xfe\xff"), std::string::npos) << "nothing raw reaches the terminal";
    fs::remove(file);
    fs::remove(port);
}

// Two ports run side by side: one device stays silent until its line is cut, the other is updated
// as usual. The loss has to be told promptly, decide the exit code, and leave the other update
// whole.
TEST(Flash, APortThatGoesAwayWhileWaitingEndsItsUpdateAtOnce) {
    DeviceOptions off;
    // With an hour's delay the device hears requests but gives no answer within the test, which
    // keeps the program in its wait for as long as the test needs.
    off.powerOnDelay = std::chrono::hours(1);
    Device gone(off), other;
    Flash flash({"--port", gone.Port(), "--port", other.Port()});
    // The line may be cut only once the program has opened the port and is asking. Cut earlier, it
    // could be reported as a port that cannot be opened, which is a different path from a port
    // lost while waiting.
    ASSERT_TRUE(WaitUntil([&] { return gone.sim.RequestsHeard() >= 2; }, 10s)) << "it waits for the device";
    gone.sim.HangUp();
    // At once: told while the other port is still being updated, not by a time-out.
    const std::string told = gone.Port() + ": the port is gone: " + gone.Port();
    EXPECT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), told); }, 2s)) << flash.OutSoFar();
    // The lost port gives the exit code 3 although the other port's update succeeds.
    EXPECT_EQ(flash.Wait(30s), 3);
    EXPECT_TRUE(Contains(flash.out, told)) << flash.out;
    ExpectIntact(other);  // the other port carries on
}

// One device falls silent at block 100, so blocks 0 to 99 are accepted, 100 in all. The exit code
// is that failure's 5 although the two others succeed, and their images must be whole: one port's
// time-out may not disturb the rest.
TEST(Flash, ThreeDevicesAtOnceOneFailing) {
    DeviceOptions failing;
    failing.silentFrom = 100;
    Device first, second(failing), third;
    Flash flash({"--port", first.Port(), "--port", second.Port(), "--port", third.Port()});
    EXPECT_EQ(flash.Wait(), 5) << flash.err;
    ExpectIntact(first);
    ExpectIntact(third);
    EXPECT_EQ(second.sim.ReceivedBlocks().size(), 100u);
    EXPECT_TRUE(Contains(flash.out, "outcome")) << flash.out;
    for (const auto* d : {&first, &third})
        EXPECT_TRUE(Contains(flash.out, d->Port() + ": update complete")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, second.Port() + ": update ended: no reply within 1 s")) << flash.out;
}

// A 40-block image: four updates through a server process of its own take
// a second, not eight, so a loaded machine's stall seldom falls inside one.
TEST(Flash, FourDevicesBehindOneSerialDeviceServer) {
    // Declared before the program and the devices so that it outlives both; its destructor removes
    // the file the program reads.
    const ImageFile image(40);
    Device devices[4] = {Device(RelayedDeviceOptions()), Device(RelayedDeviceOptions()), Device(RelayedDeviceOptions()),
                         Device(RelayedDeviceOptions())};
    Ser2net server(
        {{devices[0].Port(), true}, {devices[1].Port(), true}, {devices[2].Port(), false}, {devices[3].Port(), true}});
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> args{"--image", image.file.string()};
    // Device i is reached through the server's port i, and the program is given the server's names
    // alone. The outcome lines are therefore looked for under those names and not under the
    // devices' own.
    for (std::size_t i = 0; i < 4; ++i) args.insert(args.end(), {"--port", server.Port(i)});
    Flash flash(args);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(server.Port(i));
        ExpectIntact(devices[i], image.image);
        EXPECT_TRUE(Contains(flash.out, server.Port(i) + ": update complete")) << flash.out;
    }
}

// A device that does not answer gives a code of its own, 6, which keeps it apart from a port that
// cannot be opened (3) and from a reply that stops coming during an update (5).
TEST(Flash, NoAnswerWithinTheWait) {
    DeviceOptions options;
    options.powerOnDelay = std::chrono::hours(1);
    Device device(options);
    Flash flash({"--port", device.Port(), "--wait", "1"});
    EXPECT_EQ(flash.Wait(), 6);
    EXPECT_TRUE(Contains(flash.out, "no answer from the device within 1 s")) << flash.out;
    // A lower bound and not an exact number, as the count depends on how busy the machine is. It
    // shows that the request was repeated through the second of waiting and not sent once.
    EXPECT_GE(device.sim.RequestsHeard(), 5);
}

// A stray byte while the device is still off (a glitch as it powers up, other
// traffic on the bus) is shown, and the wait goes on to its own end.
TEST(Flash, NoiseWhileWaitingEndsNothing) {
    DeviceOptions options;
    options.powerOnDelay = std::chrono::hours(1);
    Device device(options);
    Flash flash({"--port", device.Port(), "--wait", "2"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The stray byte may go out only after a first request has been heard. Until then the port may
    // not be open yet, and nothing would show that the program was listening when the byte came.
    while (device.sim.RequestsHeard() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(device.sim.RequestsHeard(), 1);
    device.sim.Inject({0x55});
    // Code 6 together with the message naming 2 s shows that the byte neither ended the wait early
    // nor was taken for a device that is ready.
    EXPECT_EQ(flash.Wait(), 6) << flash.out;
    EXPECT_TRUE(Contains(flash.out, ": Ошибка запроса: 0x55")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "no answer from the device within 2 s")) << flash.out;
    EXPECT_GE(device.sim.RequestsHeard(), 15);
}

// Follows one update through its events, with a single signature error on block 7. The block is
// sent again and accepted, so the update finishes with all 645 blocks, one resend and exit code 0.
TEST(Flash, JsonEvents) {
    DeviceOptions options;
    options.replies[7] = {REPLY_SIGNATURE_ERROR};
    Device device(options);
    Flash flash({"--port", device.Port(), "--json"});
    EXPECT_EQ(flash.Wait(), 0);
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    // The last text stops after the name of the seconds field, because the duration changes from
    // run to run.
    const std::vector<std::string> lines = {
        "{\"event\":\"waiting\"," + port + "}",
        "{\"event\":\"started\"," + port + ",\"blocks\":645}",
        "{\"event\":\"block_error\"," + port + ",\"block\":7,\"text\":\"Ошибка сигнатуры\"}",
        "{\"event\":\"finished\"," + port + ",\"blocks\":645,\"resends\":1,\"seconds\":",
    };
    // The position moves forward from match to match, so the events have to appear in this order,
    // while other lines may stand between them. Searching the whole output each time would accept
    // them in any order.
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = flash.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << flash.out;
    }
}

// Exit codes are part of what scripts rely on, so the help text has to name each of the codes
// listed here, in the same column.
TEST(Flash, HelpFitsEightyColumnsAndNamesEveryExitCode) {
    Flash flash({"--help"});
    EXPECT_EQ(flash.Wait(), 0);
    std::istringstream lines(flash.out);
    // size() counts bytes, which equals columns for ASCII text. A character of several bytes would
    // count more than once, so the check can be too strict but not too lenient.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* code : {"  0    every update succeeded", "  2    bad usage", "  3    a port cannot be opened",
                             "  4    an update ended by device errors", "  5    an update ended by the reply time-out",
                             "  6    no answer within --wait", "  7    every update succeeded, but",
                             "  130  interrupted (Ctrl+C)", "  143  stopped by SIGTERM, 129 by SIGHUP"})
        EXPECT_TRUE(Contains(flash.out, code)) << code;
}

// A table of command lines that must be refused, each with its exit code and part of its message.
// No device is set up: in none of these cases may the program get as far as an update.
TEST(Flash, UsageAndPortRefusals) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--wait", "soon"}, 2, "--wait takes a whole number of seconds"},
        {{"--port"}, 2, "--port needs a port name"},
        {{"--port="}, 2, "--port needs a port name"},
        {{"--count=x", "--station"}, 2, "--count takes a whole number of devices from 1 to 1000000, not 'x'"},
        {{"--wait=5", "--station"}, 2, "--wait does not go with --station"},
        {{"--", "--port"}, 2, "unexpected argument '--port'"},
        {{"COM3"}, 2, "unexpected argument 'COM3'"},
        {{"--quiet", "--json"}, 2, "--quiet and --json do not go together"},
        {{"--count", "3"}, 2, "--count goes with --station"},
        {{"--station", "--count", "0"}, 2, "--count takes a whole number of devices from 1 to 1000000, not '0'"},
        {{"--station", "--wait", "5"}, 2, "--wait does not go with --station"},
        {{"--expect-sha256", "abc"}, 2, "--expect-sha256 takes 64 hex digits, not 'abc'"},
        // A network name that cannot name a port is a usage error, not a port that failed.
        {{"--port", "tcp://"}, 2, "not a network port: tcp://"},
        {{"--port", "tcp://:0"}, 2, "not a network port: tcp://:0"},
        {{"--port", "tcp://[::1"}, 2, "not a network port: tcp://[::1"},
        {{"--port", "rfc2217://host:99999"}, 2, "not a network port: rfc2217://host:99999"},
        {{"--port", "tcp://host:4000/extra"}, 2, "not a network port: tcp://host:4000/extra"},
        {{"--port", "ttyBRIVANE_MISSING"}, 3, "cannot open the port: no such port: /dev/ttyBRIVANE_MISSING"},
        {{"--port=ttyBRIVANE_MISSING"}, 3, "cannot open the port: no such port: /dev/ttyBRIVANE_MISSING"},
        {{"--port", "rfc2217://127.0.0.1:1"}, 3, "cannot open the port: connection refused by 127.0.0.1:1"},
        {{"--port", "usb:BRIVANE-NO-SUCH-SERIAL"}, 3, "no adapter with serial number BRIVANE-NO-SUCH-SERIAL"},
        {{"--serve", "8080"}, 2, "--serve goes with --station"},
        {{"--station", "--serve"}, 2, "--serve needs [ADDRESS:]PORT"},
        {{"--station", "--serve", "x"}, 2, "--serve takes [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not 'x'"},
        {{"--station", "--serve=70000"}, 2, "not '70000'"},
        {{"--station", "--serve", "::1:80"}, 2, "not '::1:80'"},
        {{"--station", "--serve", ":80"}, 2, "not ':80'"},
        // What the records' table cannot keep whole is refused before anything is sent.
        {{"--station-name", std::string(256, 's')}, 2, "--station-name is 256 characters long; at most 255 are kept"},
        {{"--port", "/dev/" + std::string(300, 'p')}, 2, "is 305 characters long; at most 255 are kept"},
        // Units: what goes with what, and a serial or pattern that cannot be one.
        {{"--scan"}, 2, "--scan goes with --station"},
        {{"--station", "--unit", "U1"}, 2, "a station reads its units with --scan"},
        {{"--unit", "U1", "--port", "a", "--port", "b"}, 2, "--unit goes with one port"},
        {{"--once"}, 2, "--once goes with --scan or --unit"},
        {{"--unit-pattern", "x"}, 2, "--unit-pattern goes with --scan or --unit"},
        {{"--station", "--scan", "--unit-pattern", "4K-[0-9"}, 2, "--unit-pattern 4K-[0-9 is no regular expression"},
        {{"--unit", "two words"}, 2, "--unit: \"two words\" is not 1 to 64 printable ASCII characters"},
        {{"--unit", "U1", "--unit-pattern", "4K-.*"}, 2, "--unit: \"U1\" does not match --unit-pattern 4K-.*"},
        {{"--unit="}, 2, "--unit needs a serial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Flash flash(c.args);
        EXPECT_EQ(flash.Wait(), c.exitCode);
        // Both streams are searched together because the table mixes refused command lines with
        // ports that fail to open, and this test leaves open which stream carries which.
        EXPECT_TRUE(Contains(flash.out + flash.err, c.message)) << flash.out << flash.err;
    }
}

// The test names no port and sets up no device; --demo has to bring its own. The single newline
// checks that --quiet holds here as well.
TEST(Flash, TheDemoDeviceIsUpdated) {
    Flash flash({"--demo", "--quiet"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_TRUE(Contains(flash.out, ": update complete: 645 blocks, 0 resent")) << flash.out;
    EXPECT_EQ(std::count(flash.out.begin(), flash.out.end(), '\n'), 1) << flash.out;
}

// The expected text is made by the same listing functions in the test's own process, then compared
// exactly. The machine's ports must stay the same between the two calls: an adapter plugged in
// between them would make the texts differ.
TEST(Flash, ListPortsPrintsThePortsOfThisMachine) {
    std::vector<PortIdentity> found;
    ASSERT_TRUE(DescribeComPorts(found));
    Flash flash({"--list-ports"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_EQ(flash.out, PortList(found, false));
}

// Reads the listing from a fixed directory tree instead of the machine, so the result does not
// depend on what is plugged in. What stands before the first space has to be a name that can be
// typed after --port.
TEST(Flash, EachListedLineBeginsWithTheNamePortTakes) {
    std::vector<PortIdentity> ports;
    const std::string fixture = BRIVANE_SYSFS_FIXTURE;
    ASSERT_TRUE(DescribeSysfsPorts(fixture + "/class/tty", fixture + "/dev/serial/by-id", ports));
    ASSERT_FALSE(ports.empty());
    std::istringstream lines(PortList(ports, false));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Stops before ports[count] is read out of range if the listing has more lines than ports;
        // the check after the loop catches the opposite, a port without a line.
        ASSERT_LT(count, ports.size());
        // For a line that is a name alone, find returns npos and substr then takes the whole line,
        // so a port without USB details passes through the same code.
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(name, ports[count].name);
        EXPECT_EQ(name.find('/'), std::string::npos) << line;  // a device name, as --port takes it
    }
    EXPECT_EQ(count, ports.size());
}

// Pins the exact text and JSON for one port with a full USB identity and one with a name alone,
// since people read the one form and scripts the other.
TEST(Flash, ListedPortsWithTheirUsbIdentityAsTextAndJson) {
    std::vector<PortIdentity> ports;
    const std::string fixture = BRIVANE_SYSFS_FIXTURE;
    ASSERT_TRUE(DescribeSysfsPorts(fixture + "/class/tty", fixture + "/dev/serial/by-id", ports));
    // The checks below use ports[1], so both the number of ports and their order matter; asserting
    // the size keeps that index in range.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(PortText(ports[1]), "ttyUSB0  FTDI FT232R USB UART (0403:6001), serial A50285BI, " + fixture +
                                      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(PortJson(ports[1]),
              "{\"port\":\"ttyUSB0\",\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\","
              "\"product\":\"FT232R USB UART\",\"serial\":\"A50285BI\",\"stable_name\":\"" +
                  fixture + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\"}");
    // An identity with a name and nothing else. Fields without a value have to be left out
    // altogether, not printed as empty strings.
    PortIdentity bare;
    bare.name = "ttyS0";
    EXPECT_EQ(PortText(bare), "ttyS0");
    EXPECT_EQ(PortJson(bare), "{\"port\":\"ttyS0\"}");
}

// What sha256sum, a program of its own, says of a file.
std::string Sha256sum(const std::string& path) {
    std::string out;
    // The path stands between single quotes in a shell command, so it must not contain a single
    // quote itself. The callers pass the firmware file or a scratch file.
    if (FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        // Room for 64 hex digits and the terminator; %64s stops reading at 64. If the command
        // cannot be run or prints nothing, the result stays empty, which is why some callers first
        // assert a length of 64.
        char digest[65] = {};
        if (std::fscanf(pipe, "%64s", digest) == 1) out = digest;
        ::pclose(pipe);
    }
    return out;
}

// The log's lines, each checked to be one whole record.
std::vector<std::string> LogRecords(const fs::path& log) {
    std::vector<std::string> records;
    std::istringstream lines(ReadFile(log));
    // getline also returns a last line that lacks its newline, so a record cut off at the end of
    // the file is seen and fails the check for the closing brace. The checks are EXPECT and the
    // line is kept either way, so the number returned is the number of lines in the log.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("{\"start\":\"", 0), 0u) << line;
        EXPECT_TRUE(line.size() > 2 && line.back() == '}') << line;
        records.push_back(line);
    }
    return records;
}

// The three runs append to one log without clearing it between them. The last record is therefore
// the current case's, and three records at the end show that no run overwrote or dropped an
// earlier one.
TEST(Flash, EachUpdateLeavesOneWholeRecordInTheLog) {
    const fs::path log = Scratch("production.jsonl");
    fs::remove(log);
    // The hash comes from a separate program reading the firmware file, so the value in the record
    // is not compared with a result of the code under test.
    const std::string sha = Sha256sum(BRIVANE_FIRMWARE_FILE);
    ASSERT_EQ(sha.size(), 64u);
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> setUp;
        bool interrupt;
        std::string fields;  // as the record holds them, in order
        std::string errors;
    };
    // A CRC error on block 3 is answered by sending the block again, hence one resend and success.
    // A single write error on block 9 ends the update at once with no resend, after blocks 0 to 8.
    // The interrupted case gives no block count, because where the signal lands varies.
    const Case cases[] = {
        {"a whole update", [](DeviceOptions& o) { o.replies[3] = {REPLY_CRC_ERROR}; }, false,
         "\"outcome\":\"success\",\"exit_code\":0,\"blocks_accepted\":645,\"resends\":1",
         "[\"Ошибка CRC при передачи блока N:3\"]"},
        {"a failed one", [](DeviceOptions& o) { o.replies[9] = {REPLY_WRITE_ERROR}; }, false,
         "\"outcome\":\"device-errors\",\"exit_code\":4,\"blocks_accepted\":9,\"resends\":0",
         "[\"Ошибка записи блока N:9\"]"},
        {"an interrupted one", [](DeviceOptions& o) { o.paced = true; }, true,
         "\"outcome\":\"interrupted\",\"exit_code\":130", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOptions options;
        c.setUp(options);
        Device device(options);
        Flash flash({"--port", device.Port(), "--log", log.string()});
        if (c.interrupt) {
            ASSERT_TRUE(device.sim.WaitForBlocks(5, 20s));
            flash.Signal(SIGINT);
        }
        // The exit code is not checked from here; the record holds it in exit_code, and the fields
        // compared below include it.
        flash.Wait();
        const auto records = LogRecords(log);
        ASSERT_FALSE(records.empty());
        const std::string& record = records.back();
        EXPECT_TRUE(Contains(record, "\"port\":\"" + device.Port() +
                                         "\",\"image\":\"RV270-4K_V1.07\",\"blocks\":645,"
                                         "\"sha256\":\"" +
                                         sha + "\""))
            << record;
        EXPECT_TRUE(Contains(record, c.fields)) << record;
        // The text looked for runs on into the next field, so the array has to end after the
        // expected error: a further error in it would break the match.
        EXPECT_TRUE(Contains(record, "\"errors\":" + c.errors + ",\"id\":\"")) << record;
        EXPECT_TRUE(Contains(record, "\"program\":\"brivane-flash 1.0 (commit ")) << record;
    }
    // One record for each update, the earlier ones left as they were.
    EXPECT_EQ(LogRecords(log).size(), 3u);
    fs::remove(log);
}

// Four separate processes append to one file at the same time. Every line has to be a whole record
// and every port has to have exactly one, so lines may be neither mixed nor lost.
TEST(Flash, FourUpdatersSharingOneLogLeaveOnlyWholeLines) {
    const fs::path log = Scratch("shared.jsonl");
    fs::remove(log);
    Device devices[4];
    std::vector<std::unique_ptr<Flash>> updaters;
    // All four are started here and waited for in the next loop. Waiting inside this one would run
    // them one after another, and the file would not be shared at all.
    for (auto& device : devices) {
        updaters.push_back(
            std::make_unique<Flash>(std::vector<std::string>{"--port", device.Port(), "--log", log.string()}));
    }
    for (auto& updater : updaters) EXPECT_EQ(updater->Wait(), 0) << updater->out << updater->err;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 4u);
    for (const auto& device : devices) {
        // The total of four alone would not notice one port recorded twice and another not at all,
        // so each port is counted by itself.
        EXPECT_EQ(
            std::count_if(records.begin(), records.end(),
                          [&](const std::string& r) { return Contains(r, "\"port\":\"" + device.Port() + "\""); }),
            1);
    }
    fs::remove(log);
}

// A full disk while the record is appended: said, taken back, and an exit code of its own.
// A one-page tmpfs holding a log that is nearly full: the next record starts
// to fit and then runs out of room.
struct NearlyFullLog {
    // Members are initialised in the order they are declared, and log is built from disk, so disk
    // has to stay above it.
    fs::path disk = Scratch("small-disk");
    fs::path log = disk / "production.jsonl";
    // 3900 characters and a newline leave 4096 - 3901 = 195 bytes of the 4 KiB file system. A
    // record, with its two times, its 64-digit hash and the other fields, is longer than that, so
    // its first part fits and the rest does not.
    std::string earlier = std::string(3900, 'x') + "\n";
    std::string unmounted;  // why it could not be mounted
    NearlyFullLog() {
        fs::create_directories(disk);
        // Mounting needs privileges that a test run may lack. The reason is kept in unmounted so
        // that the test can skip with it instead of failing; errno is read at once, before another
        // call can change it.
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") != 0) {
            unmounted = std::strerror(errno);
            return;
        }
        std::ofstream(log, std::ios::binary) << earlier;
    }
    ~NearlyFullLog() {
        // Only what was mounted is unmounted. MNT_DETACH takes the mount out of the tree even
        // while something still has a file open there, after which the empty directory can be
        // removed.
        if (unmounted.empty()) ::umount2(disk.c_str(), MNT_DETACH);
        fs::remove(disk);
    }
};

// The update itself succeeds, so the loss of its record must not be reported as a failed update:
// the output still says complete, while the exit code is 7 and standard error gives the reason.
TEST(Flash, ARecordThatCannotBeWrittenWholeIsSaidAndTakenBack) {
    NearlyFullLog full;
    if (!full.unmounted.empty())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << full.unmounted;
    {
        Device device;
        Flash flash({"--port", device.Port(), "--quiet", "--log", full.log.string()});
        EXPECT_EQ(flash.Wait(), 7);
        EXPECT_TRUE(Contains(flash.out, "update complete: 645 blocks")) << flash.out;
        EXPECT_TRUE(Contains(flash.err,
                             "the record could not be written to " + full.log.string() + ": No space left on device"))
            << flash.err;
    }
    // Compared byte for byte with what was there before. Part of the record would have fitted into
    // the 195 bytes left, so equality shows that this part was taken out again. The block above
    // has ended by now, so the program is no longer writing.
    EXPECT_EQ(ReadFile(full.log), full.earlier) << "nothing of the record is left to spoil the next one";
}

// Two kinds of path that cannot be opened as a log: a directory, and a file in a directory that
// does not exist. One device serves both runs, so the request count at the end covers both.
TEST(Flash, ALogThatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
    Device device;
    const fs::path folder = Scratch("log-folder");
    fs::create_directories(folder);
    for (const std::string& path : {folder.string(), (folder / "missing" / "log.jsonl").string()}) {
        SCOPED_TRACE(path);
        Flash flash({"--port", device.Port(), "--log", path});
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, "cannot write the log " + path)) << flash.err;
    }
    ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));  // everything the program wrote
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    fs::remove_all(folder);
}

// Station: devices come one after another on a port. Each simulated device
// switches itself off once its update has ended; the next one is switched on
// when the last one is done with, as an operator swaps them.
DeviceOptions StationDevice(std::function<void(DeviceOptions&)> setUp = {}) {
    DeviceOptions options;
    options.offAfterUpdate = true;
    // Runs after offAfterUpdate has been set, so a test can still change it. The check is needed
    // because the default argument is an empty std::function, and calling one throws.
    if (setUp) setUp(options);
    return options;
}

// The next device on the port once this one has every block, checked whole.
void SwapAfterWholeUpdate(Device& device, DeviceOptions next = StationDevice()) {
    // If the blocks do not come in time, the ASSERT returns before the swap. The next device is
    // then not switched on, and the calling test carries on with a failure recorded.
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    ExpectIntact(device);
    // Comes after the check because the next device starts with no blocks received. That reset is
    // also what lets the same wait for 645 blocks serve each device in turn.
    device.sim.Reconfigure(std::move(next));
}

// Two swaps bring on the second and third devices. The third gets no successor, because --count 3
// has to end the station by itself, with one record for each device.
TEST(FlashStation, ThreeDevicesInTurnUntilTheCount) {
    const fs::path log = Scratch("station.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--count", "3", "--port", device.Port(), "--log", log.string()});
    SwapAfterWholeUpdate(device);
    SwapAfterWholeUpdate(device);
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    ExpectIntact(device);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    for (const std::string device_number : {"1", "2", "3"})
        EXPECT_TRUE(Contains(flash.out, device.Port() + ": device " + device_number + ": update complete"))
            << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 3 updated, 0 failed")) << flash.out;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) EXPECT_TRUE(Contains(record, "\"outcome\":\"success\"")) << record;
    fs::remove(log);
}

// Device 1 is updated, device 2 is refused at block 5, device 3 is updated, and device 4 does not
// come. The summary has to read 2 updated and 1 failed, which shows that a failure uses up a
// device number but does not stop the port.
TEST(FlashStation, AFailedDeviceIsCountedAndTheStationGoesOn) {
    Device device(StationDevice());
    Flash flash({"--station", "--port", device.Port(), "--json"});
    SwapAfterWholeUpdate(device, StationDevice([](DeviceOptions& o) {
                             o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_CRC_ERROR};
                         }));
    // The fourth error comes with the ninth frame: five accepted, four refused.
    ASSERT_TRUE(WaitUntil([&] { return device.sim.FramesReceived() >= 9; }));
    device.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    ExpectIntact(device);
    // Waiting for a fourth device that never comes: Ctrl+C ends the shift.
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"device\":4}"); }));
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 4) << "the first failure's code, not the signal's\n" << flash.out;
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    // These texts are looked for independently, so their order is not checked here. The finished
    // and failed ones stop after the device's number because later fields, such as the duration,
    // vary; the summary is compared up to its closing braces.
    for (const std::string& event :
         {"{\"event\":\"finished\"," + port + ",\"device\":1,", "{\"event\":\"failed\"," + port + ",\"device\":2,",
          "{\"event\":\"finished\"," + port + ",\"device\":3,", "{\"event\":\"waiting\"," + port + ",\"device\":4}",
          "{\"event\":\"summary\",\"updated\":2,\"failed\":1,\"ports\":[{" + port +
              ",\"updated\":2,\"failed\":1,\"failures\":{\"device-errors\":1}}]}"})
        EXPECT_TRUE(Contains(flash.out, event)) << event << "\n" << flash.out;
}

// With no failed device the signal decides the exit code, 130 or 143; had a device failed, that
// failure's code would win, as in the test above. The summary has to come even for a shift in
// which nothing was updated.
TEST(FlashStation, StoppedWhileWaitingPrintsTheSummary) {
    for (const auto& [signal, exitCode] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        DeviceOptions off = StationDevice();
        off.powerOnDelay = std::chrono::hours(1);
        Device device(off);
        Flash flash({"--station", "--port", device.Port()});
        // A request heard means that the port is open and the station is in its wait, which is the
        // state the signal is meant to interrupt.
        ASSERT_TRUE(WaitUntil([&] { return device.sim.RequestsHeard() > 0; }));
        flash.Signal(signal);
        EXPECT_EQ(flash.Wait(), exitCode);
        EXPECT_TRUE(Contains(flash.out, "Station: 0 updated, 0 failed")) << flash.out;
        EXPECT_TRUE(Contains(flash.out, device.Port() + " ")) << flash.out;
        EXPECT_TRUE(Contains(flash.out, "0        0  none")) << flash.out;
    }
}

// --count 8 is one total for the whole station, here four ports with two devices each. Every port
// has to move on at its own pace, without waiting for the others.
TEST(FlashStation, FourPortsTwoDevicesEach) {
    Device devices[4] = {Device(StationDevice()), Device(StationDevice()), Device(StationDevice()),
                         Device(StationDevice())};
    std::vector<std::string> args{"--station", "--count", "8"};
    for (const auto& device : devices) args.insert(args.end(), {"--port", device.Port()});
    Flash flash(args);
    // Each port's second device is switched on once its first is done, whatever the others do.
    bool swapped[4] = {};
    ASSERT_TRUE(WaitUntil([&] {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!swapped[i] && devices[i].sim.ReceivedBlocks().size() == 645u) {
                // The first device is checked before the swap, which clears what was received.
                // Looking at all four ports in one condition lets them finish in any order.
                ExpectIntact(devices[i]);
                devices[i].sim.Reconfigure(StationDevice());
                swapped[i] = true;
            }
        }
        return swapped[0] && swapped[1] && swapped[2] && swapped[3];
    }));
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    for (const auto& device : devices) {
        ExpectIntact(device);
        EXPECT_TRUE(Contains(flash.out, device.Port() + ": device 2: update complete")) << flash.out;
    }
    EXPECT_TRUE(Contains(flash.out, "Station: 8 updated, 0 failed")) << flash.out;
}

// The port goes away between devices (an adapter pulled out and put back):
// looked for, opened again, and the next device is updated on it.
TEST(FlashStation, APortThatGoesAwayIsOpenedAgain) {
    const fs::path link = Scratch("station-port");
    fs::remove(link);
    auto first = std::make_unique<Device>(StationDevice());
    fs::create_symlink(first->Port(), link);
    Flash flash({"--station", "--count", "2", "--port", link.string()});
    // The line may be cut only between two devices. This message shows that the first update is
    // over and the station is already waiting; a cut before that would end an update instead.
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "waiting for device 2"); }));
    first->sim.HangUp();
    Device second(StationDevice());
    fs::remove(link);
    // The station knows the port by the link's name alone. Pointing that name at another
    // pseudo-terminal stands for an adapter plugged in again, and the station finds it only by
    // opening the name once more.
    fs::create_symlink(second.Port(), link);
    ASSERT_TRUE(second.sim.WaitForBlocks(645, 60s));
    ExpectIntact(second);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, link.string() + ": the port is gone; looking for it until it is back"))
        << flash.out;
    EXPECT_TRUE(Contains(flash.out, link.string() + ": device 2: update complete")) << flash.out;
    fs::remove(link);
}

// A device that bounces its ready byte as it reboots into the new firmware,
// and a stray ready byte that only silence follows, are no devices: no
// record, no failure, the same device number waited for again.
TEST(FlashStation, AReadyByteThatIsNoDeviceIsNeitherCountedNorRecorded) {
    const fs::path log = Scratch("noise.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--count", "2", "--port", device.Port(), "--json", "--log", log.string()});
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    // Its boot code no longer listens: only the stray bytes below speak on the line.
    device.sim.Reconfigure(StationDevice([](DeviceOptions& o) { o.powerOnDelay = std::chrono::hours(1); }));
    std::this_thread::sleep_for(150ms);  // the bounce comes this long after the last acknowledgement
    device.sim.Inject({REPLY_OK});
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    ASSERT_TRUE(
        WaitUntil([&] { return Contains(flash.OutSoFar(), "{\"event\":\"waiting\"," + port + ",\"device\":2}"); }));
    device.sim.Inject({REPLY_OK});  // and once more, while the station waits for the next device
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"line_noise\""); }, 20s)) << flash.OutSoFar();
    // The real second device comes on after the noise was reported. That its finished event still
    // carries number 2 shows that the noise used up no number, and the --count 2 that ends the
    // station was not shortened by it.
    device.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, "{\"event\":\"line_noise\"," + port + ",\"device\":2}")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "{\"event\":\"finished\"," + port + ",\"device\":2,")) << flash.out;
    EXPECT_FALSE(Contains(flash.out, "{\"event\":\"failed\"")) << flash.out;
    EXPECT_FALSE(Contains(flash.out, "\"block_error\"")) << "the noise is one line\n" << flash.out;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) EXPECT_TRUE(Contains(record, "\"outcome\":\"success\"")) << record;
    fs::remove(log);
}

// A device left switched on that keeps saying ready every 0.5 s never becomes
// the next device: the line is never quiet long enough.
TEST(FlashStation, ALineThatIsNeverQuietStartsNoDevice) {
    const fs::path log = Scratch("chatter.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--count", "2", "--port", device.Port(), "--log", log.string()});
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    // Eight ready bytes 500 ms apart cover about 4 s, without a gap much longer than half a
    // second. The test rests on the station asking for more quiet than that before it waits for a
    // new device.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(500ms);
        device.sim.Inject({REPLY_OK});
    }
    device.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, "Station: 2 updated, 0 failed")) << flash.out;
    EXPECT_FALSE(Contains(flash.out, "line noise")) << "nothing was taken for a device\n" << flash.out;
    EXPECT_EQ(LogRecords(log).size(), 2u);
    fs::remove(log);
}

// A device left switched on that floods the line between two devices, ready
// bytes among the rest: all of it is drained, nothing is reported or counted,
// no device is waited for until the line is quiet, and the next real device
// is updated.
TEST(FlashStation, AFloodBetweenDevicesStartsNoDeviceAndTheNextIsUpdated) {
    const fs::path log = Scratch("flood.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--count", "2", "--port", device.Port(), "--json", "--log", log.string()});
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    const std::string waitingForTheNext = "{\"event\":\"waiting\"," + port + ",\"device\":2}";
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "{\"event\":\"finished\"," + port); }))
        << flash.OutSoFar();
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint8_t> chunk(64 * 1024);
    // Among 65536 random bytes each value comes about 256 times, so the flood contains ready bytes
    // as well as everything else.
    for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
    // As fast as the line takes it, for twice the quiet that would start the next device.
    const auto floodEnd = std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(NextDevice::kQuietMs);
    while (std::chrono::steady_clock::now() < floodEnd) device.sim.Inject(chunk);
    // Asked at the end of a flood that lasted two quiet periods. A station that measured the time
    // since the last update, and not the silence on the line, would have announced device 2 by
    // now.
    EXPECT_FALSE(Contains(flash.OutSoFar(), waitingForTheNext)) << "the line was never quiet";
    device.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    ExpectIntact(device);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, waitingForTheNext)) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "{\"event\":\"finished\"," + port + ",\"device\":2,")) << flash.out;
    for (const char* event : {"\"line_noise\"", "\"block_error\"", "{\"event\":\"failed\""})
        EXPECT_FALSE(Contains(flash.out, event)) << event << "\n" << flash.out;
    EXPECT_EQ(LogRecords(log).size(), 2u);
    fs::remove(log);
}

// Ports are compared by what they lead to, not by spelling alone. Two updates over one line would
// mix their bytes, so the program has to refuse with exit code 2 before it sends anything.
TEST(Flash, APortNamedTwiceIsRefusedBeforeAnythingIsSent) {
    Device device;
    const fs::path link = Scratch("twice");
    fs::remove(link);
    fs::create_symlink(device.Port(), link);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The cases are the same path twice, a link to the same device, a bare name beside its /dev/
    // form, and one network host in different letter case. The third names a device that does not
    // exist, so there the spelling has to be enough to tell.
    const std::vector<Case> cases = {
        {{"--port", device.Port(), "--port", device.Port()}, "the port " + device.Port() + " is named twice"},
        {{"--port", device.Port(), "--port=" + link.string()}, link.string() + " and " + device.Port()},
        {{"--port", "ttyBRIVANE_TWICE", "--port", "/dev/ttyBRIVANE_TWICE"},
         "/dev/ttyBRIVANE_TWICE and ttyBRIVANE_TWICE name the same port"},
        {{"--station", "--port", "tcp://LOCALHOST:1", "--port", "tcp://localhost:1"}, "name the same port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Flash flash(c.args);
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, c.message)) << flash.err;
    }
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    fs::remove(link);
}

// A production line updates no device it cannot record: once a record is
// lost, the station takes no further device and ends by itself.
TEST(FlashStation, ARecordThatCannotBeWrittenStopsTheStation) {
    NearlyFullLog full;
    if (!full.unmounted.empty())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << full.unmounted;
    Device device(StationDevice());
    Flash flash({"--station", "--port", device.Port(), "--log", full.log.string()});
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    device.sim.Reconfigure(StationDevice());  // a next device, which must not be updated
    // Neither a signal nor --count ends this station. The lost record has to do it within the
    // limit, and code 7 tells it apart from a failed update.
    EXPECT_EQ(flash.Wait(30s), 7) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.err, "No space left on device; the station takes no more devices")) << flash.err;
    EXPECT_TRUE(Contains(flash.out, "Station: 1 updated, 0 failed")) << flash.out;
    EXPECT_FALSE(Contains(flash.out, "device 2")) << flash.out;
    // The first device was asked for and updated, so a count of zero can speak only of the device
    // switched on after it: the count starts anew with Reconfigure.
    EXPECT_EQ(device.sim.RequestsHeard(), 0) << "the next device was asked for";
}

// A network port is not connected again and again (each try would hold every
// other port for its seconds): once its server closes, it takes no more devices.
TEST(FlashStation, ANetworkPortThatClosesTakesNoMoreDevices) {
    ScriptedServer server([](ScriptedServer::Client& client) {
        client.ReadUntil([](const auto& read) { return read.size() >= 2; });  // two requests, then it closes
    });
    ASSERT_FALSE(server.Name(false).empty());
    Flash flash({"--station", "--port", server.Name(false)});
    // No update ran and none failed, as the summary says. The exit code 3 comes from the lost port
    // alone.
    EXPECT_EQ(flash.Wait(60s), 3) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, server.Name(false) + ": the port is gone; it takes no more devices")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 0 updated, 0 failed")) << flash.out;
}

// A server that answers every line setting with its baud rate has agreed to
// the baud rate alone: no update runs over a line it may not have set.
TEST(Flash, AServerThatConfirmsOnlyTheBaudRateCannotBeOpened) {
    using T = TelnetCodec;
    using Bytes = std::vector<std::uint8_t>;
    // Carries the bytes the program sent from the server's script to the test body, which looks at
    // them after the program has ended.
    std::promise<Bytes> sentByFlash;
    ScriptedServer server([&](ScriptedServer::Client& client) {
        // Agrees to binary transmission and to suppressing go-ahead in both directions, and asks
        // for the COM port option. The program can then go on to send its line settings, which is
        // the part under test.
        client.Send({T::IAC, T::WILL, T::BINARY, T::IAC, T::DO, T::BINARY, T::IAC, T::WILL, T::SUPPRESS_GO_AHEAD,
                     T::IAC, T::DO, T::SUPPRESS_GO_AHEAD, T::IAC, T::DO, T::COM_PORT_OPTION});
        // The first is how every COM port subnegotiation begins and the second how a purge command
        // begins. The script waits for the purge as the sign that the settings before it have all
        // been sent.
        const Bytes request = {T::IAC, T::SB, T::COM_PORT_OPTION},
                    purge = {T::IAC, T::SB, T::COM_PORT_OPTION, T::PURGE_DATA};
        const auto find = [](const Bytes& in, const Bytes& what, Bytes::const_iterator from) {
            return std::search(from, in.end(), what.begin(), what.end());
        };
        const Bytes asked =
            client.ReadUntil([&](const Bytes& got) { return find(got, purge, got.begin()) != got.end(); });
        Bytes answers;
        // One answer for each request found. The search goes on one byte after the last match, so
        // it cannot stop at the same request again.
        for (auto at = find(asked, request, asked.begin()); at != asked.end(); at = find(asked, request, at + 1)) {
            // In RFC 2217 a server answers with the client's command code plus an offset of 100.
            // The rate follows as four bytes in network order: 0x00004B00 is 19200. The data bits
            // and other settings thus get an answer, but one that confirms the wrong setting.
            answers.insert(answers.end(), {T::IAC, T::SB, T::COM_PORT_OPTION, T::SERVER_OFFSET + T::SET_BAUDRATE, 0x00,
                                           0x00, 0x4B, 0x00, T::IAC, T::SE});
        }
        client.Send(answers);
        sentByFlash.set_value(client.ReadUntil([](const Bytes&) { return false; }));  // until it lets go
    });
    ASSERT_FALSE(server.Name().empty());
    Flash flash({"--port", server.Name(), "--wait", "1"});
    EXPECT_EQ(flash.Wait(), 3) << flash.out << flash.err;
    // Error messages name the host and port without the scheme, so the prefix is cut off before
    // the message is put together.
    const std::string address = server.Name().substr(std::string("rfc2217://").size());
    EXPECT_TRUE(Contains(flash.out + flash.err,
                         "cannot open the port: " + address + ": the server did not confirm the data bits within 3 s"))
        << flash.out << flash.err;

    auto sent = sentByFlash.get_future();
    // get() would block for ever if the script had stopped early, so the wait is bounded first.
    // The ASSERT also guards the get() below.
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    // What reached the line through the server: negotiation only, no request.
    TelnetCodec line;
    Bytes data, replies;
    const Bytes all = sent.get();
    // The codec takes the Telnet commands out, so data holds what the server would have passed on
    // to the serial line, and it has to be empty. The replies the codec makes up are of no
    // interest here.
    line.Decode(all.data(), all.size(), data, replies);
    EXPECT_TRUE(data.empty()) << data.size() << " bytes of the update were sent";
}

// A port that cannot be opened still leaves a whole record of what was tried.
// What the operator scans, written to brivane-flash's standard input as the
// test goes; End is the end of input.
class Scanner {
public:
    // Without O_CLOEXEC the program would inherit the write end of its own input. Its standard
    // input would then have no end, even after End() has closed the test's copy.
    Scanner() { EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0); }
    ~Scanner() {
        End();
        ::close(m_fds[0]);
    }
    int Input() const { return m_fds[0]; }
    // Adds the newline that ends a scan. Because the scanner also keeps the read end open, a scan
    // sent after the program has ended still goes into the pipe and does not raise SIGPIPE in the
    // test.
    void Scan(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // May be called more than once: -1 marks the end as closed, so the destructor does not close a
    // descriptor number that may have been given to something else since.
    void End() {
        if (m_fds[1] >= 0) ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};

// brivane-flash reading its scans from scanner.
class ScanningFlash : public ChildProgram {
public:
    // Hands over the read end alone; the Scanner keeps ownership of both. In the tests below it is
    // declared before the program, so it is destroyed after it.
    ScanningFlash(const std::vector<std::string>& args, const Scanner& scanner)
        : ChildProgram(Command(args), -1, {}, scanner.Input()) {}

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> command{BRIVANE_FLASH_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};

// Two ports and serials through a pipe: a port sends nothing until a serial
// arms it, a port's own barcode chooses it, a bad scan arms nothing, and the
// end of input finishes the units armed and ends the station with 0.
TEST(FlashScan, EachUnitIsUpdatedOnThePortItArmedAndRecordedByItsSerial) {
    const ImageFile image(40);
    const fs::path log = Scratch("scan.jsonl");
    fs::remove(log);
    Device a(StationDevice()), b(StationDevice());
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--json", "--image", image.file.string(), "--log", log.string(),
                         "--port", a.Port(), "--port", b.Port()},
                        scanner);
    const auto wants = [&](const Device& device) {
        return Contains(flash.OutSoFar(), "{\"event\":\"wants_unit\",\"port\":\"" + device.Port() + "\"");
    };
    // Scanning starts once both ports have asked for a unit. Otherwise the result could depend on
    // which port was opened first.
    ASSERT_TRUE(WaitUntil([&] { return wants(a) && wants(b); })) << flash.OutSoFar();
    // The port chosen is the second one, so the serial that follows cannot have reached it merely
    // by the order of the ports.
    scanner.Scan(b.Port());
    scanner.Scan("U-0002");
    scanner.Scan("U-0002");  // read twice by the scanner while its port has it
    scanner.Scan("bad serial");
    ASSERT_TRUE(b.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"event\":\"finished\",\"port\":\"" + b.Port()); }));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "bad serial"); })) << flash.OutSoFar();
    // By now the other port has completed a whole update, so the station has had ample time to
    // send here if a serial were not needed.
    EXPECT_EQ(a.sim.RequestsHeard(), 0) << "no request before a serial arms the port";
    scanner.Scan("U-0001");
    ASSERT_TRUE(a.sim.WaitForBlocks(40, 60s));
    scanner.End();
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    const std::string events[] = {
        std::string("{\"event\":\"scan\",\"result\":\"chosen\",\"port\":\"" + b.Port() + "\",\"waiting\":0}"),
        "{\"event\":\"scan\",\"result\":\"armed\",\"port\":\"" + b.Port() + "\",\"unit\":\"U-0002\"",
        std::string("{\"event\":\"scan\",\"result\":\"refused\",\"reason\":\"\\\"bad serial\\\" is not 1 to 64"),
        std::string("\"reason\":\"\\\"U-0002\\\" is already armed on " + b.Port()),
        "{\"event\":\"finished\",\"port\":\"" + a.Port() + "\",\"device\":1,\"unit\":\"U-0001\"",
        "{\"event\":\"summary\",\"updated\":2,\"failed\":0,"};
    for (const std::string& event : events) EXPECT_TRUE(Contains(flash.out, event)) << event << "\n" << flash.out;
    // The records come in the order in which the updates ended. Keyed by port they can be compared
    // whole, and a serial recorded under the wrong port shows up.
    std::map<std::string, std::string> units;  // port: the unit its record names
    for (const auto& record : LogRecords(log)) {
        const auto json = nlohmann::json::parse(record);
        units[json.at("port").get<std::string>()] = json.at("unit").get<std::string>();
    }
    EXPECT_EQ(units, (std::map<std::string, std::string>{{a.Port(), "U-0001"}, {b.Port(), "U-0002"}}));
    fs::remove(log);
}

// --once: a unit updated with this very image is refused, by the log;
// one whose attempt failed, or that got another image, is updated.
TEST(FlashScan, OnceRefusesAUnitAlreadyUpdatedWithThisImage) {
    const ImageFile image(40);
    const std::string sha = Sha256sum(image.file.string());
    const fs::path log = Scratch("once.jsonl");
    // Builds a log line in the form of the program's own records, so that an earlier shift can be
    // staged without running one. Only the unit, the outcome and the hash vary, and these are what
    // the three cases differ in.
    const auto record = [&](const std::string& unit, const std::string& outcome, const std::string& recordSha) {
        return "{\"start\":\"2026-12-01T10:00:00.000Z\",\"end\":\"2026-12-01T10:00:09.000Z\",\"port\":\"COM3\","
               "\"image\":\"FILE-DEV\",\"blocks\":40,\"sha256\":\"" +
               recordSha + "\",\"outcome\":\"" + outcome +
               "\",\"exit_code\":0,\"blocks_accepted\":40,\"resends\":0,\"errors\":[],\"station\":\"BENCH-2\","
               "\"unit\":\"" +
               unit + "\"}\n";
    };
    // Written before the station starts, so the history is there when the first serial is scanned.
    // U-OTHER succeeded, but with a hash of 64 letters e, which stands for some other image.
    std::ofstream(log) << record("U-DONE", "success", sha) << record("U-FAILED", "device-errors", sha)
                       << record("U-OTHER", "success", std::string(64, 'e'));
    Device device(StationDevice());
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--once", "--image", image.file.string(), "--log", log.string(),
                         "--port", device.Port()},
                        scanner);
    scanner.Scan("U-DONE");
    scanner.Scan("U-FAILED");
    ASSERT_TRUE(device.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "device 1 (unit U-FAILED): update complete"); }));
    device.sim.Reconfigure(StationDevice());
    // The same serial was accepted a moment ago because its record told of a failure. It has to be
    // refused now, which shows that records made during the run count as well as those found at
    // the start.
    scanner.Scan("U-FAILED");  // now updated by this very run
    scanner.Scan("U-OTHER");
    // Both parts are needed: the text shows that U-OTHER was given to the port, and the 40 blocks
    // show that its update was sent whole before the input ends.
    ASSERT_TRUE(WaitUntil(
        [&] { return device.sim.ReceivedBlocks().size() == 40u && Contains(flash.OutSoFar(), "U-OTHER goes"); }));
    scanner.End();
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    // The time, station and port quoted are those of the old record, and the time is its end,
    // 10:00:09, not its start. An operator can look the earlier update up from this line.
    EXPECT_TRUE(Contains(flash.out,
                         "Scan: refused: unit U-DONE was updated with this image at "
                         "2026-12-01T10:00:09.000Z, station BENCH-2, port COM3 (--once)"))
        << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Scan: refused: unit U-FAILED was updated with this image at ")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 2 updated, 0 failed")) << flash.out;
    // The technician's single update is refused the same way, before anything is sent.
    Device single;
    Flash again(
        {"--unit", "U-DONE", "--once", "--image", image.file.string(), "--log", log.string(), "--port", single.Port()});
    EXPECT_EQ(again.Wait(), 2);
    EXPECT_TRUE(Contains(again.err, "unit U-DONE was updated with this image at 2026-12-01T10:00:09.000Z"))
        << again.err;
    EXPECT_EQ(single.sim.RequestsHeard(), 0);
    fs::remove(log);
}

// The record has to be complete although no byte was sent: it names the image, the block count and
// the outcome just like the record of an update that ran.
TEST(Flash, APortThatCannotBeOpenedIsRecordedWhole) {
    const fs::path log = Scratch("port-failed.jsonl");
    fs::remove(log);
    Flash flash({"--port", "ttyBRIVANE_MISSING", "--log", log.string()});
    EXPECT_EQ(flash.Wait(), 3);
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Contains(records[0], "\"port\":\"ttyBRIVANE_MISSING\",\"image\":\"RV270-4K_V1.07\",\"blocks\":645"))
        << records[0];
    EXPECT_TRUE(Contains(records[0], "\"outcome\":\"port-failed\",\"exit_code\":3")) << records[0];
    // A time that was left at zero would be printed as the start of the Unix epoch, so this makes
    // sure that both times in the record were set.
    EXPECT_EQ(records[0].find("1970-01-01"), std::string::npos) << records[0];
    fs::remove(log);
}

// The expected hash is compared with the image before a device is asked for, whether the image is
// built in or given as a file, and with --station too. A match lets the update run as usual.
TEST(Flash, TheExpectedSha256PinsTheImage) {
    const std::string sha = Sha256sum(BRIVANE_FIRMWARE_FILE);
    ASSERT_EQ(sha.size(), 64u);
    std::string other = sha;
    // Changes one digit alone, so the result is still 64 valid hex digits and is sure to differ.
    // The refusal then comes from the comparison and not from the check of the argument's form.
    other[0] = other[0] == '0' ? '1' : '0';
    std::string upper = sha;
    // The hash in capitals has to be accepted as the same. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--expect-sha256", upper}, 0, "update complete"},
        {{"--expect-sha256", other}, 2, "the image's SHA-256 is " + sha + ", not " + other},
        {{"--station", "--expect-sha256", other}, 2, "the image's SHA-256 is " + sha + ", not " + other},
        {{"--expect-sha256", other, "--image", BRIVANE_FIRMWARE_FILE}, 2, "the image's SHA-256 is " + sha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Device device;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", device.Port()});
        Flash flash(args);
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.out << flash.err;
        EXPECT_TRUE(Contains(flash.out + flash.err, c.message)) << flash.out << flash.err;
        if (c.exitCode != 0) {
            ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
            EXPECT_EQ(device.sim.RequestsHeard(), 0);
        }
    }
}

// The hash is worked out from the firmware file by sha256sum, so this also shows that the image
// built into the program is the one in that file.
TEST(Flash, VersionNamesTheBuildAndTheImage) {
    Flash flash({"--version"});
    EXPECT_EQ(flash.Wait(), 0);
    EXPECT_TRUE(Contains(flash.out, "brivane-flash 1.0 (commit ")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "firmware RV270-4K_V1.07, 645 blocks, sha256 " + Sha256sum(BRIVANE_FIRMWARE_FILE)))
        << flash.out;
}

// The station page: brivane-flash --station --serve, seen by a browser,
// /api/state and an event stream.

using Json = nlohmann::json;

// The station page's port, once the station has said where it serves (--json).
int PagePort(const ChildProgram& flash) {
    // The tests ask for port 0, which lets the system choose a free one, so the real number is
    // known only from the page event. It stays 0 if the event does not come within 20 s, and the
    // callers assert that it is greater.
    int port = 0;
    WaitUntil(
        [&] {
            const std::string out = flash.OutSoFar();
            const std::string head = "{\"event\":\"page\",\"url\":\"http://127.0.0.1:";
            const auto at = out.find(head);
            // atoi reads the digits and stops at the first other character, so the rest of the
            // address after the number does no harm.
            if (at != std::string::npos) port = std::atoi(out.c_str() + at + head.size());
            return port > 0;
        },
        20s);
    return port;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character after each match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The blocks_accepted of each port event for this port index in a stream, in order.
std::vector<int> BlockCounter(const std::string& stream, int index) {
    std::vector<int> blocks;
    // The comma belongs to the text looked for: without it index 1 would also match 10 to 19.
    const std::string head = "data: {\"index\":" + std::to_string(index) + ",";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        const auto end = stream.find('\n', at);
        // The 6 skips "data: ". If the stream stops inside an event, end is npos and substr takes
        // what is left; parsing with exceptions off then gives a discarded value, which is not an
        // object and is passed over.
        const Json event = Json::parse(stream.substr(at + 6, end - at - 6), nullptr, false);
        if (event.is_object() && event["state"] == "sending") blocks.push_back(event["blocks_accepted"]);
    }
    return blocks;
}

// The last JSON line of this event in the output.
Json LastEvent(const std::string& out, const std::string& name) {
    const auto at = out.rfind("{\"event\":\"" + name + "\"");
    // Becomes a JSON null, so callers tell a missing event from a real one by asking whether the
    // result is an object.
    if (at == std::string::npos) return nullptr;
    return Json::parse(out.substr(at, out.find('\n', at) - at), nullptr, false);
}

// What a tile shows, read from the page in the browser.
const char kTiles[] = R"((() => [...document.querySelectorAll('.tile')].map(t => ({
    state: t.className.replace('tile ', ''), port: t.querySelector('.port').textContent,
    device: t.querySelector('.device').textContent, title: t.querySelector('.title').textContent,
    reason: t.querySelector('.reason').textContent, error: t.querySelector('.error').textContent,
    counts: t.querySelector('.counts').textContent, unit: t.querySelector('.unit').textContent})))())";

// /api/state as the station gives it now.
Json StationState(int port) {
    // Opens a new connection on each call, so it can be polled freely. A body that does not parse
    // gives a discarded value instead of an exception, which the polling conditions reject with
    // is_object().
    HttpConnection connection(port);
    return Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
}

// Follows one good and one failing port through the event stream, the page in a browser,
// /api/state and the final summary. All four have to tell the same story.
TEST(FlashStationPage, TwoPortsShownLiveInTheBrowserAndAsState) {
    // The delay gives the test time to read the page's port and connect to the event stream before
    // the first block goes out. Otherwise the rising counter checked below could be missed.
    Device good(StationDevice([](DeviceOptions& o) { o.powerOnDelay = 1500ms; }));
    Device bad(StationDevice([](DeviceOptions& o) {
        o.powerOnDelay = 1500ms;
        o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_CRC_ERROR};
    }));
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", good.Port(), "--port", bad.Port()});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    HttpConnection events(port);
    events.Get("/api/events");
    ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    ASSERT_TRUE(good.sim.WaitForBlocks(645, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "{\"event\":\"failed\""); }));
    ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return Count(t, "\"state\":\"success\"") > 0; }));
    // Index 0 is the good device, the first --port given. The numbers may repeat from one event to
    // the next, so they are checked for not falling, and the first and last for a real rise.
    const auto counter = BlockCounter(events.text, 0);
    ASSERT_GE(counter.size(), 2u) << events.text.substr(0, 3000);
    EXPECT_TRUE(std::is_sorted(counter.begin(), counter.end()));
    EXPECT_LT(counter.front(), counter.back()) << "the block counter rises";

    HeadlessChromium browser("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 720);
    ASSERT_TRUE(browser.Ready()) << "headless Chromium did not start";
    // Waits until both tiles show an outcome, whichever it is. The exact contents are compared
    // afterwards, so a wrong outcome gives a readable difference and not a time-out.
    ASSERT_TRUE(browser.WaitFor("document.querySelectorAll('.tile.success, .tile.failed').length === 2", 30s))
        << browser.Evaluate(kTiles).dump();
    const Json tiles = browser.Evaluate(kTiles);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]["port"], good.Port());
    EXPECT_EQ(tiles[0]["state"], "success");
    EXPECT_EQ(tiles[0]["title"], "УСПЕШНО");
    EXPECT_EQ(tiles[0]["reason"], "Обновление завершено успешно");
    EXPECT_EQ(tiles[0]["counts"], "Обновлено: 1, сбоев: 0");
    EXPECT_EQ(tiles[0]["device"], "прибор 1");
    EXPECT_EQ(tiles[1]["state"], "failed");
    EXPECT_EQ(tiles[1]["title"], "НЕ ВЫПОЛНЕНО");
    EXPECT_EQ(tiles[1]["reason"], "Не выполнено: принято 5 из 645");
    EXPECT_EQ(tiles[1]["error"], "Ошибка CRC при передачи блока N:5");
    EXPECT_EQ(tiles[1]["counts"], "Обновлено: 0, сбоев: 1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('updated').textContent"), "1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('failed').textContent"), "1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('image').textContent"), "RV270-4K_V1.07");
    // The page shows the first 12 of the hash's 64 digits; the full value is checked in the state
    // further down.
    EXPECT_EQ(browser.Evaluate("document.getElementById('sha').textContent"),
              Sha256sum(BRIVANE_FIRMWARE_FILE).substr(0, 12));
    EXPECT_EQ(browser.Evaluate("document.documentElement.scrollHeight <= innerHeight"), true) << "no scrolling";

    HttpConnection stateConnection(port);
    // The state is fetched before the signal, because the page goes away with the station. Both
    // devices switched themselves off after their updates, so the counts cannot change before the
    // summary is printed.
    const Json state = Json::parse(Fetch(stateConnection, "/api/state").Body(), nullptr, false);
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 4) << flash.out << flash.err;
    const Json summary = LastEvent(flash.out, "summary");
    ASSERT_TRUE(summary.is_object()) << flash.out;
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["updated"], summary["updated"]);
    EXPECT_EQ(state["failed"], summary["failed"]);
    ASSERT_EQ(state["ports"].size(), summary["ports"].size());
    for (std::size_t i = 0; i < state["ports"].size(); ++i) {
        for (const char* key : {"port", "updated", "failed", "failures"})
            EXPECT_EQ(state["ports"][i][key], summary["ports"][i][key]) << key << " of port " << i;
    }
    EXPECT_EQ(state["image"]["sha256"], Sha256sum(BRIVANE_FIRMWARE_FILE));
    // These keys belong to --db and --scan. Without those options they have to be absent, not
    // zero, so that a reader can tell "none waiting" from "not in use".
    EXPECT_FALSE(state.contains("records_waiting"));
    EXPECT_FALSE(state.contains("scan_waiting"));
    for (const auto& tile : state["ports"]) EXPECT_TRUE(tile["unit"].is_null()) << tile.dump();
    EXPECT_TRUE(events.ReadToEnd(10s)) << "the stream ends with the station";
}

// Each tile's title and unit, then the serials waiting for a port where the page shows them.
const std::string kScans =
    "[...document.querySelectorAll('.tile')].map(t => t.querySelector('.title').textContent + ' ' + "
    "t.querySelector('.unit').textContent).join('|') + '|' + (document.getElementById('serials').hidden ? '' : "
    "document.getElementById('scan-waiting').textContent)";

// Scanning, a tile calls for its port's serial and names the unit it tells
// of: armed, and still under the call for the next serial once updated;
// serials scanned while both ports are busy are counted until a port takes one.
TEST(FlashStationPage, ScanningEachTileCallsForItsSerialAndNamesItsUnit) {
    const ImageFile image(40);
    // Both devices stay off until the test swaps them, which holds each tile in its waiting state
    // for as long as the checks need.
    const DeviceOptions off = StationDevice([](DeviceOptions& o) { o.powerOnDelay = std::chrono::hours(1); });
    Device a(off), b(off);
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--serve", "127.0.0.1:0", "--json", "--image", image.file.string(),
                         "--port", a.Port(), "--port", b.Port()},
                        scanner);
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    Json state;
    // Fetches the state anew on each poll and leaves the last one in state. The checks that follow
    // a successful wait therefore read the very snapshot that met the condition, and a condition
    // may look at fields outside ports as well.
    const auto until = [&](const std::function<bool(const Json& ports)>& condition) {
        return WaitUntil([&] {
            state = StationState(port);
            return state.is_object() && condition(state["ports"]);
        });
    };
    ASSERT_TRUE(until([](const Json& p) { return p[0]["state"] == "scan" && p[1]["state"] == "scan"; }))
        << state.dump();
    EXPECT_EQ(state["scan_waiting"], 0);
    EXPECT_EQ(state["ports"][0]["title"], "Сканируйте номер");
    EXPECT_TRUE(state["ports"][0]["unit"].is_null());
    HeadlessChromium browser("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 720);
    ASSERT_TRUE(browser.Ready()) << "headless Chromium did not start";
    // The text is placed between single quotes in a script, so it must not contain one. On a
    // time-out the calling check prints what the page shows instead.
    const auto showing = [&](const std::string& text) {
        return browser.WaitFor(kScans + (" === '" + text + "'"), 30s);
    };
    EXPECT_TRUE(showing("Сканируйте номер |Сканируйте номер |0")) << browser.Evaluate(kScans);

    // Three serials for two ports: the first two arm the ports in order, and U-0003 has to wait,
    // which gives the count of 1 below.
    for (const char* unit : {"U-0001", "U-0002", "U-0003"}) scanner.Scan(unit);
    ASSERT_TRUE(until([&](const Json& p) { return state["scan_waiting"] == 1 && p[1]["unit"] == "U-0002"; }))
        << state.dump();
    EXPECT_EQ(state["ports"][0]["unit"], "U-0001");
    for (const auto& tile : state["ports"]) EXPECT_EQ(tile["state"], "waiting") << tile.dump();
    EXPECT_TRUE(showing("Ждёт прибор № U-0001|Ждёт прибор № U-0002|1")) << browser.Evaluate(kScans);

    // The first port's unit updated: the serial that waited arms it, and its tile moves on to that unit.
    a.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(a.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(until([](const Json& p) { return p[0]["unit"] == "U-0003"; })) << state.dump();
    EXPECT_EQ(state["scan_waiting"], 0);
    EXPECT_EQ(state["ports"][0]["state"], "waiting");
    // This tile now tells of U-0003, which has no result yet, so the outcome of U-0001 must be
    // gone from it. The second port, with no serial waiting, keeps its last outcome instead.
    EXPECT_TRUE(state["ports"][0]["outcome"].is_null());
    EXPECT_EQ(state["ports"][0]["device"], 2);
    // The second's updated with no serial waiting: its outcome stays under the call for the next.
    b.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(b.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(until([](const Json& p) { return p[1]["state"] == "scan"; })) << state.dump();
    EXPECT_EQ(state["ports"][1]["unit"], "U-0002");
    EXPECT_EQ(state["ports"][1]["outcome"], "success");
    EXPECT_EQ(state["ports"][1]["reason"], "Обновление завершено успешно");
    EXPECT_TRUE(showing("Ждёт прибор № U-0003|Сканируйте номер № U-0002|0")) << browser.Evaluate(kScans);
    // The tile carries both classes at once: it calls for the next serial and still shows how the
    // last unit ended.
    EXPECT_EQ(browser.Evaluate(kTiles)[1]["state"], "scan success");
    EXPECT_EQ(browser.Evaluate("document.documentElement.scrollHeight <= innerHeight"), true) << "no scrolling";
    flash.Signal(SIGINT);
    // U-0003 was armed but its device did not come. That is no failure, so the signal's own code
    // stands.
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
}

// With a database named, the page says how many records wait for it: here
// one, since no such DSN exists.
TEST(FlashStationPage, TheRecordsWaitingForTheDatabaseAreInTheState) {
    const fs::path log = Scratch("page-records.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", device.Port(), "--log", log.string(),
                 "--db", "DSN=brivane-no-such-line;Pwd=hush"});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    Json state;
    // value() gives 0 while the key is missing, so the poll goes on until the record has been
    // written and counted as waiting.
    ASSERT_TRUE(WaitUntil([&] {
        HttpConnection connection(port);
        state = Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
        return state.is_object() && state.value("records_waiting", 0) == 1;
    })) << state.dump();
    // The sender's thread takes no signal: Ctrl+C ends the station with its summary.
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
    EXPECT_EQ(LastEvent(flash.out, "summary")["records_waiting"], 1) << flash.out;
    // The connection string may be repeated in a message, but with the password's value masked.
    // The next check makes sure that the value appears on neither stream.
    EXPECT_TRUE(Contains(flash.err, "DSN=brivane-no-such-line;Pwd=***")) << flash.err;
    EXPECT_FALSE(Contains(flash.err + flash.out, "hush"));
    fs::remove(log);
    // The file beside the log goes as well, so a later run under the same scratch name starts
    // without it.
    fs::remove(fs::path(log.string() + ".delivered"));
}

// The page names the station as its records do, whatever --station-name holds.
TEST(FlashStationPage, TheStationIsNamedAsItsRecordsNameIt) {
    const fs::path log = Scratch("page-station.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    // The name given holds terminal escape sequences, a bell and a byte that is not UTF-8, so it
    // cannot be passed on unchanged as JSON.
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", device.Port(), "--log", log.string(),
                 "--station-name", "line 3\x1b[2J\x1b]0;owned\x07\xff"});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    // A newline in the log means that one whole record is there to be read.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(log), "\n"); })) << flash.OutSoFar();
    HttpConnection connection(port);
    const Json state = Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 1u);
    const Json record = Json::parse(records[0], nullptr, false);
    ASSERT_TRUE(state.is_object());
    ASSERT_TRUE(record.is_object());
    // Compared with the record and not with a fixed text: however the name is made printable, the
    // page and the log have to arrive at the same result.
    EXPECT_EQ(state["station"], record["station"]);
    fs::remove(log);
}

// The page reconnects by itself when the station is back, and says plainly
// meanwhile that it cannot reach it.
TEST(FlashStationPage, ThePageReconnectsAfterTheStationRestarts) {
    DeviceOptions off = StationDevice([](DeviceOptions& o) { o.powerOnDelay = std::chrono::hours(1); });
    Device first(off), second(off);
    // The port is picked beforehand and used twice, because the browser has to find the second
    // station at the address it already has open. With port 0 the restart would land on another
    // one.
    const std::string serve = "127.0.0.1:" + std::to_string(FreePort());
    auto flash =
        std::make_unique<Flash>(std::vector<std::string>{"--station", "--serve", serve, "--port", first.Port()});
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash->OutSoFar(), "Station page: http://" + serve + "/"); }, 20s));
    HeadlessChromium browser("http://" + serve + "/");
    ASSERT_TRUE(browser.Ready());
    const std::string shown =
        "document.querySelectorAll('.tile').length === %d && "
        "document.getElementById('offline').hidden";
    auto tiles = [&](int count) {
        // Works on a copy, since the template is used again for another number of tiles. The 2 is
        // the length of the placeholder, and the script also requires the offline notice to be
        // hidden.
        std::string script = shown;
        script.replace(script.find("%d"), 2, std::to_string(count));
        return script;
    };
    ASSERT_TRUE(browser.WaitFor(tiles(1), 30s));
    flash->Signal(SIGTERM);
    EXPECT_EQ(flash->Wait(), 143);
    ASSERT_TRUE(browser.WaitFor("!document.getElementById('offline').hidden", 30s));
    EXPECT_EQ(browser.Evaluate("document.getElementById('offline').textContent.startsWith('Нет связи со станцией')"),
              true);
    // The second station has two ports where the first had one. Two tiles can come only from the
    // new station, so they prove a real reconnection and not an old page left on display. The
    // first process has already been waited for, so the address is free again.
    flash = std::make_unique<Flash>(
        std::vector<std::string>{"--station", "--serve", serve, "--port", first.Port(), "--port", second.Port()});
    EXPECT_TRUE(browser.WaitFor(tiles(2), 30s)) << flash->OutSoFar();
    flash->Signal(SIGINT);
    EXPECT_EQ(flash->Wait(), 130);
}

TEST(FlashStationPage, SixtyFourPorts) {
    // A short image: 64 whole updates at once must fit a shared 2-core
    // machine's time beside other work, each reply within its 1 s.
    const ImageFile small(40);
    // Held by pointer, so a growing vector moves the pointers and leaves the running simulators
    // where they are.
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> args{"--station", "--serve", "127.0.0.1:0", "--json", "--image", small.file.string()};
    for (int i = 0; i < 64; ++i) {
        devices.push_back(std::make_unique<Device>(StationDevice([](DeviceOptions& o) { o.powerOnDelay = 1s; })));
        args.insert(args.end(), {"--port", devices.back()->Port()});
    }
    Flash flash(args);
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    HttpConnection events(port);
    events.Get("/api/events");
    // Every outcome reaches the stream, however many ports changed at once. Read
    // all along: a client that stops reading is dropped, by design.
    EXPECT_TRUE(events.ReadUntil([](const std::string& t) { return Count(t, "\"state\":\"success\"") >= 64; }, 120s))
        << events.text.substr(0, 2000);
    // Here the count has to be exact: there is one finished event for each device, and no port
    // gets a second one. The stream above is allowed more than 64 matches, as it may tell a port's
    // state more than once.
    ASSERT_TRUE(WaitUntil([&] { return Count(flash.OutSoFar(), "{\"event\":\"finished\"") == 64; }, 120s))
        << flash.OutSoFar();
    HttpConnection stateConnection(port);
    const Json state = Json::parse(Fetch(stateConnection, "/api/state").Body(), nullptr, false);
    ASSERT_TRUE(state.is_object());
    ASSERT_EQ(state["ports"].size(), 64u);
    EXPECT_EQ(state["updated"], 64);
    for (const auto& tile : state["ports"]) EXPECT_EQ(tile["state"], "success") << tile.dump();
    for (const auto& device : devices) ExpectIntact(*device, small.image);
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130);
}

// The sockets a process holds, from its descriptors.
int Sockets(pid_t pid) {
    int sockets = 0;
    // In /proc each descriptor is a link, and a socket's reads "socket:" followed by its number,
    // so the prefix is enough to recognise one.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        // A descriptor may be closed between the listing and this read. With an error code passed
        // in, the read then gives an empty path, which is not counted, instead of throwing.
        if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
}

// The same run is made without and with --serve. The second shows that the count can see a socket
// at all; without it, a zero in the first would prove little.
TEST(FlashStationPage, WithoutServeNoSocketIsOpened) {
    for (const bool serve : {false, true}) {
        SCOPED_TRACE(serve ? "--serve" : "no --serve");
        Device device(StationDevice());
        std::vector<std::string> args{"--station", "--json", "--port", device.Port()};
        if (serve) args.insert(args.end(), {"--serve", "127.0.0.1:0"});
        Flash flash(args);
        ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
        ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"device\":2}"); }));
        // The one socket is the listening one, as no client has connected to the page in this
        // test.
        EXPECT_EQ(Sockets(flash.Pid()), serve ? 1 : 0);
        EXPECT_EQ(Contains(flash.OutSoFar(), "{\"event\":\"page\""), serve);
        flash.Signal(SIGINT);
        EXPECT_EQ(flash.Wait(), 130);
    }
}

// Holds an address itself and then asks the program to serve on it. The refusal has to come as a
// usage error, code 2, with the device not yet asked for.
TEST(FlashStationPage, AnAddressThatCannotBeBoundIsRefusedBeforeAnythingIsSent) {
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port is left at 0 by the initialiser, so the system picks a free one on bind and
    // getsockname reports which. It comes back in network byte order, hence the ntohs further
    // down.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), size), 0);
    // The socket has to listen and not merely be bound: on Linux a listening socket keeps others
    // from binding its address even if they set SO_REUSEADDR.
    ASSERT_EQ(::listen(held, 1), 0);
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string serve = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    Device device(StationDevice());
    Flash flash({"--station", "--serve", serve, "--port", device.Port()});
    EXPECT_EQ(flash.Wait(), 2);
    // The whole of standard error is compared, so the reason has to be the only thing printed
    // there.
    EXPECT_EQ(flash.err,
              "brivane-flash: cannot serve the station page on " + serve + ": the address is already in use\n");
    ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    ::close(held);
}

}  // namespace

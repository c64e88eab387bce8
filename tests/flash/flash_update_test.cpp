// brivane-flash, the real program: one update on each port named, its
// outcomes and exit codes, on serial and network ports.

#include <signal.h>

#include <algorithm>
#include <future>

#include "flash_program.h"
#include "protocol.h"
#include "scripted_server.h"
#include "ser2net.h"
#include "telnet_codec.h"

using namespace std::chrono_literals;

namespace {

// Runs the real program through Flash against simulated devices and judges it from both ends: its
// exit code and printed text on one side, the blocks and requests the device took in on the other.
// DeviceOptions sets how a device behaves and must be filled in before the Device is built; the
// device comes before the program, which needs its port's name. Wait gives the exit code, after
// which the collected output is checked, while OutSoFar looks at it during the run. The demo test
// names no port, and the last test puts a scripted network server where a device would be.
TEST(Flash, OutcomesAndTheirExitCodes) {
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> setUp;
        // The codes tell the endings apart: 0 for a finished update, also one with resends, 4 when
        // device errors ended it, 5 when the device fell silent part way.
        int exitCode;
        std::vector<std::string> lines;  // each preceded by the port's name
        // How many blocks the device must hold at the end. A failed update still has to leave an
        // intact run from block 0 up to where it stopped.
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
             // Block 5 fails three times and is accepted at the fourth sending, so three errors in
             // a row do not end the update.
             o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR};
             // Errors add up over the whole update: this is the first for block 9 but the fourth
             // in all, 3 + 1, and it ends the run. Blocks count from 0, so blocks 0 to 8 were
             // accepted, which makes 9 of 645.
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
        // The exit code comes first: once the program has ended, its output can be searched for
        // lines printed at the very end.
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.err;
        EXPECT_TRUE(Contains(flash.out, "Firmware RV270-4K_V1.07: 645 blocks (built in)")) << flash.out;
        for (const auto& line : c.lines) EXPECT_TRUE(Contains(flash.out, device.Port() + ": " + line)) << flash.out;
        const auto blocks = device.sim.ReceivedBlocks();
        // With the count settled here, the loop below cannot pass on too few blocks.
        ASSERT_EQ(blocks.size(), c.blocksIntact);
        // A fatal check, so that one shifted block does not print hundreds of failures. It also
        // leaves the test, and the cases after it do not run.
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], Delivered().blocks[i]) << "block " << i;
    }
}

TEST(Flash, SendsAnImageFile) {
    // Writes a three-block image to a file and keeps the parsed image beside it. The two
    // references below point into this object, so it has to live to the end of the test.
    const ImageFile small(3);
    const fs::path& file = small.file;
    const FirmwareImage* image = &small.image;

    Device device;
    Flash flash({"--port", device.Port(), "--image", file.string(), "--quiet"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    ExpectIntact(device, *image);
    // A search that may match at position 0 alone, so this is a test of the beginning: nothing may
    // be printed before the outcome. What follows the last comma is left open.
    EXPECT_EQ(flash.out.rfind(device.Port() + ": update complete: 3 blocks, 0 resent, ", 0), 0u) << flash.out;
    EXPECT_EQ(std::count(flash.out.begin(), flash.out.end(), '\n'), 1) << "quiet: the outcome alone";
}

TEST(Flash, SignalsStopCleanlyAndSendNothingMore) {
    struct Case {
        int signal;
        int exitCode;
    };
    // The exit codes are 128 plus the signal's number, as a shell reports them: SIGINT 2 gives
    // 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal);
        DeviceOptions options;
        options.paced = true;
        Device device(options);
        Flash flash({"--port", device.Port()});
        // The signal has to land in the middle of an update. Five blocks in, the transfer is under
        // way and 640 blocks are still to come.
        ASSERT_TRUE(device.sim.WaitForBlocks(5, 20s));
        flash.Signal(c.signal);
        EXPECT_EQ(flash.Wait(), c.exitCode);
        const int accepted = AcceptedWhenInterrupted(flash.out);
        // The frame limit below is reckoned from this count, so a negative one ends the test here.
        ASSERT_GE(accepted, 0) << flash.out;
        // The port is closed; whatever the program wrote has reached the device by now.
        ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
        // At most the frame in flight when the signal came, nothing after it.
        EXPECT_LE(device.sim.FramesReceived(), accepted + 1);
        // Had all 645 blocks been accepted, the signal would have come too late to show anything.
        EXPECT_LT(accepted, 645);
    }
}

TEST(Flash, NamesThatAreNotUtf8StillNameTheirFileAndPort) {
    auto image = std::make_unique<FirmwareImage>();
    // The image is built by hand: two bytes of block count, low byte first, so 2, 0 means two
    // blocks; then the title field; the rest stays filled with 0x33.
    std::vector<std::uint8_t> bytes(ImageSizeFor(2), 0x33);
    bytes[0] = 2;
    bytes[1] = 0;
    // A crafted title: an escape sequence and a bell for whoever prints it raw.
    const std::string title = "A\x1b[2JB\x07";
    // The field is cleared before the shorter title goes in. Otherwise the 0x33 filler, a
    // printable "3", would follow the title and change the text expected below.
    std::fill_n(bytes.begin() + 2, kTitleSize, 0);
    std::copy(title.begin(), title.end(), bytes.begin() + 2);
    ASSERT_EQ(ParseFirmwareImage(bytes, *image), ParseResult::Accepted);
    // The byte 0xff cannot occur in UTF-8, yet a POSIX file name may hold it.
    const fs::path file = Scratch("img\xff.bin");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Device device;
    const fs::path port = Scratch("port\xfe");
    // The device's own port name cannot be chosen here, so a link gives it a name with a broken
    // byte.
    fs::create_symlink(device.Port(), port);

    Flash flash({"--port", port.string(), "--image", file.string()});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    ExpectIntact(device, *image);
    // The doubled backslashes stand for the printed characters: the escape byte 0x1b must appear
    // as the four characters \x1b.
    EXPECT_TRUE(Contains(flash.out, "Firmware A\\x1b[2JB\\x07: 2 blocks")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "port\\xfe: update complete")) << flash.out;
    // Looks for any one of these four bytes, not for the sequence, anywhere in the output.
    EXPECT_EQ(flash.out.find_first_of("\x1b\x07\xfe\xff"), std::string::npos) << "nothing raw reaches the terminal";
    fs::remove(file);
    fs::remove(port);
}

TEST(Flash, APortThatGoesAwayWhileWaitingEndsItsUpdateAtOnce) {
    DeviceOptions off;
    // An hour is far beyond the test's own limits, so this device stays unanswering throughout.
    off.powerOnDelay = std::chrono::hours(1);
    Device gone(off), other;
    Flash flash({"--port", gone.Port(), "--port", other.Port()});
    // A second request shows that the program is repeating its question, so the hang-up meets a
    // port already open and waiting.
    ASSERT_TRUE(WaitUntil([&] { return gone.sim.RequestsHeard() >= 2; }, 10s)) << "it waits for the device";
    gone.sim.HangUp();
    // At once: told while the other port is still being updated, not by a time-out.
    const std::string told = gone.Port() + ": the port is gone: " + gone.Port();
    EXPECT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), told); }, 2s)) << flash.OutSoFar();
    // The lost port decides the exit code, although the other port's update succeeded.
    EXPECT_EQ(flash.Wait(30s), 3);
    EXPECT_TRUE(Contains(flash.out, told)) << flash.out;
    ExpectIntact(other);  // the other port carries on
}

TEST(Flash, ThreeDevicesAtOnceOneFailing) {
    DeviceOptions failing;
    // Blocks 0 to 99 are accepted before the silence, hence the 100 blocks expected of this device
    // below.
    failing.silentFrom = 100;
    Device first, second(failing), third;
    Flash flash({"--port", first.Port(), "--port", second.Port(), "--port", third.Port()});
    // One failure among three gives the whole run its code, 5 for silence, even though the last
    // port named succeeds.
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
    const ImageFile image(40);
    Device devices[4] = {Device(RelayedDeviceOptions()), Device(RelayedDeviceOptions()), Device(RelayedDeviceOptions()),
                         Device(RelayedDeviceOptions())};
    Ser2net server(
        {{devices[0].Port(), true}, {devices[1].Port(), true}, {devices[2].Port(), false}, {devices[3].Port(), true}});
    ASSERT_TRUE(server.Ready());
    std::vector<std::string> args{"--image", image.file.string()};
    // Port i of the server leads to device i, and the checks below rely on that pairing. One run
    // of the program is given all four ports.
    for (std::size_t i = 0; i < 4; ++i) args.insert(args.end(), {"--port", server.Port(i)});
    Flash flash(args);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(server.Port(i));
        ExpectIntact(devices[i], image.image);
        EXPECT_TRUE(Contains(flash.out, server.Port(i) + ": update complete")) << flash.out;
    }
}

TEST(Flash, NoAnswerWithinTheWait) {
    DeviceOptions options;
    options.powerOnDelay = std::chrono::hours(1);
    Device device(options);
    Flash flash({"--port", device.Port(), "--wait", "1"});
    // Code 6 is for a device that never answered at all; silence after blocks were accepted gives
    // 5 instead.
    EXPECT_EQ(flash.Wait(), 6);
    EXPECT_TRUE(Contains(flash.out, "no answer from the device within 1 s")) << flash.out;
    // The request is repeated during the wait: five within one second means one at least about
    // every 200 ms.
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
    // The stray byte must arrive once the program is listening, so the test polls for the first
    // request, for 5 s at most.
    while (device.sim.RequestsHeard() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The loop also ends at its deadline, so the reason it ended is checked before going on.
    ASSERT_GE(device.sim.RequestsHeard(), 1);
    device.sim.Inject({0x55});
    EXPECT_EQ(flash.Wait(), 6) << flash.out;
    EXPECT_TRUE(Contains(flash.out, ": Ошибка запроса: 0x55")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "no answer from the device within 2 s")) << flash.out;
    // One request was enough to start the noise; fifteen by the end show that asking went on after
    // the stray byte.
    EXPECT_GE(device.sim.RequestsHeard(), 15);
}

TEST(Flash, TheDemoDeviceIsUpdated) {
    Flash flash({"--demo", "--quiet"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_TRUE(Contains(flash.out, ": update complete: 645 blocks, 0 resent")) << flash.out;
    EXPECT_EQ(std::count(flash.out.begin(), flash.out.end(), '\n'), 1) << flash.out;
}

// A server that answers every line setting with its baud rate has agreed to
// the baud rate alone: no update runs over a line it may not have set.
TEST(Flash, AServerThatConfirmsOnlyTheBaudRateCannotBeOpened) {
    using T = TelnetCodec;
    using Bytes = std::vector<std::uint8_t>;
    // Carries what the program sent out of the server's script to the checks at the end of the
    // test.
    std::promise<Bytes> sentByFlash;
    ScriptedServer server([&](ScriptedServer::Client& client) {
        // The server agrees to binary transfer and to no go-ahead in both directions, WILL for its
        // own side and DO for the client's, and asks for the COM port option, through which the
        // line settings travel.
        client.Send({T::IAC, T::WILL, T::BINARY, T::IAC, T::DO, T::BINARY, T::IAC, T::WILL, T::SUPPRESS_GO_AHEAD,
                     T::IAC, T::DO, T::SUPPRESS_GO_AHEAD, T::IAC, T::DO, T::COM_PORT_OPTION});
        // The first is the opening shared by all COM port requests, the second that of the purge
        // alone.
        const Bytes request = {T::IAC, T::SB, T::COM_PORT_OPTION},
                    purge = {T::IAC, T::SB, T::COM_PORT_OPTION, T::PURGE_DATA};
        const auto find = [](const Bytes& in, const Bytes& what, Bytes::const_iterator from) {
            return std::search(from, in.end(), what.begin(), what.end());
        };
        // Reads on until the purge has come, so that the settings sent ahead of it are in hand and
        // can be answered together.
        const Bytes asked =
            client.ReadUntil([&](const Bytes& got) { return find(got, purge, got.begin()) != got.end(); });
        Bytes answers;
        // One answer for each request found. The search resumes one byte after the last match, or
        // it would find the same request for ever.
        for (auto at = find(asked, request, asked.begin()); at != asked.end(); at = find(asked, request, at + 1)) {
            // The value is four bytes, highest first: 0x00004B00 is 0x4B × 256 = 75 × 256 = 19200
            // baud.
            answers.insert(answers.end(), {T::IAC, T::SB, T::COM_PORT_OPTION, T::SERVER_OFFSET + T::SET_BAUDRATE, 0x00,
                                           0x00, 0x4B, 0x00, T::IAC, T::SE});
        }
        client.Send(answers);
        sentByFlash.set_value(client.ReadUntil([](const Bytes&) { return false; }));  // until it lets go
    });
    ASSERT_FALSE(server.Name().empty());
    Flash flash({"--port", server.Name(), "--wait", "1"});
    EXPECT_EQ(flash.Wait(), 3) << flash.out << flash.err;
    // The message names the address without its scheme, so the prefix is cut off by its length.
    const std::string address = server.Name().substr(std::string("rfc2217://").size());
    EXPECT_TRUE(Contains(flash.out + flash.err,
                         "cannot open the port: " + address + ": the server did not confirm the data bits within 3 s"))
        << flash.out << flash.err;

    auto sent = sentByFlash.get_future();
    // A bounded wait, because get() below would block for ever if the server's script never
    // finished.
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
    // What reached the line through the server: negotiation only, no request.
    TelnetCodec line;
    Bytes data, replies;
    const Bytes all = sent.get();
    // Decoding parts the negotiation from the bytes meant for the serial line; what ends up in
    // data is what a device would have received.
    line.Decode(all.data(), all.size(), data, replies);
    EXPECT_TRUE(data.empty()) << data.size() << " bytes of the update were sent";
}

}  // namespace

// The real session, port and receive thread against the simulated device on a
// pseudo-terminal, on the headless event loop.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "com_port.h"
#include "device_line.h"
#include "device_simulator.h"
#include "event_loop.h"
#include "firmware_resource.h"
#include "port_line.h"
#include "protocol.h"
#include "scripted_server.h"
#include "ser2net.h"
#include "session_record.h"
#include "telnet_codec.h"
#include "update_session.h"

namespace {

using namespace std::chrono_literals;

// Loaded once, on the first call, and shared by the tests after that, so a load failure is
// reported by whichever test asks first. The returned reference stays good to the end of the
// program, which Update relies on, as it keeps only a reference to its image.
const FirmwareImage& Delivered() {
    static const auto image = [] {
        auto loaded = std::make_unique<FirmwareImage>();
        EXPECT_TRUE(LoadFirmwareImage(*loaded, EmbeddedFirmware()).Ok());
        return loaded;
    }();
    return *image;
}

// Counts the CPU time of all threads in the process, so a receive thread that spins shows up even
// while the test's own thread sleeps.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A whole update in one object. The order of the members matters: the port comes before the line
// built on it, and the session comes last because it is built on the image, loop, line and events.
// Destruction runs the other way, so the session goes first. A caller's image must outlive the
// object.
struct Update {
    const FirmwareImage& image;
    DeviceSimulator device;
    CComPort port;
    PortLine line{port};
    EventLoop loop;
    SessionRecord events;
    UpdateSession session{image, loop, line, events};

    // open: on the device's own pseudo-terminal; otherwise the test opens the port.
    explicit Update(DeviceOptions options = {}, const FirmwareImage& image = Delivered(), bool open = true)
        : image(image), device(std::move(options)) {
        // The device is started before its PortPath is used. EXPECT stands here because gtest's
        // ASSERT macros return from the function and cannot be used in a constructor.
        EXPECT_TRUE(device.Start()) << device.Error();
        if (open) {
            const CComPort::OpenResult opened = port.Open(device.PortPath());
            EXPECT_EQ(opened.code, CComPort::kOpened) << opened.reason;
        }
    }

    // Starts and runs until the update has ended or is delivered.
    bool Run() {
        session.Start();
        // False means that 60 s passed with neither outcome, which is why callers assert on it
        // before looking at the events.
        return loop.RunUntil([&] { return !events.ended.empty() || events.delivered > 0; }, 60s);
    }

    // Gives the index of the first received block that differs from the image, or the number
    // received when none does: three blocks with the second damaged give 1. A short transfer
    // without damage gives its own length, so callers compare with the exact count they expect.
    std::size_t BlocksIntact() const {
        const auto blocks = device.ReceivedBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] != image.blocks[i]) return i;
        }
        return blocks.size();
    }
};

TEST(EndToEnd, TheDeliveredImageArrivesIntact) {
    Update update;
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.events.delivered, 1);
    EXPECT_EQ(update.BlocksIntact(), 645u);
    // As many frames as blocks means that nothing was sent twice.
    EXPECT_EQ(update.device.FramesReceived(), 645);
    EXPECT_TRUE(update.events.notices.empty());
    EXPECT_EQ(update.events.accepted, 645);
}

TEST(EndToEnd, FaultsOnTheLine) {
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> setUp;
        std::vector<EndReason> ended;  // empty: runs to the last acceptance
        std::vector<std::u16string> lines;
        // Serves as two expectations: the length of the undamaged start and the number of blocks
        // the device kept.
        std::size_t blocksIntact;
        // Counts every send, resends included: one CRC error in 645 blocks makes 646 frames.
        int frames;
    };
    // A block that gets an error reply or silence is not kept by the device, though its frame is
    // counted: silence from block 50 leaves blocks 0 to 49, so 50 blocks and 51 frames. With the
    // double reply block 5 is kept, so 6 and 6, and the unknown answer brings no resend, only the
    // time-out.
    const std::vector<Case> cases = {
        {"a CRC error mid-update is resent",
         [](DeviceOptions& o) { o.replies[300] = {REPLY_CRC_ERROR}; },
         {},
         {u"Ошибка CRC при передачи блока N:300"},
         645,
         646},
        {"the fourth error ends the update",
         [](DeviceOptions& o) {
             // The keys are block numbers from 0, not frame counts: after block 10 is resent,
             // block 20 travels in a later frame and is still reported as N:20. Three errors are
             // survived by resending; the fourth, on block 40, ends the update with blocks 0 to 39
             // kept.
             o.replies[10] = {REPLY_CRC_ERROR};
             o.replies[20] = {REPLY_ADDRESS_ERROR};
             o.replies[30] = {REPLY_SIGNATURE_ERROR};
             o.replies[40] = {0x55};  // garbage
         },
         {EndReason::ErrorLimit},
         {u"Ошибка CRC при передачи блока N:10", u"Ошибка адреса в переданном блоке N:20", u"Ошибка сигнатуры",
          u"Не известный ответ = 0x55"},
         40,
         44},  // 41 blocks, 3 resends, nothing after
        {"silence ends it by the time-out",
         [](DeviceOptions& o) { o.silentFrom = 50; },
         {EndReason::TimedOut},
         {u"Oшибка тайм-аута"},
         50,
         51},
        {"a double reply is one error, then the time-out",
         [](DeviceOptions& o) { o.doubleReplyAt = 5; },
         {EndReason::TimedOut},
         {u"Не известный ответ = 0x7e 0x7e (байт: 2)", u"Oшибка тайм-аута"},
         6,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOptions options;
        c.setUp(options);
        // A new device, port and session for each case, so that counters and error totals start
        // from zero.
        Update update(options);
        // A failure here leaves the whole test, so the cases after it do not run.
        ASSERT_TRUE(update.Run());
        EXPECT_EQ(update.events.ended, c.ended);
        EXPECT_EQ(update.events.Lines(), c.lines);
        EXPECT_EQ(update.BlocksIntact(), c.blocksIntact);
        // BlocksIntact stops at the first difference; the equal total shows that no damaged block
        // follows the good ones.
        EXPECT_EQ(update.device.ReceivedBlocks().size(), c.blocksIntact);
        // Whatever was sent has left once the session says so.
        update.session.FlushLine();
        EXPECT_EQ(update.device.FramesReceived(), c.frames);
    }
}

TEST(EndToEnd, AnUnpluggedLineEndsByTheTimeOutWithoutSpinning) {
    DeviceOptions options;
    options.hangUpAt = 100;
    Update update(options);
    // Read after the fixture is built, so that loading the image and opening the port are not
    // charged to the half second allowed below.
    const double before = ProcessCpuSeconds();
    ASSERT_TRUE(update.Run());
    // The second that the time-out takes passes asleep, not spinning.
    EXPECT_LT(ProcessCpuSeconds() - before, 0.5);
    EXPECT_EQ(update.events.ended, std::vector<EndReason>{EndReason::TimedOut});
    EXPECT_EQ(update.BlocksIntact(), 100u);

    // Starting again on the dead line only requests, and Stop ends it cleanly.
    update.events.ended.clear();
    // The list was cleared first because the condition below looks for any recorded end and would
    // be met at once by the old one.
    update.session.Start();
    // False is the wanted result: 300 ms pass and the session has not ended by itself.
    EXPECT_FALSE(update.loop.RunUntil([&] { return !update.events.ended.empty(); }, 300ms));
    update.session.Stop();
    // The loop is not run between Stop and this check, so Stop has to record the end before it
    // returns.
    EXPECT_EQ(update.events.ended, std::vector<EndReason>{EndReason::Stopped});
}

TEST(EndToEnd, TheDeviceSwitchedOnLaterIsStillFound) {
    DeviceOptions options;
    // A request sent only at Start would fall into these 350 ms, so the session has to go on
    // asking until the device answers.
    options.powerOnDelay = 350ms;
    Update update(options);
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.events.delivered, 1);
    EXPECT_GE(update.device.RequestsHeard(), 4);
    EXPECT_EQ(update.BlocksIntact(), 645u);
}

TEST(EndToEnd, ThePortIsSetTo19200BaudRaw8N1WithoutFlowControl) {
    Update update;
    // No update is run, so the settings read here come from opening the port alone.
    ExpectDeviceLine(update.device.ReadLineSettings());
}

}  // namespace

namespace {

// Blocks made of the bytes Telnet would otherwise alter: its escape 0xFF, CR,
// NUL and LF, in runs and mixed with others.
const FirmwareImage& TelnetHostile() {
    static const auto image = [] {
        auto made = std::make_unique<FirmwareImage>();
        // Bounds the fill loop below and is the 40 that the test expects for both blocks and
        // frames.
        made->iLength = 40;
        made->deviceTitle = u"TELNET";
        const std::uint8_t hostile[] = {0xFF, 0x0D, 0x00, 0x0A};
        for (int b = 0; b < made->iLength; ++b) {
            for (std::size_t i = 0; i < kBlockSize; ++i) {
                // Every fourth block is a run of one hostile byte: block 0 is all 0xFF, block 4
                // all CR, block 8 all NUL, block 12 all LF, then round again. The others cycle
                // through the four, with 0x41 wherever i + b divides by 3: block 1 begins FF 0D 41
                // 0A FF 41. Sequences such as CR NUL and doubled 0xFF are where a relay that
                // mishandles Telnet escapes would drop or add bytes.
                made->blocks[static_cast<std::size_t>(b)][i] = b % 4 == 0 ? hostile[(b / 4) % 4]
                                                               : (i + static_cast<std::size_t>(b)) % 3 ? hostile[i % 4]
                                                                                                       : 0x41;
            }
        }
        return made;
    }();
    return *image;
}

TEST(NetworkPort, UpdatesThroughSer2netArriveByteForByte) {
    for (const bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw tcp");
        // The last argument keeps the fixture from opening the pseudo-terminal, which belongs to
        // ser2net here; the port connects to the server instead.
        Update update(RelayedDeviceOptions(), TelnetHostile(), false);
        // Needs the path of a started device, and being declared after the fixture it is destroyed
        // before that device.
        Ser2net server({{update.device.PortPath(), rfc2217}});
        ASSERT_TRUE(server.Ready());
        const CComPort::OpenResult opened = update.port.Open(server.Port(0));
        ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;
        ASSERT_TRUE(update.Run());
        EXPECT_EQ(update.events.delivered, 1);
        EXPECT_EQ(update.BlocksIntact(), 40u);
        // Intact blocks alone could hide a damaged frame that was resent; the frame count would
        // then be above 40.
        EXPECT_EQ(update.device.FramesReceived(), 40) << "no frame damaged on the way";

        // What the server set the device's line to.
        ExpectDeviceLine(update.device.ReadLineSettings());
    }
}

TEST(NetworkPort, OpenFailuresKeepTheirReason) {
    DeviceSimulator device;
    ASSERT_TRUE(device.Start());
    Ser2net server({{device.PortPath(), false}});
    ASSERT_TRUE(server.Ready());
    // Stays connected for the whole test, which makes the last case find the server's port in use.
    CComPort held;
    const CComPort::OpenResult opened = held.Open(server.Port(0));
    ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;

    struct Case {
        std::string name;
        std::string reason;
    };
    // The names fail at different stages: a refused connection, a host under .invalid, which is
    // reserved never to resolve, a missing port number, a number above 65535, and a connection
    // already taken.
    const Case cases[] = {
        {"tcp://127.0.0.1:1", "connection refused by 127.0.0.1:1"},
        {"rfc2217://no-such-host.invalid:4001", "name not found: no-such-host.invalid"},
        {"tcp://127.0.0.1", "not a network port"},
        {"tcp://127.0.0.1:70000", "not a network port"},
        {server.Port(0), "is open already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CComPort port;
        const CComPort::OpenResult refused = port.Open(c.name);
        EXPECT_EQ(refused.code, CComPort::kCannotOpen);
        // Only a part of the reason is compared, so the text around it may change freely.
        EXPECT_NE(refused.reason.find(c.reason), std::string::npos) << refused.reason;
    }
}

TEST(NetworkPort, AServerThatSetsAnotherLineIsRefusedNamingIt) {
    using Bytes = std::vector<std::uint8_t>;
    using T = TelnetCodec;
    const Bytes agree = {T::IAC, T::WILL, T::BINARY,
                         T::IAC, T::DO,   T::BINARY,
                         T::IAC, T::WILL, T::SUPPRESS_GO_AHEAD,
                         T::IAC, T::DO,   T::SUPPRESS_GO_AHEAD,
                         T::IAC, T::DO,   T::COM_PORT_OPTION};
    // The server's answers to speed, data bits, parity and stop bits.
    const auto answers = [](Bytes baud, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits) {
        Bytes out;
        // Wraps one value as a subnegotiation: IAC SB, the option, the command shifted by
        // SERVER_OFFSET to mark it as the server's, the value, IAC SE. The value goes out as it
        // is; Telnet wants a 0xFF inside it doubled, and no value used here contains one.
        const auto sub = [&](std::uint8_t command, const Bytes& value) {
            for (const std::uint8_t b : {T::IAC, T::SB, T::COM_PORT_OPTION, std::uint8_t(T::SERVER_OFFSET + command)})
                out.push_back(b);
            for (const std::uint8_t b : value) out.push_back(b);
            out.push_back(T::IAC);
            out.push_back(T::SE);
        };
        sub(T::SET_BAUDRATE, baud);
        sub(T::SET_DATASIZE, {dataBits});
        sub(T::SET_PARITY, {parity});
        sub(T::SET_STOPSIZE, {stopBits});
        return out;
    };
    // High byte first: 0x4B00 is 75 * 256 = 19200.
    const Bytes b19200 = {0x00, 0x00, 0x4B, 0x00};
    struct Case {
        Bytes answers;
        std::string reason;
    };
    // Each reason names a single setting. In the first case all four are wrong, with 0x012C = 300
    // for the speed, and the speed is the one reported; the last three get the speed right so that
    // a later setting is reached.
    const Case cases[] = {
        {answers({0x00, 0x00, 0x01, 0x2C}, 5, 3, 2), "the server set 300 baud, not 19200"},
        {answers({0, 0, 0, 0}, 8, 1, 1), "the server set 0 baud, not 19200"},
        {answers(b19200, 99, 1, 1), "the server set 99 data bits, not 8"},
        {answers(b19200, 8, 3, 1), "the server set parity even, not none"},
        {answers(b19200, 8, 1, 2), "the server set 2 stop bits, not 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Runs for the server's one client and refers to this pass's case, so the server is made
        // anew inside the loop.
        ScriptedServer server([&](ScriptedServer::Client& client) {
            client.Send(agree);
            // The line settings come once the options are agreed.
            const Bytes settings = {T::IAC, T::SB, T::COM_PORT_OPTION, T::SET_BAUDRATE};
            // Searches everything received so far, not just the latest piece, so a sequence split
            // between two reads is still found.
            client.ReadUntil([&](const Bytes& got) {
                return std::search(got.begin(), got.end(), settings.begin(), settings.end()) != got.end();
            });
            client.Send(c.answers);
        });
        ASSERT_FALSE(server.Name().empty());
        CComPort port;
        const CComPort::OpenResult refused = port.Open(server.Name());
        // Not kCannotOpen: the connection was made, and it is the line behind it that is refused.
        EXPECT_EQ(refused.code, CComPort::kCannotConfigure);
        // The reason carries the address without its scheme, so the port number is cut from behind
        // the last colon of the server's name.
        EXPECT_EQ(refused.reason, "127.0.0.1:" + server.Name().substr(server.Name().rfind(':') + 1) + ": " + c.reason);
        port.Close();
    }
}

// Bytes a server passed on before the open completed answer nothing of ours:
// none of them may reach the update as a reply, however many there are.
TEST(NetworkPort, WhatAServerSendsDuringTheOpenNeverReachesTheUpdate) {
    using Bytes = std::vector<std::uint8_t>;
    using T = TelnetCodec;
    // 1 MiB of the byte that means success: a single one reaching a session could pass for the
    // answer to a block not yet taken.
    const Bytes stale(1 << 20, REPLY_OK);
    ScriptedServer server([&](ScriptedServer::Client& client) {
        client.Send({T::IAC, T::WILL, T::BINARY, T::IAC, T::DO, T::BINARY, T::IAC, T::WILL, T::SUPPRESS_GO_AHEAD,
                     T::IAC, T::DO, T::SUPPRESS_GO_AHEAD, T::IAC, T::DO, T::COM_PORT_OPTION});
        client.Send(stale);  // a flood in the middle of the negotiation
        const Bytes settings = {T::IAC, T::SB, T::COM_PORT_OPTION, T::SET_BAUDRATE};
        client.ReadUntil([&](const Bytes& got) {
            return std::search(got.begin(), got.end(), settings.begin(), settings.end()) != got.end();
        });
        client.Send(stale);  // and another before the answers
        Bytes answers;
        // The values asked for, so that this open succeeds where those of the test before are
        // refused.
        const std::pair<std::uint8_t, Bytes> agreed[] = {{T::SET_BAUDRATE, {0x00, 0x00, 0x4B, 0x00}},
                                                         {T::SET_DATASIZE, {8}},
                                                         {T::SET_PARITY, {1}},
                                                         {T::SET_STOPSIZE, {1}},
                                                         {T::SET_CONTROL, {T::CONTROL_NO_FLOW}}};
        for (const auto& [command, value] : agreed) {
            for (const std::uint8_t b : {T::IAC, T::SB, T::COM_PORT_OPTION, std::uint8_t(T::SERVER_OFFSET + command)})
                answers.push_back(b);
            answers.insert(answers.end(), value.begin(), value.end());
            answers.push_back(T::IAC);
            answers.push_back(T::SE);
        }
        client.Send(answers);
        // The first thing the program sends on the line is answered with one byte.
        client.ReadUntil(
            [](const Bytes& got) { return std::find(got.begin(), got.end(), REQUEST_UPDATE) != got.end(); });
        // Sent only after the request, so it is the one byte that counts as an answer.
        client.Send({0x42});
    });
    ASSERT_FALSE(server.Name().empty());

    // The sink fills the buffer under this lock while the test thread waits on it. All three are
    // declared before the port, so they outlive the port that holds the sink.
    std::mutex mutex;
    std::condition_variable arrived;
    Bytes received;
    CComPort port;
    // Set before Open, so that stale bytes let through during the open would be recorded too.
    port.SetReceiveSink([&](const std::uint8_t* bytes, std::size_t count) {
        std::lock_guard lock(mutex);
        received.insert(received.end(), bytes, bytes + count);
        arrived.notify_all();
    });
    const CComPort::OpenResult opened = port.Open(server.Name());
    ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;
    port.Write(&REQUEST_UPDATE, 1);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return !received.empty(); }));
        // Equality rather than a search for 0x42: a stale byte in front of it fails the test.
        EXPECT_EQ(received, Bytes{0x42});
    }
    port.Close();
}

// A server that asks and asks without reading the answers fills the socket:
// the open still ends by its 3 s, however long each send would stall.
TEST(NetworkPort, TheOpenEndsInTimeWhenTheServerStopsReading) {
    using T = TelnetCodec;
    std::vector<std::uint8_t> asks;
    // About 5.6 million requests of three bytes, 16 MiB in all. Each WONT is three bytes as well,
    // so the answers grow as large while the handler reads none of them.
    for (int i = 0; i < (16 << 20) / 3; ++i) asks.insert(asks.end(), {T::IAC, T::DO, 0x99});  // each answered WONT
    ScriptedServer server([&](ScriptedServer::Client& client) { client.Send(asks); });
    ASSERT_FALSE(server.Name().empty());
    CComPort port;
    const auto start = std::chrono::steady_clock::now();
    const CComPort::OpenResult opened = port.Open(server.Name());
    EXPECT_EQ(opened.code, CComPort::kCannotConfigure);
    // Taken before the checks, so that it measures the open alone; the limit of 4 s leaves one
    // second above the open's own 3 s.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(opened.reason.find("within 3 s"), std::string::npos) << opened.reason;
    EXPECT_LT(took, 4s);
    port.Close();
}

// Close does not wait out a write stalled on a server that takes nothing more.
TEST(NetworkPort, CloseEndsAWriteStalledOnTheServer) {
    std::promise<void> closed;
    auto closedSeen = closed.get_future().share();
    // Holds the connection without reading until the test is over, at most 10 s. The future is
    // shared because the handler keeps a copy, and a plain std::future cannot be copied.
    ScriptedServer server([closedSeen](ScriptedServer::Client&) { closedSeen.wait_for(10s); });
    ASSERT_FALSE(server.Name().empty());
    CComPort port;
    // The handler sends nothing at all, so this open must succeed without any negotiation.
    const CComPort::OpenResult opened = port.Open(server.Name(false));
    ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;
    std::promise<void> writing;
    std::promise<int> written;
    auto result = written.get_future();
    std::thread writer([&] {
        const std::vector<std::uint8_t> flood(64 << 20, 0x55);  // far more than both sockets hold
        // Signalled after the 64 MiB are allocated, so the pause below is spent on the write and
        // not on filling memory.
        writing.set_value();
        written.set_value(port.Write(flood.data(), static_cast<int>(flood.size())));
    });
    writing.get_future().wait();
    // Time for the write to fill both sockets and stall, not a proof of anything.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "Close waited for the stalled write";
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    writer.join();
    // The interrupted write must not report a positive count, which a caller could take for bytes
    // delivered.
    EXPECT_LE(result.get(), 0);
    // Lets the handler return now instead of after its 10 s.
    closed.set_value();
}

TEST(NetworkPort, AServerThatDiesMidUpdateEndsItByTheTimeOutWithoutSpinning) {
    DeviceOptions paced;
    paced.paced = true;
    Update update(RelayedDeviceOptions(paced), Delivered(), false);
    // Held by pointer so that the server can be destroyed in the middle of the update while the
    // fixture lives on.
    auto server = std::make_unique<Ser2net>(std::vector<Ser2net::Connection>{{update.device.PortPath(), true}});
    ASSERT_TRUE(server->Ready());
    const CComPort::OpenResult opened = update.port.Open(server->Port(0));
    ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;

    // Run is not used, as it would go on to the end of the update; the loop is stopped at 20 of
    // 645 blocks instead.
    update.session.Start();
    ASSERT_TRUE(update.loop.RunUntil([&] { return update.events.accepted >= 20; }, 30s));
    server.reset();
    // Read after the server is gone, so that taking it down is not counted.
    const double cpuBefore = ProcessCpuSeconds();
    ASSERT_TRUE(update.loop.RunUntil([&] { return !update.events.ended.empty(); }, 10s));
    EXPECT_EQ(update.events.ended.back(), EndReason::TimedOut);
    EXPECT_TRUE(update.events.lineGone);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5) << "the receive thread stops watching a closed connection";
}

}  // namespace

// brivane-flash.exe under Wine against simulated devices on pseudo-terminals
// that Wine sees as COM ports. scripts/test-windows maps COM7 and COM12 to
// two links in the ports folder; each test points the links at its devices.
// Wine enforces no exclusive open and its ReadFile waits on an empty queue,
// so no test here relies on either; the port held by another program is
// tested on Linux only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_program.h"
#include "device_line.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "free_port.h"
#include "http_client.h"
#include "protocol.h"
#include "ser2net.h"

namespace {

using namespace std::chrono_literals;

const FirmwareImage& Delivered() {
    static const auto image = [] {
        auto loaded = std::make_unique<FirmwareImage>();
        LoadFirmwareImage(*loaded, EmbeddedFirmware());
        return loaded;
    }();
    return *image;
}

// A simulated device behind a COM name.
struct ComDevice {
    DeviceSimulator sim;
    std::string com;
    ComDevice(const std::string& name, DeviceOptions options = {}) : sim(std::move(options)), com(name) {
        EXPECT_TRUE(sim.Start()) << sim.Error();
        const fs::path link = fs::path(BRIVANE_WINE_PORTS) / name;
        fs::remove(link);
        fs::create_symlink(sim.PortPath(), link);
    }
    std::size_t BlocksIntact() const {
        const auto blocks = sim.ReceivedBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] != Delivered().blocks[i]) return i;
        }
        return blocks.size();
    }
};

class FlashExe : public ChildProgram {
public:
    explicit FlashExe(const std::vector<std::string>& args)
        : ChildProgram(Command(args), -1, {"LD_PRELOAD=" BRIVANE_MODEM_LINES}) {}
    // Its exit code; a crash at exit (Wine names it, and goes on to exit 0) fails the test.
    int Wait() {
        const int code = ChildProgram::Wait();
        EXPECT_EQ(err.find("Unhandled"), std::string::npos) << err;
        return code;
    }

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> command{BRIVANE_WINE_RUN, BRIVANE_FLASH_EXE};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FlashUnderWine, OutcomesAndTheirExitCodes) {
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> setUp;
        int exitCode;
        std::string line;
        std::size_t blocksIntact;
    };
    const std::vector<Case> cases = {
        {"a whole update", [](DeviceOptions&) {}, 0, "update complete: 645 blocks, 0 resent", 645},
        {"a CRC error resent", [](DeviceOptions& o) { o.replies[200] = {REPLY_CRC_ERROR}; }, 0,
         "update complete: 645 blocks, 1 resent", 645},
        {"the fourth error",
         [](DeviceOptions& o) {
             o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_CRC_ERROR};
         },
         4, "update ended by device errors after 5 of 645 blocks", 5},
        {"silence", [](DeviceOptions& o) { o.silentFrom = 20; }, 5,
         "update ended: no reply within 1 s, after 20 of 645 blocks", 20},
        {"an unplugged line", [](DeviceOptions& o) { o.hangUpAt = 30; }, 5,
         "update ended: no reply within 1 s, after 30 of 645 blocks", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOptions options;
        c.setUp(options);
        ComDevice device("COM7", options);
        FlashExe flash({"--port", "COM7"});
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.err;
        EXPECT_TRUE(Contains(flash.out, "COM7: " + c.line)) << flash.out;
        // Into a file, not a console: the device's Russian texts as UTF-8 bytes.
        if (options.replies.count(200)) {
            EXPECT_TRUE(Contains(flash.out, "Ошибка CRC при передачи блока N:200")) << flash.out;
        }
        EXPECT_EQ(device.BlocksIntact(), c.blocksIntact);
        EXPECT_EQ(device.sim.ReceivedBlocks().size(), c.blocksIntact);
    }
}

// A line that another program left cooked (echo, line editing, CR to LF),
// with hardware and software flow control and parity checking: while the port
// is open its settings are whole for this line, as Wine passes them on to the
// terminal under it (and given back at close).
TEST(FlashUnderWine, ALineLeftWithFlowControlIsSetWhole) {
    DeviceOptions paced;
    paced.paced = true;
    ComDevice device("COM7", paced);
    {
        const int fd = ::open(device.sim.PortPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios left{};
        ASSERT_EQ(::tcgetattr(fd, &left), 0);
        left.c_cflag |= CRTSCTS | PARENB;
        left.c_iflag |= IXON | IXOFF | INPCK | ICRNL;
        left.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        left.c_oflag |= OPOST;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &left), 0);
        ::close(fd);
    }
    ASSERT_TRUE(device.sim.ReadLineSettings().hardwareFlow);
    ASSERT_FALSE(device.sim.ReadLineSettings().raw);
    FlashExe flash({"--port", "COM7"});
    // Set on opening, before the first request; read then, so that a line left
    // cooked (which holds the replies back) is shown rather than waited out.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (device.sim.RequestsHeard() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    ASSERT_GT(device.sim.RequestsHeard(), 0) << flash.OutSoFar();
    ExpectDeviceLine(device.sim.ReadLineSettings());
    ASSERT_TRUE(device.sim.WaitForBlocks(5, 60s));
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.err;
}

// In-process checks of the Windows side: the line's state read back from the
// port after it opened, and text written to a console (a terminal here, which
// Wine makes the program's console).
TEST(FlashUnderWine, LineReadBackAndConsoleTextInProcess) {
    ComDevice device("COM7");
    ChildProgram line({BRIVANE_WINE_RUN, BRIVANE_LINE_CONSOLE_TESTS_EXE, "--gtest_filter=SerialLine.*"}, -1,
                      {"LD_PRELOAD=" BRIVANE_MODEM_LINES, "BRIVANE_TEST_PORT=COM7"});
    EXPECT_EQ(line.Wait(), 0) << line.out << line.err;
    EXPECT_TRUE(Contains(line.out, "[  PASSED  ] 2 tests")) << line.out;
    ChildProgram console({"/usr/bin/script", "-qec",
                          std::string("'") + BRIVANE_WINE_RUN + "' '" + BRIVANE_LINE_CONSOLE_TESTS_EXE +
                              "' --gtest_filter=ConsoleText.*",
                          "/dev/null"});
    EXPECT_EQ(console.Wait(), 0) << console.out << console.err;
    // The terminal shows the console's text, which the test read back as written.
    EXPECT_TRUE(Contains(console.out, "Ошибка CRC при передачи блока N:200")) << console.out;
}

TEST(FlashUnderWine, RefusalsAndTheWait) {
    DeviceOptions off;
    off.powerOnDelay = std::chrono::hours(1);
    ComDevice device("COM7", off);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--port", "COM99"}, 3, "cannot open the port: no such port: COM99"},
        {{"--port", "COM7", "--wait", "1"}, 6, "no answer from the device within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FlashExe flash(c.args);
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.err;
        EXPECT_TRUE(Contains(flash.out + flash.err, c.message)) << flash.out << flash.err;
    }
}

TEST(FlashUnderWine, TwoDevicesAtOnceOneOfThemOnCom12) {
    ComDevice first("COM7"), second("COM12");
    FlashExe flash({"--port", "COM7", "--port", "COM12"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_EQ(first.BlocksIntact(), 645u);
    EXPECT_EQ(second.BlocksIntact(), 645u);
    EXPECT_TRUE(Contains(flash.out, "COM12: update complete")) << flash.out;
}

TEST(FlashUnderWine, AStationUpdatesDeviceAfterDeviceOnCom7) {
    DeviceOptions station;
    station.offAfterUpdate = true;
    ComDevice device("COM7", station);
    FlashExe flash({"--station", "--count", "2", "--port", "COM7"});
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 120s));
    EXPECT_EQ(device.BlocksIntact(), 645u);
    device.sim.Reconfigure(station);  // the next device is switched on
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 120s));
    EXPECT_EQ(device.BlocksIntact(), 645u);
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, "COM7: device 2: update complete")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 2 updated, 0 failed")) << flash.out;
}

TEST(FlashUnderWine, ListPortsShowsTheMappedPorts) {
    FlashExe flash({"--list-ports"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_TRUE(Contains(flash.out, "COM7\r\n") || Contains(flash.out, "COM7\n")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "COM12")) << flash.out;
}

// An FTDI adapter's driver keeps its latency timer in its device parameters;
// the key is made here, in the tests' own prefix, as the driver makes it.
class FtdiKey {
public:
    FtdiKey(const std::string& port, unsigned latency) {
        Reg({"add", kKey, "/v", "PortName", "/t", "REG_SZ", "/d", port, "/f"});
        Reg({"add", kKey, "/v", "LatencyTimer", "/t", "REG_DWORD", "/d", std::to_string(latency), "/f"});
    }
    ~FtdiKey() { Reg({"delete", kRoot, "/f"}); }

private:
    static constexpr char kRoot[] = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+BRIVTEST";
    static constexpr char kKey[] =
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+BRIVTEST\\0000\\Device Parameters";
    static void Reg(std::vector<std::string> args) {
        args.insert(args.begin(), {BRIVANE_WINE_RUN, "reg"});
        ChildProgram reg(args);
        EXPECT_EQ(reg.Wait(), 0) << reg.err;
    }
};

TEST(FlashUnderWine, AnFtdiAdaptersLatencyTimerIsReadAndToldOnce) {
    FtdiKey key("COM7", 16);
    FlashExe listed({"--list-ports"});
    EXPECT_EQ(listed.Wait(), 0) << listed.err;
    EXPECT_TRUE(Contains(listed.out, "COM7  latency timer 16 ms")) << listed.out;
    ComDevice device("COM7");
    FlashExe flash({"--port", "COM7"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    const std::string told = "COM7: its FTDI adapter holds each reply up to its latency timer, 16 ms";
    const auto first = flash.err.find(told);
    EXPECT_NE(first, std::string::npos) << flash.err;
    EXPECT_EQ(flash.err.find(told, first + 1), std::string::npos) << "told once: " << flash.err;
    EXPECT_EQ(device.BlocksIntact(), 645u);
}

TEST(FlashUnderWine, CtrlCStopsAndSendsNothingMore) {
    DeviceOptions options;
    options.paced = true;
    ComDevice device("COM7", options);
    FlashExe flash({"--port", "COM7"});
    ASSERT_TRUE(device.sim.WaitForBlocks(10, 60s));
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.err;
    const int accepted = AcceptedWhenInterrupted(flash.out);
    ASSERT_GE(accepted, 0) << flash.out;
    ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
    EXPECT_LE(device.sim.FramesReceived(), accepted + 1);
}

TEST(FlashUnderWine, DevicesBehindASerialDeviceServerOverWinsock) {
    DeviceSimulator raw(RelayedDeviceOptions()), telnet(RelayedDeviceOptions());
    ASSERT_TRUE(raw.Start() && telnet.Start());
    Ser2net server({{raw.PortPath(), false}, {telnet.PortPath(), true}});
    ASSERT_TRUE(server.Ready());
    FlashExe flash({"--port", server.Port(0), "--port", server.Port(1)});
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    for (const DeviceSimulator* device : {&raw, &telnet}) {
        const auto blocks = device->ReceivedBlocks();
        ASSERT_EQ(blocks.size(), 645u);
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], Delivered().blocks[i]) << "block " << i;
    }

    FlashExe refused({"--port", "tcp://127.0.0.1:1"});
    EXPECT_EQ(refused.Wait(), 3);
    EXPECT_TRUE(Contains(refused.out, "connection refused by 127.0.0.1:1")) << refused.out;
}

// The station page served by brivane-flash.exe over Winsock, read from the
// Linux side: the page, its state and its event stream, after one device
// succeeded on COM7 and one failed by the fourth error on COM12.
TEST(FlashUnderWine, TheStationPageIsServedFromWindows) {
    DeviceOptions good;
    good.offAfterUpdate = true;
    DeviceOptions bad = good;
    bad.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_CRC_ERROR};
    ComDevice first("COM7", good), second("COM12", bad);
    const int port = FreePort();
    FlashExe flash(
        {"--station", "--serve", "127.0.0.1:" + std::to_string(port), "--json", "--port", "COM7", "--port", "COM12"});
    ASSERT_TRUE(first.sim.WaitForBlocks(645, 120s)) << flash.OutSoFar();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!Contains(flash.OutSoFar(), "\"outcome\":\"device-errors\"") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Contains(flash.OutSoFar(), "{\"event\":\"page\",\"url\":\"http://127.0.0.1:" + std::to_string(port)))
        << flash.OutSoFar();

    HttpConnection page(port);
    EXPECT_EQ(Fetch(page, "/").Status(), 200) << page.text;
    EXPECT_TRUE(Contains(page.Body(), "<script src=\"/station.js\"")) << page.text;
    using Json = nlohmann::json;
    nlohmann::json state;
    const auto settled = std::chrono::steady_clock::now() + 30s;
    do {
        HttpConnection connection(port);
        state = Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
    } while ((!state.is_object() || state["failed"] != 1) && std::chrono::steady_clock::now() < settled);
    ASSERT_TRUE(state.is_object());
    EXPECT_FALSE(state["station"].get<std::string>().empty());
    EXPECT_EQ(state["updated"], 1);
    EXPECT_EQ(state["failed"], 1);
    ASSERT_EQ(state["ports"].size(), 2u);
    EXPECT_EQ(state["ports"][0]["port"], "COM7");
    EXPECT_EQ(state["ports"][0]["state"], "success");
    EXPECT_EQ(state["ports"][1]["port"], "COM12");
    EXPECT_EQ(state["ports"][1]["state"], "failed");
    EXPECT_EQ(state["ports"][1]["reason"], "Не выполнено: принято 5 из 645");

    HttpConnection events(port);
    events.Get("/api/events");
    EXPECT_TRUE(events.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    HttpConnection post(port);
    EXPECT_EQ(Fetch(post, "/api/state", "POST").Status(), 405);
    // A second station on the same address is refused before it opens a port.
    FlashExe refused({"--station", "--serve", "127.0.0.1:" + std::to_string(port), "--port", "COM99"});
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_TRUE(Contains(refused.err, "cannot serve the station page on 127.0.0.1:" + std::to_string(port) +
                                          ": the address is already in use"))
        << refused.err;
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 4) << flash.out << flash.err;
}

}  // namespace

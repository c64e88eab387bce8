// brivane-flash, the real program, as a station: device after device on each
// port, until the count, a signal or the port's end.

#include <signal.h>

#include <random>

#include "flash_program.h"
#include "next_device.h"
#include "protocol.h"
#include "scripted_server.h"

using namespace std::chrono_literals;

namespace {

// The next device on the port once this one has every block, checked whole.
void SwapAfterWholeUpdate(Device& device, DeviceOptions next = StationDevice()) {
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    ExpectIntact(device);
    device.sim.Reconfigure(std::move(next));
}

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
    for (const std::string& event :
         {"{\"event\":\"finished\"," + port + ",\"device\":1,", "{\"event\":\"failed\"," + port + ",\"device\":2,",
          "{\"event\":\"finished\"," + port + ",\"device\":3,", "{\"event\":\"waiting\"," + port + ",\"device\":4}",
          "{\"event\":\"summary\",\"updated\":2,\"failed\":1,\"ports\":[{" + port +
              ",\"updated\":2,\"failed\":1,\"failures\":{\"device-errors\":1}}]}"})
        EXPECT_TRUE(Contains(flash.out, event)) << event << "\n" << flash.out;
}

TEST(FlashStation, StoppedWhileWaitingPrintsTheSummary) {
    for (const auto& [signal, exitCode] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        DeviceOptions off = StationDevice();
        off.powerOnDelay = std::chrono::hours(1);
        Device device(off);
        Flash flash({"--station", "--port", device.Port()});
        ASSERT_TRUE(WaitUntil([&] { return device.sim.RequestsHeard() > 0; }));
        flash.Signal(signal);
        EXPECT_EQ(flash.Wait(), exitCode);
        EXPECT_TRUE(Contains(flash.out, "Station: 0 updated, 0 failed")) << flash.out;
        EXPECT_TRUE(Contains(flash.out, device.Port() + " ")) << flash.out;
        EXPECT_TRUE(Contains(flash.out, "0        0  none")) << flash.out;
    }
}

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
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "waiting for device 2"); }));
    first->sim.HangUp();
    Device second(StationDevice());
    fs::remove(link);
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
    std::mt19937 random(7);
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
    // As fast as the line takes it, for twice the quiet that would start the next device.
    const auto floodEnd = std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(NextDevice::kQuietMs);
    while (std::chrono::steady_clock::now() < floodEnd) device.sim.Inject(chunk);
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

// A network port is not connected again and again (each try would hold every
// other port for its seconds): once its server closes, it takes no more devices.
TEST(FlashStation, ANetworkPortThatClosesTakesNoMoreDevices) {
    ScriptedServer server([](ScriptedServer::Client& client) {
        client.ReadUntil([](const auto& read) { return read.size() >= 2; });  // two requests, then it closes
    });
    ASSERT_FALSE(server.Name(false).empty());
    Flash flash({"--station", "--port", server.Name(false)});
    EXPECT_EQ(flash.Wait(60s), 3) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out, server.Name(false) + ": the port is gone; it takes no more devices")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 0 updated, 0 failed")) << flash.out;
}

}  // namespace

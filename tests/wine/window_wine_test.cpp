// brivane.exe under Wine on the virtual display, driven as a user drives it:
// a real click on Start, against the simulated device on the pseudo-terminal
// that Wine sees as COM7. The in-process window tests cover the rest; this
// one proves the wiring from the mouse to the port.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "child_program.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "wine_window.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowUnderWine, AClickOnStartUpdatesTheDeviceOnCom7) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: scripts/test-windows starts Xvfb";
    FirmwareImage image;
    ASSERT_TRUE(LoadFirmwareImage(image, EmbeddedFirmware()).Ok());

    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    const fs::path link = fs::path(BRIVANE_WINE_PORTS) / "COM7";
    fs::remove(link);
    fs::create_symlink(device.PortPath(), link);

    ChildProgram window({BRIVANE_WINE_RUN, BRIVANE_WINDOW_EXE, "--port", "COM7"}, -1,
                        {"LD_PRELOAD=" BRIVANE_MODEM_LINES});
    const std::string id = WaitForWindow("Обновление ПО", 60s);
    ASSERT_FALSE(id.empty()) << "no window appeared";

    // Start's middle: the menu bar (19 px) above the form, the button at 18,10 65 x 21.
    Output("xdotool mousemove --window " + id + " 50 40 click 1");
    ASSERT_TRUE(device.WaitForBlocks(static_cast<std::size_t>(image.iLength), 120s))
        << device.ReceivedBlocks().size() << " blocks";
    const auto blocks = device.ReceivedBlocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;

    // Alt+F4, typed into the window that the click gave the focus, closes it
    // as its close button would, with no question asked.
    Output("xdotool key alt+F4");
    EXPECT_EQ(window.Wait(30s), 0);
    EXPECT_EQ(window.err.find("Unhandled"), std::string::npos) << window.err;  // Wine's word for a crash
}

// --station: one click, then each device as it is switched on, with no other click.
TEST(WindowUnderWine, AStationUpdatesTwoDevicesOnCom7AfterOneClick) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: scripts/test-windows starts Xvfb";
    FirmwareImage image;
    ASSERT_TRUE(LoadFirmwareImage(image, EmbeddedFirmware()).Ok());
    DeviceOptions station;
    station.offAfterUpdate = true;
    DeviceSimulator device(station);
    ASSERT_TRUE(device.Start()) << device.Error();
    const fs::path link = fs::path(BRIVANE_WINE_PORTS) / "COM7";
    fs::remove(link);
    fs::create_symlink(device.PortPath(), link);

    ChildProgram window({BRIVANE_WINE_RUN, BRIVANE_WINDOW_EXE, "--station", "--port", "COM7"}, -1,
                        {"LD_PRELOAD=" BRIVANE_MODEM_LINES});
    const std::string id = WaitForWindow("Обновление ПО", 60s);
    ASSERT_FALSE(id.empty()) << "no window appeared";
    Output("xdotool mousemove --window " + id + " 50 40 click 1");
    for (int updated = 1; updated <= 2; ++updated) {
        SCOPED_TRACE(updated);
        ASSERT_TRUE(device.WaitForBlocks(static_cast<std::size_t>(image.iLength), 120s))
            << device.ReceivedBlocks().size() << " blocks";
        const auto blocks = device.ReceivedBlocks();
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;
        // The next device is switched on; the third stays off, and its port hears the window wait for it.
        DeviceOptions next = station;
        if (updated == 2) next.powerOnDelay = std::chrono::hours(1);
        device.Reconfigure(next);
    }
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (device.RequestsHeard() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    ASSERT_GT(device.RequestsHeard(), 0) << "the window did not go on to a third device";

    // Waiting, not sending: Alt+F4 closes the window with no question.
    Output("xdotool key alt+F4");
    EXPECT_EQ(window.Wait(30s), 0);
    EXPECT_EQ(window.err.find("Unhandled"), std::string::npos) << window.err;
}

}  // namespace

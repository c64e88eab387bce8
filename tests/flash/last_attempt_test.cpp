// A unit is judged by its last attempt, through the real programs on
// simulated devices: updated, then interrupted part way, it is updated in no
// report and --once updates it again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "child_program.h"
#include "device_simulator.h"

using namespace std::chrono_literals;

namespace {

int Ended(ChildProgram& program) { return program.Wait(); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LastAttempt, AUnitUpdatedThenInterruptedIsNotUpdatedAndOnceUpdatesItAgain) {
    const fs::path log = Scratch("last-attempt.jsonl");
    fs::remove(log);
    const std::string unit = "SN-001";
    {
        DeviceSimulator device;
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram first({BRIVANE_FLASH_PATH, "--unit", unit, "--log", log.string(), "--port", device.PortPath()});
        ASSERT_EQ(Ended(first), 0) << first.out << first.err;
    }
    int accepted = -1;
    {
        DeviceOptions paced;
        paced.paced = true;
        DeviceSimulator device(paced);
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram second({BRIVANE_FLASH_PATH, "--unit", unit, "--log", log.string(), "--port", device.PortPath()});
        ASSERT_TRUE(device.WaitForBlocks(5, 60s));
        second.Signal(SIGINT);
        ASSERT_EQ(Ended(second), 130) << second.out << second.err;
        accepted = AcceptedWhenInterrupted(second.out);
        ASSERT_GT(accepted, 0) << second.out;
    }
    ChildProgram history({BRIVANE_REPORT_PATH, log.string(), "--unit", unit});
    ASSERT_EQ(Ended(history), 0) << history.err;
    EXPECT_TRUE(
        Contains(history.out.substr(0, history.out.find('\n')),
                 "; last attempt interrupted at " + std::to_string(accepted) + " of 645 blocks: update it again"))
        << history.out;
    ChildProgram figures({BRIVANE_REPORT_PATH, log.string()});
    ASSERT_EQ(Ended(figures), 0) << figures.err;
    EXPECT_TRUE(Contains(figures.out, "units: 1 attempted, 0 updated, 0 at the first attempt")) << figures.out;
    {
        DeviceSimulator device;
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram again(
            {BRIVANE_FLASH_PATH, "--unit", unit, "--once", "--log", log.string(), "--port", device.PortPath()});
        EXPECT_EQ(Ended(again), 0) << again.out << again.err;
        EXPECT_EQ(device.ReceivedBlocks().size(), 645u);
    }
    {
        DeviceSimulator device;
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram refused(
            {BRIVANE_FLASH_PATH, "--unit", unit, "--once", "--log", log.string(), "--port", device.PortPath()});
        EXPECT_EQ(Ended(refused), 2) << refused.out << refused.err;
        EXPECT_TRUE(Contains(refused.err, "unit SN-001 was updated with this image at ")) << refused.err;
        EXPECT_EQ(device.RequestsHeard(), 0);
    }
    ChildProgram after({BRIVANE_REPORT_PATH, log.string()});
    ASSERT_EQ(Ended(after), 0) << after.err;
    EXPECT_TRUE(Contains(after.out, "units: 1 attempted, 1 updated, 0 at the first attempt")) << after.out;
    fs::remove(log);
}

}  // namespace

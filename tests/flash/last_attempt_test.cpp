// A unit is judged by its last attempt, through the real programs on
// simulated devices: updated, then interrupted part way, it is updated in no
// report and --once updates it again.

#include <signal.h>

#include "flash_program.h"

using namespace std::chrono_literals;

namespace {

// brivane-report on a log, its output once it has ended.
std::string Report(const std::vector<std::string>& args) {
    // The program's path goes first, its arguments after it.
    std::vector<std::string> command{BRIVANE_REPORT_PATH};
    command.insert(command.end(), args.begin(), args.end());
    ChildProgram report(command);
    EXPECT_EQ(report.Wait(), 0) << report.err;
    return report.out;
}

TEST(LastAttempt, AUnitUpdatedThenInterruptedIsNotUpdatedAndOnceUpdatesItAgain) {
    const fs::path log = Scratch("last-attempt.jsonl");
    // A log left by an earlier run would add its attempts to the counts expected below.
    fs::remove(log);
    const std::vector<std::string> unit{"--unit", "SN-001", "--log", log.string()};
    // Puts the unit and the log in front of the given options, so all four runs write to and read
    // from the same history.
    const auto with = [&unit](std::vector<std::string> more) {
        more.insert(more.begin(), unit.begin(), unit.end());
        return more;
    };
    {
        // The block ends this device and its program before the next run starts on a fresh one.
        Device device;
        Flash first(with({"--port", device.Port()}));
        ASSERT_EQ(first.Wait(), 0) << first.out << first.err;
    }
    // Kept outside the block because the report is compared with it after the device is gone.
    int accepted = -1;
    {
        DeviceOptions paced;
        paced.paced = true;
        Device device(paced);
        Flash second(with({"--port", device.Port()}));
        ASSERT_TRUE(device.sim.WaitForBlocks(5, 60s));
        second.Signal(SIGINT);
        ASSERT_EQ(second.Wait(), 130) << second.out << second.err;
        accepted = AcceptedWhenInterrupted(second.out);
        ASSERT_GT(accepted, 0) << second.out;
    }
    const std::string history = Report({log.string(), "--unit", "SN-001"});
    EXPECT_TRUE(
        Contains(history.substr(0, history.find('\n')),
                 "; last attempt interrupted at " + std::to_string(accepted) + " of 645 blocks: update it again"))
        << history;
    // Two runs of one serial are one unit attempted. Its earlier success no longer counts, hence 0
    // updated.
    EXPECT_TRUE(Contains(Report({log.string()}), "units: 1 attempted, 0 updated, 0 at the first attempt"));
    {
        Device device;
        Flash again(with({"--once", "--port", device.Port()}));
        EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
        ExpectIntact(device);
    }
    {
        Device device;
        Flash refused(with({"--once", "--port", device.Port()}));
        EXPECT_EQ(refused.Wait(), 2) << refused.out << refused.err;
        EXPECT_TRUE(Contains(refused.err, "unit SN-001 was updated with this image at ")) << refused.err;
        // The refusal comes before the device is asked anything.
        EXPECT_EQ(device.sim.RequestsHeard(), 0);
    }
    // The third run makes the unit updated again, but not at the first attempt, although the very
    // first run had succeeded.
    EXPECT_TRUE(Contains(Report({log.string()}), "units: 1 attempted, 1 updated, 0 at the first attempt"));
    fs::remove(log);
}

}  // namespace

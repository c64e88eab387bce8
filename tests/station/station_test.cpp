// What a station does, with no port and a fake clock: the devices counted,
// the error lines capped, the next device started from a timer.

#include <gtest/gtest.h>

#include <vector>

#include "error_line_cap.h"
#include "event_loop.h"
#include "next_device.h"
#include "station_tally.h"

namespace {

using namespace std::chrono_literals;

TEST(StationTally, CountsOnlyDeviceAttemptsAndKeepsTheFirstFailure) {
    struct Device {
        UpdateOutcome outcome;
        int accepted;
    };
    const std::vector<Device> devices = {
        {UpdateOutcome::Interrupted, 0},  // stopped while waiting, or before block 1: no device
        {UpdateOutcome::PortGone, 0},     // the port lost before block 1: no device
        {UpdateOutcome::Success, 645},
        {UpdateOutcome::Interrupted, 3},  // the station's doing, never the
                                          // first failure
        {UpdateOutcome::TimedOut, 0},
        {UpdateOutcome::DeviceErrors, 0},
        {UpdateOutcome::Success, 645},
    };
    StationTally tally;
    for (const auto& device : devices) tally.Ended(device.outcome, device.accepted);
    EXPECT_EQ(tally.Devices(), 5);
    EXPECT_EQ(tally.Updated(), 2);
    EXPECT_EQ(tally.Failed(), 3);
    EXPECT_EQ(tally.Count(UpdateOutcome::Interrupted), 1);
    EXPECT_EQ(tally.Count(UpdateOutcome::DeviceErrors), 1);
    EXPECT_EQ(tally.FirstFailure(), UpdateOutcome::TimedOut);
    EXPECT_TRUE(tally.Reached(2));
    EXPECT_FALSE(tally.Reached(3));
    EXPECT_FALSE(tally.Reached(0)) << "no count asked for is never reached";
}

TEST(ErrorLineCap, ListsFortyNineLinesThenCountsTheRest) {
    ErrorLineCap cap;
    int listed = 0;
    for (int i = 0; i < 80; ++i) listed += cap.Take() ? 1 : 0;
    EXPECT_EQ(listed, ErrorLineCap::kMaxLines - 1);
    EXPECT_EQ(cap.LeftOut(), 31);
    cap.Reset();
    EXPECT_TRUE(cap.Take());
    EXPECT_EQ(cap.LeftOut(), 0);
}

TEST(NextDevice, StartsFromAQuietLineAndAsksAgainWhileThePortIsGone) {
    ManualClock clock;
    EventLoop loop(clock);
    int asked = 0;
    bool portBack = false;
    NextDevice next(loop, 0, [&] {
        ++asked;
        return portBack;
    });
    next.Schedule();
    EXPECT_EQ(asked, 0) << "never from inside the last update's end";
    AdvanceLoop(clock, loop, std::chrono::milliseconds(NextDevice::kQuietMs - 1));
    EXPECT_EQ(asked, 0);
    AdvanceLoop(clock, loop, 1ms);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(next.Pending()) << "the port is gone: asked again";
    AdvanceLoop(clock, loop, std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(asked, 2);
    portBack = true;
    AdvanceLoop(clock, loop, std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(next.Pending());
    AdvanceLoop(clock, loop, 1s);
    EXPECT_EQ(asked, 3) << "started once";

    // Bytes on the line while the next device is pending are drained: the quiet starts again.
    next.Schedule();
    AdvanceLoop(clock, loop, std::chrono::milliseconds(NextDevice::kQuietMs - 100));
    next.Heard();
    AdvanceLoop(clock, loop, std::chrono::milliseconds(NextDevice::kQuietMs - 1));
    EXPECT_EQ(asked, 3);
    AdvanceLoop(clock, loop, 1ms);
    EXPECT_EQ(asked, 4);
    next.Heard();  // not pending: nothing to delay
    AdvanceLoop(clock, loop, 2s);
    EXPECT_EQ(asked, 4);

    next.Schedule();
    next.Cancel();
    AdvanceLoop(clock, loop, 1s);
    EXPECT_EQ(asked, 4) << "a Stop between two devices starts none";
}

}  // namespace

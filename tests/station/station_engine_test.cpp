// One device's attempt and the engine that runs device after device, on a
// line the test speaks for and a clock it moves.

#include "station_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device_attempt.h"
#include "event_loop.h"
#include "protocol.h"
#include "scripted_line.h"
#ifndef _WIN32
#include <unistd.h>

#include "device_simulator.h"
#endif

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

const ReplyNotice kCrc{ReplyNotice::Kind::CrcError, 3, {}};
const ReplyNotice kTimedOut{ReplyNotice::Kind::TimedOut, 0, {}};
const ReplyNotice kUnsolicited{ReplyNotice::Kind::Unsolicited, 0, {}};

TEST(DeviceAttempt, ListsFortyNineLinesThenOneThatCountsTheRest) {
    DeviceAttempt attempt;
    attempt.Begin(1, Steady::time_point{}, Wall::time_point{});
    attempt.Answer(Steady::time_point{});
    int told = 0;
    for (int i = 0; i < 60; ++i) told += attempt.Line(kCrc, false) ? 1 : 0;
    EXPECT_FALSE(attempt.Line(kUnsolicited, false)) << "a chunk nothing awaited is no device's";
    EXPECT_EQ(told, 49);
    const auto more = attempt.End(UpdateOutcome::DeviceErrors, false, Steady::time_point{}, Wall::time_point{});
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, "... and 11 more error lines");
    ASSERT_EQ(attempt.ErrorLines().size(), 50u);
    EXPECT_EQ(attempt.ErrorLines().back(), *more);
    EXPECT_FALSE(attempt.Line(kCrc, false)) << "nothing is added once it has ended";
}

// Line noise: a ready byte that only silence followed, in a station.
TEST(DeviceAttempt, OnlyAReadyByteThatSilenceFollowedInAStationIsLineNoise) {
    struct Case {
        bool station;
        bool answered;
        int accepted;
        UpdateOutcome outcome;
        bool noise;
    };
    const Case cases[] = {
        {true, true, 0, UpdateOutcome::TimedOut, true},
        {false, true, 0, UpdateOutcome::TimedOut, false},     // one update: a failure of its own
        {true, true, 1, UpdateOutcome::TimedOut, false},      // a block accepted: a device
        {true, false, 0, UpdateOutcome::TimedOut, false},     // nothing answered
        {true, true, 0, UpdateOutcome::DeviceErrors, false},  // it said something
        {true, true, 0, UpdateOutcome::Interrupted, false},
    };
    for (const Case& c : cases) {
        DeviceAttempt attempt;
        attempt.Begin(1, Steady::time_point{}, Wall::time_point{});
        if (c.answered) attempt.Answer(Steady::time_point{});
        attempt.Accept(c.accepted);
        if (c.outcome == UpdateOutcome::TimedOut) {
            EXPECT_EQ(attempt.EndsInNoise(kTimedOut, c.station), c.noise);
            // The time-out that makes the noise is told as the noise, not as a line of its own.
            EXPECT_EQ(attempt.Line(kTimedOut, c.station).has_value(), !c.noise);
        }
        attempt.End(c.outcome, c.station, Steady::time_point{}, Wall::time_point{});
        EXPECT_EQ(attempt.Noise(), c.noise) << c.station << c.answered << c.accepted << OutcomeName(c.outcome);
    }
}

TEST(DeviceAttempt, ARecordLastsFromTheFirstAnswerOrTheWholeWaitWhenNoneCame) {
    const Steady::time_point start{};
    DeviceAttempt answered;
    answered.Begin(1, start, Wall::time_point{});
    answered.Answer(start + 4s);
    answered.End(UpdateOutcome::Success, false, start + 30s, Wall::time_point{});
    EXPECT_DOUBLE_EQ(answered.RecordedSeconds(), 26);
    EXPECT_DOUBLE_EQ(answered.Seconds(start + 99s), 30) << "an ended attempt keeps its end";

    DeviceAttempt silent;
    silent.Begin(1, start, Wall::time_point{});
    EXPECT_DOUBLE_EQ(silent.TransferSeconds(start + 5s), 0);
    silent.End(UpdateOutcome::NoAnswer, false, start + 10s, Wall::time_point{});
    EXPECT_DOUBLE_EQ(silent.RecordedSeconds(), 10);
}

TEST(StationEngine, TheTableAllowsOnlyItsChanges) {
    EXPECT_TRUE(AllowedChange(JobState::Ready, JobState::Waiting));
    EXPECT_TRUE(AllowedChange(JobState::Sending, JobState::Ended));
    EXPECT_TRUE(AllowedChange(JobState::Lost, JobState::Waiting));
    EXPECT_FALSE(AllowedChange(JobState::Sending, JobState::Waiting)) << "a device in hand is ended first";
    EXPECT_FALSE(AllowedChange(JobState::Sending, JobState::Over));
    EXPECT_FALSE(AllowedChange(JobState::Over, JobState::Waiting)) << "over is for good";
    EXPECT_FALSE(AllowedChange(JobState::Ready, JobState::Sending));
}

// An engine on a line the test speaks for, keeping what its observers hear.
struct ScriptedStation : StationObserver {
    FirmwareImage image{};
    ManualClock clock;
    EventLoop loop{clock};
    ScriptedLine line;
    CComPort port;
    StationEngine engine{image, loop, port, line};
    std::vector<std::string> heard;

    explicit ScriptedStation(int blocks) {
        image.iLength = blocks;
        engine.AddObserver(*this);
        engine.UseOwnLine("line");
    }
    void Says(std::uint8_t byte) {
        line.receiver(&byte, 1);
        loop.DispatchDue();
    }
    void Advance(std::chrono::milliseconds by) { AdvanceLoop(clock, loop, by); }

    void Waiting(const StationEngine& e) override {
        heard.push_back("waiting " + std::to_string(e.Attempt().Device()));
    }
    void AttemptEnded(const StationEngine&, const DeviceAttempt& a) override {
        heard.push_back(std::string(a.Noise() ? "noise" : OutcomeName(a.Outcome())) +
                        (a.Unit() ? " " + *a.Unit() : ""));
    }
    void Over(const StationEngine&) override { heard.push_back("over"); }
    void WantsUnit(const StationEngine&) override { heard.push_back("wants unit"); }
    void Held(const StationEngine& e) override { heard.push_back("held " + StageName(e.Gate().stage)); }
};

GateVerdict StageVerdict(ReleaseStage stage, bool pilot = false) {
    ReleaseGate gate(GatePolicy{pilot, std::chrono::hours(8)});
    gate.Read(stage, Wall::time_point{});
    return gate.Verdict(Wall::time_point{});
}

TEST(StationEngine, AStationTakesTheNextDeviceOnlyFromAQuietLine) {
    ScriptedStation station(2);
    station.engine.SetStation(true);
    station.engine.Start();
    station.Advance(100ms);
    for (int i = 0; i < 3; ++i) station.Says(REPLY_OK);  // ready, then both blocks
    EXPECT_EQ(station.heard, (std::vector<std::string>{"waiting 1", "success"}));
    // The device reboots into its new firmware and bounces its ready byte.
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs - 100));
    station.Says(REPLY_OK);
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs - 1));
    EXPECT_EQ(station.heard.size(), 2u) << "the quiet starts again";
    station.Advance(1ms);
    EXPECT_EQ(station.heard.back(), "waiting 2");
    EXPECT_EQ(station.engine.LastOutcome(), UpdateOutcome::Success);

    // Line noise is no device: the same one is waited for again.
    station.Advance(100ms);
    station.Says(REPLY_OK);
    station.Advance(std::chrono::milliseconds(kReplyTimeoutMs + 10));
    EXPECT_EQ(station.heard.back(), "noise");
    EXPECT_EQ(station.engine.Tally().Devices(), 1);
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "waiting 2");

    // Stopped while waiting: no device to tell of, and the station is over.
    station.engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(station.heard.back(), "over");
    EXPECT_EQ(station.engine.Tally().Devices(), 1);
}

// Scanning: a port sends nothing until a unit arms it; line noise keeps the
// unit, and once its attempt has ended the port waits for the next scan.
TEST(StationEngine, AScanningPortSendsNothingUntilAUnitArmsIt) {
    ScriptedStation station(1);
    station.engine.SetStation(true);
    station.engine.SetScan(true);
    station.engine.Start();
    station.Advance(std::chrono::milliseconds(3 * NextDevice::kQuietMs));
    EXPECT_EQ(station.heard, (std::vector<std::string>{"wants unit"}));
    EXPECT_FALSE(station.engine.Running()) << "no request before a unit arms the port";
    EXPECT_EQ(station.engine.State(), JobState::Scan);

    station.engine.Arm("U-1");
    station.Advance(100ms);
    EXPECT_EQ(station.heard.back(), "waiting 1");
    EXPECT_TRUE(station.engine.Running());
    station.Says(REPLY_OK);
    station.Advance(std::chrono::milliseconds(kReplyTimeoutMs + 10));
    EXPECT_EQ(station.heard.back(), "noise U-1");
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "waiting 1") << "noise was no unit: the one armed is still waited for";

    station.Advance(100ms);
    station.Says(REPLY_OK);
    station.Says(REPLY_OK);
    EXPECT_EQ(station.heard.back(), "success U-1");
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "wants unit");
    EXPECT_FALSE(station.engine.Unit());
    EXPECT_FALSE(station.engine.Running());
    station.engine.Arm("U-2");
    EXPECT_EQ(station.heard.back(), "waiting 2");
    station.engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(station.heard.back(), "over");
}

// A window stopped while it waits for a serial waits for its next Start,
// which asks for a serial again.
TEST(StationEngine, AWindowStoppedWhileItWaitsForASerialAsksAgainAtItsNextStart) {
    ScriptedStation station(1);
    station.engine.SetWindowed(true);
    station.engine.SetScan(true);
    station.engine.Start();
    ASSERT_EQ(station.engine.State(), JobState::Scan);
    station.engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(station.engine.State(), JobState::Ended);
    station.engine.Start();
    EXPECT_EQ(station.engine.State(), JobState::Scan);
    EXPECT_EQ(station.heard, (std::vector<std::string>{"wants unit", "wants unit"}));
    EXPECT_FALSE(station.engine.Running());
}

// A window's delivered update ends with its banner: the next device only then.
TEST(StationEngine, AWindowsStationWaitsForTheBannerBeforeTheNextDevice) {
    ScriptedStation station(1);
    station.engine.SetStation(true);
    station.engine.SetWindowed(true);
    station.engine.Start();
    station.Advance(100ms);
    station.Says(REPLY_OK);
    station.Says(REPLY_OK);
    EXPECT_EQ(station.heard.back(), "success");
    station.Advance(std::chrono::milliseconds(3 * NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "success") << "the banner still slides";
    station.engine.FinishDelivered();
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "waiting 2");

    // A Stop while waiting leaves the window ready for its next Start.
    station.engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(station.engine.State(), JobState::Ended);
    EXPECT_FALSE(station.engine.Over());
}

// Retired, a station finishes the device in hand and takes no other; a
// window's Stop takes none either, until its next Start carries the station on.
TEST(StationEngine, NoDeviceFollowsARetirementOrAStopUntilAWindowStartsAgain) {
    ScriptedStation retired(2);
    retired.engine.SetStation(true);
    retired.engine.Start();
    retired.Advance(100ms);
    retired.Says(REPLY_OK);
    retired.engine.Retire();
    EXPECT_EQ(retired.engine.State(), JobState::Sending) << "the device in hand is finished";
    retired.Says(REPLY_OK);
    retired.Says(REPLY_OK);
    EXPECT_EQ(retired.heard, (std::vector<std::string>{"waiting 1", "success", "over"}));

    ScriptedStation window(1);
    window.engine.SetStation(true);
    window.engine.SetWindowed(true);
    window.engine.Start();
    window.Advance(100ms);
    window.Says(REPLY_OK);
    window.engine.Stop(UpdateOutcome::Interrupted);
    window.Advance(std::chrono::milliseconds(3 * NextDevice::kQuietMs));
    EXPECT_EQ(window.heard, (std::vector<std::string>{"waiting 1", "interrupted"}));
    EXPECT_EQ(window.engine.State(), JobState::Ended);
    window.engine.Start();
    window.Advance(100ms);
    window.Says(REPLY_OK);
    window.Says(REPLY_OK);
    window.engine.FinishDelivered();
    window.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    // Stopped before its first block, the device was no attempt: the next is device 1 again.
    EXPECT_EQ(window.heard,
              (std::vector<std::string>{"waiting 1", "interrupted", "waiting 1", "success", "waiting 2"}));
}

// A shut gate: the device in hand finishes, the port requests nothing more,
// and once the gate opens it goes on by itself.
TEST(StationEngine, AShutGateFinishesTheDeviceInHandAndStartsNoNewOneUntilItOpens) {
    ScriptedStation station(2);
    station.engine.SetStation(true);
    station.engine.SetGate(StageVerdict(ReleaseStage::Testing));
    station.engine.Start();
    station.Advance(std::chrono::milliseconds(3 * NextDevice::kQuietMs));
    EXPECT_EQ(station.heard, (std::vector<std::string>{"held testing"}));
    EXPECT_FALSE(station.engine.Running()) << "nothing is requested while held";
    EXPECT_EQ(station.line.writes, 0u);
    station.engine.SetGate(StageVerdict(ReleaseStage::Testing, true));  // --pilot
    EXPECT_EQ(station.heard.back(), "waiting 1");

    station.Advance(100ms);
    station.Says(REPLY_OK);  // the device answers: it is in hand
    station.engine.SetGate(StageVerdict(ReleaseStage::Withdrawn));
    EXPECT_EQ(station.engine.State(), JobState::Sending);
    station.Says(REPLY_OK);
    station.Says(REPLY_OK);
    EXPECT_EQ(station.heard.back(), "success") << "the device in hand finishes";
    station.Advance(std::chrono::milliseconds(3 * NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "held withdrawn");
    EXPECT_EQ(station.engine.State(), JobState::Held);
    EXPECT_EQ(station.engine.LastOutcome(), UpdateOutcome::Success);
    const auto sent = station.line.writes;
    station.Advance(60s);
    EXPECT_EQ(station.line.writes, sent) << "no request while held";

    station.engine.SetGate(StageVerdict(ReleaseStage::Approved));
    EXPECT_EQ(station.heard.back(), "waiting 2");
    EXPECT_TRUE(station.engine.Running());

    // Shut while it waits with nothing answered: the requests stop at once.
    station.engine.SetGate(StageVerdict(ReleaseStage::Withdrawn));
    EXPECT_EQ(station.heard.back(), "held withdrawn");
    EXPECT_FALSE(station.engine.Running());
    station.engine.SetGate(StageVerdict(ReleaseStage::Withdrawn));
    EXPECT_EQ(station.heard.size(), 6u) << "the same verdict is told once";
    station.engine.Retire();
    EXPECT_EQ(station.heard.back(), "over");
    EXPECT_EQ(station.engine.Tally().Devices(), 1);
}

// Scanning under a shut gate, a serial armed before it shut waits in its
// port, and a port with none takes none until the gate opens.
TEST(StationEngine, AScannedSerialWaitsWhileTheGateIsShut) {
    ScriptedStation station(1);
    station.engine.SetStation(true);
    station.engine.SetScan(true);
    station.engine.Start();
    station.engine.Arm("U-1");
    EXPECT_EQ(station.heard.back(), "waiting 1");
    station.engine.SetGate(StageVerdict(ReleaseStage::Unlisted));
    EXPECT_EQ(station.heard.back(), "held unlisted");
    EXPECT_FALSE(station.engine.Running());
    EXPECT_EQ(station.engine.Unit(), "U-1") << "the serial stays with its port";
    station.engine.Arm("U-2");
    EXPECT_EQ(station.engine.Unit(), "U-1") << "a held port is not armed again";
    station.engine.SetGate(StageVerdict(ReleaseStage::Approved));
    EXPECT_EQ(station.heard.back(), "waiting 1");
    station.Advance(100ms);
    station.Says(REPLY_OK);
    station.Says(REPLY_OK);
    EXPECT_EQ(station.heard.back(), "success U-1");

    station.engine.SetGate(StageVerdict(ReleaseStage::Withdrawn));
    station.Advance(std::chrono::milliseconds(NextDevice::kQuietMs));
    EXPECT_EQ(station.heard.back(), "held withdrawn") << "no call for the next serial while shut";
    station.engine.SetGate(StageVerdict(ReleaseStage::Approved));
    EXPECT_EQ(station.heard.back(), "wants unit");
}

// A window held by the gate: its Stop leaves it ready for the next Start,
// which is held again while the gate stays shut.
TEST(StationEngine, AWindowHeldByTheGateStopsAndStartsAsAWindowDoes) {
    ScriptedStation station(1);
    station.engine.SetStation(true);
    station.engine.SetWindowed(true);
    station.engine.SetGate(StageVerdict(ReleaseStage::Withdrawn));
    station.engine.Start();
    EXPECT_EQ(station.engine.State(), JobState::Held);
    station.engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(station.engine.State(), JobState::Ended);
    station.engine.SetGate(StageVerdict(ReleaseStage::Approved));
    EXPECT_FALSE(station.engine.Running()) << "stopped, it waits for Start";
    station.engine.Start();
    EXPECT_EQ(station.heard, (std::vector<std::string>{"held withdrawn", "waiting 1"}));
}

#ifndef _WIN32
// A port that went away is looked for every kReopenMs, and opened once its
// name is there again.
TEST(PortKeeper, LooksForALostPortOnItsOwnTimerUntilItIsBack) {
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    const auto link = std::filesystem::temp_directory_path() / ("brivane-keeper-" + std::to_string(::getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device.PortPath(), link);
    ManualClock clock;
    EventLoop loop(clock);
    CComPort port;
    PortKeeper keeper(port, loop);
    ASSERT_EQ(keeper.Open(link.string()).code, CComPort::kOpened);

    std::vector<int> tries;
    keeper.Lose([&](const CComPort::OpenResult& result) { tries.push_back(result.code); });
    EXPECT_TRUE(keeper.Looking());
    std::filesystem::remove(link);  // unplugged
    AdvanceLoop(clock, loop, std::chrono::milliseconds(3 * PortKeeper::kReopenMs));
    EXPECT_TRUE(tries.empty()) << "no try while the name is not there";
    std::filesystem::create_symlink(device.PortPath(), link);
    AdvanceLoop(clock, loop, std::chrono::milliseconds(PortKeeper::kReopenMs - 1));
    EXPECT_TRUE(tries.empty());
    AdvanceLoop(clock, loop, 1ms);
    EXPECT_EQ(tries, (std::vector<int>{CComPort::kOpened}));
    EXPECT_FALSE(keeper.Looking());
    AdvanceLoop(clock, loop, std::chrono::milliseconds(3 * PortKeeper::kReopenMs));
    EXPECT_EQ(tries.size(), 1u) << "found once";
    keeper.Close();
    std::filesystem::remove(link);
}
#endif

}  // namespace

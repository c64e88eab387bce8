// The rule a station told to write only approved releases goes by, on a
// wall clock the test sets.

#include "release_gate.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Kind = GateVerdict::Kind;
// A fixed instant, 20000 days after the clock's epoch. Verdicts are asked for at offsets from it,
// so no test waits or depends on the real time.
const std::chrono::system_clock::time_point kShift{std::chrono::hours(24 * 20000)};

TEST(ReleaseGate, OnlyAnApprovedReleaseOrATestingOneWithPilotOpensIt) {
    struct Case {
        ReleaseStage stage;
        bool pilot;
        Kind kind;
    };
    // Pilot makes a difference for Testing alone: it does not open the gate for a withdrawn or
    // unlisted release.
    const Case cases[] = {
        {ReleaseStage::Approved, false, Kind::Open},  {ReleaseStage::Approved, true, Kind::Open},
        {ReleaseStage::Testing, false, Kind::Stage},  {ReleaseStage::Testing, true, Kind::Open},
        {ReleaseStage::Withdrawn, true, Kind::Stage}, {ReleaseStage::Unlisted, true, Kind::Stage},
    };
    for (const Case& c : cases) {
        ReleaseGate gate(GatePolicy{c.pilot, 8h});
        gate.Read(c.stage, kShift);
        const GateVerdict verdict = gate.Verdict(kShift + 1s);
        EXPECT_EQ(verdict.kind, c.kind) << StageName(c.stage) << " pilot " << c.pilot;
        EXPECT_EQ(verdict.stage, c.stage);
        if (!verdict.Open()) {
            // A shut gate names the stage that shut it, except for an unlisted release, whose
            // reason says that it has no stage.
            EXPECT_NE(GateReason(verdict).find(StageName(c.stage) == "unlisted" ? "no stage" : StageName(c.stage)),
                      std::string::npos)
                << GateReason(verdict);
            EXPECT_NE(GateReasonRu(verdict).find("не прошиваются"), std::string::npos);
        }
    }
}

TEST(ReleaseGate, OfflineTheRuleLastReadHoldsForItsAgeAndThenShutsIt) {
    ReleaseGate gate(GatePolicy{false, 8h});
    gate.Read(ReleaseStage::Approved, kShift);
    // Losing the database keeps the rule last read; from here its age decides.
    gate.Unreachable();
    // The limit is inclusive: exactly 8 h is still open, one second more is not.
    EXPECT_TRUE(gate.Verdict(kShift + 8h).Open()) << "within --rule-max-age";
    const GateVerdict old = gate.Verdict(kShift + 8h + 1s);
    EXPECT_EQ(old.kind, Kind::RuleTooOld);
    EXPECT_EQ(GateReason(old),
              "the line's database cannot be reached and the rule last read (approved) is older than "
              "--rule-max-age 8 h; no new device starts");
    // The rule now seems to have been read 9 h in the future. It is refused as well, so setting
    // the clock back does not prolong an old rule.
    EXPECT_EQ(gate.Verdict(kShift - 9h).kind, Kind::RuleTooOld) << "a clock set far back";

    // Read again, however late, the stage read is the rule.
    gate.Read(ReleaseStage::Approved, kShift + 30h);
    EXPECT_TRUE(gate.Verdict(kShift + 30h + 1s).Open());

    // A rule kept by an earlier run counts from when it was read.
    ReleaseGate kept(GatePolicy{false, 2h}, ReleaseRule{ReleaseStage::Approved, kShift});
    // A kept rule does not count until the database has been tried: either Read replaces it or
    // Unreachable brings it into force.
    EXPECT_EQ(kept.Verdict(kShift).kind, Kind::Unread) << "the database has its say first";
    kept.Unreachable();
    EXPECT_TRUE(kept.Verdict(kShift + 1h).Open());
    EXPECT_EQ(kept.Verdict(kShift + 3h).kind, Kind::RuleTooOld);
    ReleaseGate keptWithdrawn(GatePolicy{false, 2h}, ReleaseRule{ReleaseStage::Withdrawn, kShift});
    keptWithdrawn.Unreachable();
    // One hour is within the age allowed, so it is the withdrawn stage that shuts the gate, not
    // the age.
    EXPECT_EQ(keptWithdrawn.Verdict(kShift + 1h).kind, Kind::Stage);
}

TEST(ReleaseGate, NeverReadAndUnreachableItTakesNoDeviceAndSaysSo) {
    // Pilot is on to show that it opens nothing while no stage is known.
    ReleaseGate gate(GatePolicy{true, 8h});
    EXPECT_EQ(gate.Verdict(kShift).kind, Kind::Unread) << "nothing asked yet";
    EXPECT_FALSE(gate.Verdict(kShift).Open());
    gate.Unreachable();
    const GateVerdict verdict = gate.Verdict(kShift);
    EXPECT_EQ(verdict.kind, Kind::NeverRead);
    EXPECT_NE(GateReason(verdict).find("never read"), std::string::npos);
    EXPECT_NE(GateReasonRu(verdict).find("не прочитана"), std::string::npos);
    EXPECT_FALSE(verdict.HasStage()) << "no stage was read";
    EXPECT_EQ(GateShort(verdict), "rule never read, offline");
    // The first successful read ends the offline state, and pilot then opens the gate for Testing.
    gate.Read(ReleaseStage::Testing, kShift + 1min);
    EXPECT_TRUE(gate.Verdict(kShift + 1min).Open());
}

TEST(ReleaseGate, StagesReadBackByTheirNames) {
    for (const auto stage : {ReleaseStage::Testing, ReleaseStage::Approved, ReleaseStage::Withdrawn})
        EXPECT_EQ(StageFromName(StageName(stage)), stage);
    // Names are matched with their case, and an unknown or empty one gives no stage rather than a
    // default.
    EXPECT_FALSE(StageFromName("Approved"));
    EXPECT_FALSE(StageFromName(""));
}

}  // namespace

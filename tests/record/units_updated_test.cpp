// The units --once refuses: a unit is judged by its latest attempt (by
// start, then id), whichever image it had, and the run's own records move
// that judgement as they are kept.

#include "units_updated.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using O = UpdateOutcome;

const std::string kThis(64, 'a'), kOther(64, 'e');

struct Attempt {
    const char* id;
    int second;  // of the start
    UpdateOutcome outcome;
    int accepted = 645;
    const std::string* sha256 = &kThis;
};

UpdateRecord Made(const Attempt& attempt) {
    UpdateRecord record;
    record.id = attempt.id;
    record.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(8) +
                   std::chrono::seconds(attempt.second);
    record.end = record.start + std::chrono::seconds(30);
    record.port = "COM3";
    record.station = "BENCH-2";
    record.blocks = 645;
    record.outcome = attempt.outcome;
    record.blocksAccepted = attempt.accepted;
    record.sha256 = *attempt.sha256;
    record.unit = "U-1";
    return record;
}

TEST(UnitsUpdated, RefusesOnlyAUnitWhoseLatestAttemptSucceededWithThisImage) {
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;  // in the order they are met
        bool refused;
    };
    const Case cases[] = {
        {"updated", {{"1", 0, O::Success}}, true},
        {"updated, then interrupted after some blocks", {{"1", 0, O::Success}, {"2", 1, O::Interrupted, 187}}, false},
        {"the same met newest first", {{"2", 1, O::Interrupted, 187}, {"1", 0, O::Success}}, false},
        {"updated, then device errors", {{"1", 0, O::Success}, {"2", 1, O::DeviceErrors, 3}}, false},
        {"failed, then updated", {{"1", 0, O::TimedOut, 9}, {"2", 1, O::Success}}, true},
        {"no answer and a stop before block 1 change nothing",
         {{"1", 0, O::Success}, {"2", 1, O::NoAnswer, 0}, {"3", 2, O::Interrupted, 0}},
         true},
        {"updated, then updated with another image", {{"1", 0, O::Success}, {"2", 1, O::Success, 645, &kOther}}, false},
        {"another image, then this one", {{"2", 1, O::Success}, {"1", 0, O::Success, 645, &kOther}}, true},
        {"updated, then another image failed", {{"1", 0, O::Success}, {"2", 1, O::TimedOut, 5, &kOther}}, false},
        {"the same start: the greater id is the latest", {{"b", 0, O::TimedOut, 9}, {"a", 0, O::Success}}, false},
        {"the same start, the success's id greater", {{"a", 0, O::TimedOut, 9}, {"b", 0, O::Success}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitsUpdated units(kThis);
        for (const auto& attempt : c.attempts) units.Add(Made(attempt));
        EXPECT_EQ(units.Found("U-1").has_value(), c.refused);
        EXPECT_FALSE(units.Found("U-2"));
    }
}

// A log that says the unit was updated, then a run that is interrupted on it:
// the unit is no longer refused, and where it was updated is where it last was.
TEST(UnitsUpdated, ARunsOwnInterruptedAttemptUnRefusesTheUnit) {
    const auto log = std::filesystem::temp_directory_path() / "units-updated-test.jsonl";
    UpdateRecord first = Made({"1", 0, O::Success}), second = Made({"2", 60, O::Success});
    second.station = "BENCH-3";
    std::ofstream(log) << RecordJson(first) << "torn line\n" << RecordJson(second);
    UnitsUpdated units(kThis);
    ASSERT_TRUE(units.ReadLog(log.string()));
    ASSERT_TRUE(units.Where("U-1"));
    EXPECT_EQ(*units.Where("U-1"), "at 2026-12-16T08:01:30.000Z, station BENCH-3, port COM3");
    units.Add(Made({"3", 120, O::Interrupted, 187}));
    EXPECT_FALSE(units.Where("U-1"));
    units.Add(Made({"4", 180, O::Success}));
    EXPECT_TRUE(units.Where("U-1"));
    std::filesystem::remove(log);
}

}  // namespace

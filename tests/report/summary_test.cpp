// What the report counts: groups and totals, attempts, the first-pass yield,
// the median, the filters, and a record met twice.

#include "summary.h"

#include <gtest/gtest.h>

#include <optional>

#include "attempt_rule.h"
#include "records.h"
#include "station_tally.h"

namespace {

using O = UpdateOutcome;

// The filter goes in before any record, and records are added in list order. The tests of
// duplicates and of units use that order as the order in which records are met, so this helper
// must not sort or drop entries.
Summary Summarize(const std::vector<RecordFields>& fieldsList, RecordFilter filter = {}) {
    Summary summary(std::move(filter));
    for (const auto& fields : fieldsList) summary.Add(MakeRecord(fields));
    return summary;
}

// Two days, two stations, two ports, two images; failures of every kind.
const std::vector<RecordFields> kShift = {
    {"1", "2026-12-15T23:59:59Z", "BENCH-1", "ttyUSB0"},
    {"2", "2026-12-16T00:00:00Z", "BENCH-1", "ttyUSB0"},
    {"3", "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::DeviceErrors, 300},
    {"4", "2026-12-16T08:01:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.08"},
    {"5", "2026-12-16T08:02:00Z", "BENCH-1", "ttyUSB1", "RV270-4K_V1.07", O::NoAnswer, 0},
    {"6", "2026-12-16T08:03:00Z", "BENCH-2", "ttyUSB0", "RV270-4K_V1.07", O::TimedOut, 100},
    {"7", "2026-12-16T08:04:00Z", "BENCH-2", "ttyUSB0", "RV270-4K_V1.07", O::PortGone, 0},
    {"8", "2026-12-16T08:05:00Z", "BENCH-2", "ttyUSB0"},
};

TEST(Summary, GroupsByDayStationPortAndImageWithTotals) {
    const Summary summary = Summarize(kShift);
    // One expected group: its key, then its figures. Updated and failed need not add up to
    // records, since a record that was no attempt is neither.
    struct Row {
        GroupKey key;
        int records, updated, failed;
    };
    // The rows stand in the order the groups are walked: by day, station, port, then image. The
    // second row holds records 2 (a success) and 3 (device errors), hence 2, 1, 1. The last holds
    // 6 (timed out), 7 (port gone at block 0) and 8 (a success), hence 3, 1, 1, with record 7 in
    // neither of the last two figures.
    const Row expected[] = {
        {{"2026-12-15", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07"}, 1, 1, 0},
        {{"2026-12-16", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07"}, 2, 1, 1},
        {{"2026-12-16", "BENCH-1", "ttyUSB0", "RV270-4K_V1.08"}, 1, 1, 0},
        {{"2026-12-16", "BENCH-1", "ttyUSB1", "RV270-4K_V1.07"}, 1, 0, 0},
        {{"2026-12-16", "BENCH-2", "ttyUSB0", "RV270-4K_V1.07"}, 3, 1, 1},
    };
    // This has to stop the test on a mismatch: the loop below advances the group iterator once per
    // expected row and would run past the end if there were fewer groups.
    ASSERT_EQ(summary.Groups().size(), std::size(expected));
    auto group = summary.Groups().begin();
    for (const auto& row : expected) {
        SCOPED_TRACE(row.key.day + " " + row.key.station + " " + row.key.port + " " + row.key.image);
        EXPECT_TRUE(group->first == row.key);
        EXPECT_EQ(group->second.Records(), row.records);
        EXPECT_EQ(group->second.Updated(), row.updated);
        EXPECT_EQ(group->second.Failed(), row.failed);
        ++group;
    }
    // Records 1, 2, 4 and 8 are updated, 3 and 6 failed. The two left of the eight, 5 with no
    // answer and 7 with its port gone before a block, are found only through their outcome's own
    // count.
    const Tally& total = summary.Total();
    EXPECT_EQ(total.Records(), 8);
    EXPECT_EQ(total.Updated(), 4);
    EXPECT_EQ(total.Failed(), 2);
    EXPECT_EQ(total.Count(O::NoAnswer), 1);
    EXPECT_EQ(total.Count(O::PortGone), 1);
    // Record 1, one second before midnight UTC, is alone on its day; record 2, at midnight
    // exactly, already belongs to the next. That leaves seven for 2026-12-16.
    ASSERT_EQ(summary.Days().size(), 2u);
    EXPECT_EQ(summary.Days().at("2026-12-16").Records(), 7);
    ASSERT_EQ(summary.Stations().size(), 2u);
    // Stations are totalled over ports, images and days. BENCH-2 has records 6 to 8, of which only
    // the timed-out one is a failure.
    EXPECT_EQ(summary.Stations().at("BENCH-2").Failed(), 1);
    EXPECT_EQ(summary.Stations().at("BENCH-2").Count(O::PortGone), 1);
}

// The station's tally and the report count one rule: a device stopped after
// its ready reply and before block 1 is no attempt in either.
TEST(Summary, AnAttemptIsAnUpdateInWhichADeviceIsKnownAndTheStationCountsTheSame) {
    struct Case {
        UpdateOutcome outcome;
        int accepted;
        bool attempt;
    };
    // Device errors and a timeout are attempts even with no block accepted. An interruption or a
    // lost port is one only once a block was accepted: Interrupted with 1 counts, with 0 it does
    // not.
    const Case cases[] = {
        {O::Success, 645, true},   {O::DeviceErrors, 0, true}, {O::TimedOut, 0, true},  {O::TimedOut, 10, true},
        {O::Interrupted, 1, true}, {O::Interrupted, 0, false}, {O::NoAnswer, 0, false}, {O::PortFailed, 0, false},
        {O::PortGone, 0, false},   {O::PortGone, 300, true},  // unplugged mid-transfer: the unit holds part of the
                                                              // image
    };
    for (const auto& c : cases) {
        UpdateRecord record = MakeRecord({"1", "2026-12-16T08:00:00Z", "S", "p", "i", c.outcome, c.accepted});
        // Error lines come from noise on the line too: they make no attempt.
        record.errors = {"Ответ не распознан"};
        // The rule is checked by itself first, so that a failure below points at one of the
        // tallies and not at the rule they share.
        EXPECT_EQ(IsDeviceAttempt(record.outcome, record.blocksAccepted), c.attempt)
            << OutcomeName(c.outcome) << " after " << c.accepted;
        // Both tallies are new for each case, so the figures compared are 0 or 1 and an error in
        // one case cannot be hidden by another.
        Tally report;
        report.Add(record);
        StationTally station;
        // The station is told only the outcome and the blocks, while the report gets the whole
        // record, error line included. Equal figures therefore also show that the error line
        // changed nothing in the report.
        station.Ended(c.outcome, c.accepted);
        EXPECT_EQ(report.Attempts(), station.Devices()) << OutcomeName(c.outcome) << " after " << c.accepted;
        EXPECT_EQ(report.Failed(), station.Failed()) << OutcomeName(c.outcome) << " after " << c.accepted;
    }
}

TEST(Summary, FirstPassYieldAndMedianOfSuccessfulUpdates) {
    struct Update {
        UpdateOutcome outcome;
        int accepted;
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Update> updates;
        // An empty value means there was nothing to measure, which differs from zero: with only
        // failures the yield is 0.0, yet there is no median.
        std::optional<double> yield, median;
    };
    // The yield is successes over attempts: three successes and one timeout give 3/4 = 0.75. The
    // median takes the successes alone. In that case 10, 20 and 30 give 20, whereas counting the
    // timeout's 5 s would give 15. An even count takes the mean of the middle two, so 10 and 30
    // give 20.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"one success", {{O::Success, 645, 26}}, 1.0, 26.0},
        {"odd count, unsorted", {{O::Success, 645, 40}, {O::Success, 645, 10}, {O::Success, 645, 25}}, 1.0, 25.0},
        {"even count: between the middle two", {{O::Success, 645, 30}, {O::Success, 645, 10}}, 1.0, 20.0},
        {"failures count against the yield, not in the median",
         {{O::Success, 645, 30}, {O::Success, 645, 10}, {O::Success, 645, 20}, {O::TimedOut, 100, 5}},
         0.75,
         20.0},
        {"no device answered: no attempt", {{O::NoAnswer, 0, 60}, {O::PortFailed, 0, 0}}, std::nullopt, std::nullopt},
        {"no attempts beside a success", {{O::Success, 645, 26}, {O::NoAnswer, 0, 60}, {O::PortGone, 0, 3}}, 1.0, 26.0},
        {"interrupted: after a block a failure, before none",
         {{O::Success, 645, 26}, {O::Interrupted, 0, 9}, {O::Interrupted, 5, 9}},
         0.5,
         26.0},
        {"only failures", {{O::DeviceErrors, 40, 3}}, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally;
        for (const auto& u : c.updates)
            tally.Add(MakeRecord({"1", "2026-12-16T08:00:00Z", "S", "p", "i", u.outcome, u.accepted, u.seconds}));
        // The doubles are compared exactly, which works because each expected yield and median
        // here has an exact binary form. A case with a yield such as 2/3 would need a tolerance.
        // An empty optional equals only another empty one.
        EXPECT_EQ(tally.FirstPassYield(), c.yield);
        EXPECT_EQ(tally.MedianSeconds(), c.median);
    }
}

TEST(Summary, FiltersBySinceUntilAndStation) {
    // The result is dereferenced unchecked, so a text passed here must be one that parses. Refused
    // texts belong in the test of the time bounds.
    const auto bound = [](const char* text, bool end) { return *ParseTimeBound(text, end); };
    struct Case {
        const char* name;
        RecordFilter filter;
        int records;
    };
    // Each filter lists its lower bound, upper bound and stations, and an empty one sets no limit.
    // The lower bound is inclusive and the upper exclusive: from 08:03 on leaves records 6 to 8,
    // before 08:03 leaves 1 to 5. Until 2026-12-15 ends at the next midnight, so record 2, which
    // starts at that very instant, is out and 1 remains.
    const Case cases[] = {
        {"none", {}, 8},
        {"since a date: from its start", {bound("2026-12-16", false), {}, {}}, 7},
        {"until a date: through its end", {{}, bound("2026-12-15", true), {}}, 1},
        {"one day", {bound("2026-12-16", false), bound("2026-12-16", true), {}}, 7},
        {"since a time: from it on", {bound("2026-12-16T08:03:00Z", false), {}, {}}, 3},
        {"until a time: before it", {{}, bound("2026-12-16T08:03", true), {}}, 5},
        {"a station, in any case", {{}, {}, {"bench-2"}}, 3},
        {"two stations", {{}, {}, {"BENCH-1", "BENCH-2"}}, 8},
        {"a station and a time", {bound("2026-12-16T08:00", false), {}, {"BENCH-1"}}, 3},
        {"a station of no record", {{}, {}, {"BENCH-3"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Summarize(kShift, c.filter).Total().Records(), c.records);
    }
}

// A release is its name exactly; an unsigned record is of no release.
TEST(Summary, FiltersByRelease) {
    const auto count = [](std::optional<std::string> release) {
        // Only the release is set, leaving the other limits open, so any change in the count comes
        // from the release alone.
        RecordFilter filter;
        filter.release = std::move(release);
        Summary summary(filter);
        for (const auto& fields : kShift) {
            UpdateRecord record = MakeRecord(fields);
            // Only record 4 has this image, so just one of the eight gets a release. The others
            // stay unsigned and must drop out as soon as any release is asked for.
            if (fields.image == "RV270-4K_V1.08") record.release = "V1.08";
            summary.Add(record);
        }
        return summary.Total().Records();
    };
    // No release in the filter means no limit, so signed and unsigned records are both counted.
    EXPECT_EQ(count(std::nullopt), 8);
    EXPECT_EQ(count("V1.08"), 1);
    // The next two would match if the comparison ignored case or accepted a prefix: V1.0 is the
    // beginning of V1.08.
    EXPECT_EQ(count("v1.08"), 0);
    EXPECT_EQ(count("V1.0"), 0);
}

TEST(Summary, TimeBoundsTakeDatesAndTimes) {
    struct Case {
        const char* text;
        bool endOfRange;
        const char* means;  // nullptr: refused
    };
    // The end flag matters only for a bare date, which then means the following midnight, carried
    // over month and year: 2026-12-31 becomes 2027-01-01. A text with a time gives the same
    // instant either way. An offset is subtracted to reach UTC, so 08:15:30+02:00 is 06:15:30.
    const Case cases[] = {
        {"2026-12-16", false, "2026-12-16T00:00:00.000Z"},
        {"2026-12-16", true, "2026-12-17T00:00:00.000Z"},
        {"2026-12-31", true, "2027-01-01T00:00:00.000Z"},
        {"2026-12-16T08:15", false, "2026-12-16T08:15:00.000Z"},
        {"2026-12-16T08:15", true, "2026-12-16T08:15:00.000Z"},
        {"2026-12-16 08:15:30Z", false, "2026-12-16T08:15:30.000Z"},
        {"2026-12-16T08:15:30.25Z", false, "2026-12-16T08:15:30.250Z"},
        // An offset is taken, never read as UTC.
        {"2026-12-16T08:15:30+02:00", false, "2026-12-16T06:15:30.000Z"},
        {"2026-12-16T08:15+0200", false, "2026-12-16T06:15:00.000Z"},
        {"2026-12-16T08:15:30.Z", false, nullptr},
        {"2026-12-16T", false, nullptr},
        {"2026-13-01", false, nullptr},
        {"2026-02-30", true, nullptr},
        {"2026-12-16T24:00", false, nullptr},
        {"16.12.2026", false, nullptr},
        {"Yesterday", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto when = ParseTimeBound(c.text, c.endOfRange);
        // A refused text has no value to format, so the case ends here and the dereference below
        // is not reached.
        if (!c.means) {
            EXPECT_FALSE(when.Ok()) << c.text;
            continue;
        }
        ASSERT_TRUE(when.Ok()) << c.text << ": " << when.Reason();
        // Comparing the formatted text checks the instant to the millisecond, so a fraction of .25
        // must come back as .250.
        EXPECT_EQ(IsoUtc(*when), c.means) << c.text;
    }
}

TEST(Summary, ARecordMetAgainIsCountedOnce) {
    std::vector<RecordFields> twice = kShift;
    // Records 1 to 3 are appended again, making eleven entries with eight distinct ids. All three
    // are from BENCH-1, so a filter for BENCH-2 drops both copies of each before they can be taken
    // for duplicates.
    twice.insert(twice.end(), kShift.begin(), kShift.begin() + 3);
    const Summary summary = Summarize(twice);
    EXPECT_EQ(summary.Total().Records(), 8);
    EXPECT_EQ(summary.Duplicates(), 3);
    // What the filter leaves out is never a duplicate.
    EXPECT_EQ(Summarize(twice, {{}, {}, {"BENCH-2"}}).Duplicates(), 0);
}

TEST(Summary, IdsAreKeptAsSixteenBytesAndStillTellRecordsApart) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Letter case does not tell two UUIDs apart, but a missing hyphen or a character that is no
    // hex digit makes the id plain text. The pair ending in g and 0 would come out equal if a bad
    // digit were read as zero.
    const Case cases[] = {
        {"1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c", "1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c", true},
        {"1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c", "1B4E28BA-2FA1-4D2B-A3C4-5C0E1F2A3B4C", true},
        {"1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c", "1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4d", false},
        // Not a UUID: by its SHA-256.
        {"1b4e28ba2fa14d2ba3c45c0e1f2a3b4c", "1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c", false},
        {"1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4g", "1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b40", false},
        {"station-1 update 7", "station-1 update 7", true},
        {"station-1 update 7", "station-1 update 8", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyOf(c.a) == KeyOf(c.b), c.same) << c.a << " and " << c.b;
}

// Units are counted by their first attempt (earliest start, then id) and by
// whether any attempt succeeded, whatever order their records come in.
RecordFields At(const char* unit, const std::string& id, const char* start, UpdateOutcome outcome, int accepted = 645) {
    // A null unit has to become an empty optional here, because a std::string cannot be built from
    // a null pointer. The duration is the same 25 s throughout, as no unit figure depends on it.
    return {id, start, "S", "p", "i", outcome, accepted, 25, unit ? std::optional<std::string>(unit) : std::nullopt};
}

TEST(Summary, CountsUnitsByTheirFirstAndLastAttempts) {
    // The two ids differ only in their last digit, so records with the same start are ordered by
    // the id alone.
    const std::string lowId = "00000000-0000-4000-8000-000000000001", highId = "00000000-0000-4000-8000-000000000002";
    const char* const t0 = "2026-12-16T08:00:00Z";
    const char* const t1 = "2026-12-16T08:01:00Z";
    const char* const t2 = "2026-12-16T08:02:00Z";
    struct Figures {
        int counted;  // records that name a unit
        // The first three count units, not records; the last counts attempts whose record names no
        // unit. A unit in updatedFirst is also in updated, and one in updated is also in
        // attempted.
        int attempted, updated, updatedFirst, unnamed;
        // Comparing all five figures at once lets each case be a single expectation.
        bool operator==(const Figures&) const = default;
    };
    struct Case {
        const char* name;
        std::vector<RecordFields> records;
        Figures figures;
    };
    // Unit K succeeds, times out, then succeeds: its last attempt makes it updated, but the
    // failure between keeps it out of updatedFirst, giving 3, 1, 1, 0, 0. Unit L succeeds twice
    // and stays in both. Ids that are no UUID are ordered as text, so f10 comes before f2.
    const Case cases[] = {
        {"updated at the first attempt", {At("A", "a1", t0, O::Success)}, {1, 1, 1, 1, 0}},
        {"updated after failures, the success met first",
         {At("B", "b3", t2, O::Success), At("B", "b1", t0, O::TimedOut, 9), At("B", "b2", t1, O::DeviceErrors, 0)},
         {3, 1, 1, 0, 0}},
        {"never updated", {At("C", "c1", t0, O::DeviceErrors), At("C", "c2", t1, O::TimedOut)}, {2, 1, 0, 0, 0}},
        {"no answer is no first attempt",
         {At("D", "d1", t0, O::NoAnswer, 0), At("D", "d2", t1, O::Success)},
         {2, 1, 1, 1, 0}},
        {"a unit that never answered is not attempted", {At("E", "e1", t0, O::PortGone, 0)}, {1, 0, 0, 0, 0}},
        {"the same start: the lower id is first, met second",
         {At("F", highId, t0, O::Success), At("F", lowId, t0, O::TimedOut)},
         {2, 1, 1, 0, 0}},
        {"the same start, ids no UUID: the lower id is first, as --unit lists them",
         {At("F", "f2", t0, O::Success), At("F", "f10", t0, O::TimedOut)},
         {2, 1, 1, 0, 0}},
        {"records without a unit mixed in",
         {At(nullptr, "n1", t0, O::TimedOut), At("A", "a1", t1, O::Success), At(nullptr, "n2", t2, O::Success),
          At(nullptr, "n3", t2, O::NoAnswer, 0)},
         {1, 1, 1, 1, 2}},
        {"the same record met twice counts once",
         {At("G", "g1", t0, O::Success), At("G", "g1", t0, O::Success), At("H", "h1", t0, O::TimedOut),
          At("H", "h1", t0, O::TimedOut)},
         {2, 2, 1, 1, 0}},
        {"serials apart in case are units apart",
         {At("A", "a1", t0, O::Success), At("a", "a2", t1, O::TimedOut)},
         {2, 2, 1, 1, 0}},
        // A unit is judged by its last attempt: what it holds now.
        {"updated, then interrupted after some blocks: not updated",
         {At("I", "i1", t0, O::Success), At("I", "i2", t1, O::Interrupted, 187)},
         {2, 1, 0, 0, 0}},
        {"the same met newest first",
         {At("I", "i2", t1, O::Interrupted, 187), At("I", "i1", t0, O::Success)},
         {2, 1, 0, 0, 0}},
        {"updated, then device errors: not updated",
         {At("J", "j1", t0, O::Success), At("J", "j2", t1, O::DeviceErrors, 3)},
         {2, 1, 0, 0, 0}},
        {"updated, interrupted, updated again: updated, not at the first",
         {At("K", "k3", t2, O::Success), At("K", "k1", t0, O::Success), At("K", "k2", t1, O::TimedOut, 9)},
         {3, 1, 1, 0, 0}},
        {"updated twice: updated at the first",
         {At("L", "l2", t1, O::Success), At("L", "l1", t0, O::Success)},
         {2, 1, 1, 1, 0}},
        {"no answer and a stop before block 1 after an update change nothing",
         {At("M", "m1", t0, O::Success), At("M", "m2", t1, O::NoAnswer, 0), At("M", "m3", t2, O::Interrupted, 0)},
         {3, 1, 1, 1, 0}},
        {"the same start: the greater id is the last",
         {At("N", highId, t0, O::TimedOut), At("N", lowId, t0, O::Success)},
         {2, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Summary summary = Summarize(c.records);
        const UnitFigures& units = summary.Units();
        const Figures figures{units.Records(), units.Attempted(), units.Updated(), units.UpdatedFirst(),
                              units.UnnamedAttempts()};
        EXPECT_EQ(figures, c.figures) << c.name;
    }
    // Records without a unit still count as they did.
    const Summary mixed = Summarize(cases[7].records);
    EXPECT_EQ(mixed.Total().Records(), 4);
    EXPECT_EQ(mixed.Total().Attempts(), 3);
    EXPECT_EQ(mixed.Total().Updated(), 2);
}

}  // namespace

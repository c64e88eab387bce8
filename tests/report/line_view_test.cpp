// The line page's figures, alarms and JSON, from records on a clock of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "line_counter.h"
#include "line_feed.h"
#include "line_json.h"
#include "local_zone.h"
#include "records.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
// Differs from the all-'a' hash Station uses by default, so a station given this one runs an image
// the others do not.
const std::string kOther(64, 'b');

// The parse result is dereferenced unchecked, so pass well-formed UTC text.
TimePoint At(const std::string& text) { return *ParseIsoUtc(text); }

// A station's records, one a minute from 08:00, each outcome in turn.
std::vector<UpdateRecord> Station(const std::string& name, const std::vector<UpdateOutcome>& outcomes,
                                  const std::string& sha256 = std::string(64, 'a')) {
    std::vector<UpdateRecord> records;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // The index becomes the minute, padded to two digits: 7 gives "07". A list may hold at
        // most 60 outcomes, since index 60 would spell a minute that does not exist.
        std::string minute = std::to_string(i);
        if (minute.size() < 2) minute.insert(minute.begin(), '0');
        // The id comes from name and index alone, so a longer list for the same name repeats the
        // earlier ids. Tests below rely on this to append record 4 or 5 to a list already made.
        RecordFields fields{name + "-" + std::to_string(i), "2026-12-16T08:" + minute + ":00Z", name};
        fields.outcome = outcomes[i];
        fields.sha256 = sha256;
        records.push_back(MakeRecord(fields));
    }
    return records;
}

// Feeds the lists one after another to a single counter with an empty filter and no clock, so
// arrival order is the order of the lists and of the records within them.
LineFigures Count(const std::vector<std::vector<UpdateRecord>>& stations) {
    LineCounter counter({});
    for (const auto& records : stations)
        for (const auto& record : records) counter.Add(record);
    return counter.Figures();
}

// Keeps the view's order, so a comparison with a list checks the order of the alarms as well as
// which ones there are.
std::vector<std::string> Alarms(const LineView& view) {
    std::vector<std::string> names;
    for (const auto& alarm : view.alarms) names.push_back(alarm.station + " " + AlarmName(alarm.kind));
    return names;
}

// One-letter outcomes let a station's history be read as a row, oldest first.
constexpr auto S = UpdateOutcome::Success;
constexpr auto T = UpdateOutcome::TimedOut;
constexpr auto N = UpdateOutcome::NoAnswer;

// Cases come in pairs on either side of a limit, judged with the default LineSettings. A changed
// default there moves these expectations too.
TEST(LineView, EachAlarmRisesOnItsCauseAndOnNothingLess) {
    struct Case {
        std::string name;
        std::vector<std::vector<UpdateRecord>> stations;
        std::string now;
        std::vector<std::string> alarms;
    };
    // The failures are set apart so that no three are neighbours; otherwise a failure-streak would
    // join the low-yield alarm. 17 of 20 is 85 %, 18 of 20 is exactly 90 %.
    std::vector<UpdateOutcome> twentyWithThreeFailed(20, S), twentyWithTwoFailed(20, S), nineteen(19, S);
    twentyWithThreeFailed[3] = twentyWithThreeFailed[9] = twentyWithThreeFailed[15] = T;  // 85 %
    twentyWithTwoFailed[3] = twentyWithTwoFailed[9] = T;                                  // 90 %
    // 15 of 19 is about 79 %, well under the threshold, so only the number of attempts keeps this
    // case silent. Just two of the failures are adjacent, which is no streak.
    nineteen[1] = nineteen[2] = nineteen[5] = nineteen[7] = T;
    // Silence runs from the last record. With {S, S} that is 08:01, so 08:16:00 is exactly 15
    // minutes and still quiet, and one second more is an alarm. A station with one record has no
    // earlier one to show it was working, so an hour's silence raises nothing.
    const std::vector<Case> cases = {
        {"three failed attempts in a row", {Station("A", {S, T, T, T})}, "2026-12-16T08:05:00Z", {"A failure-streak"}},
        {"no answer is no attempt: still a streak",
         {Station("A", {T, T, N, T})},
         "2026-12-16T08:05:00Z",
         {"A failure-streak"}},
        {"two in a row", {Station("A", {T, S, T, T})}, "2026-12-16T08:05:00Z", {}},
        {"the streak broken by a success", {Station("A", {T, T, T, S})}, "2026-12-16T08:05:00Z", {}},
        {"silent after 15 minutes", {Station("A", {S, S})}, "2026-12-16T08:16:01Z", {"A silent"}},
        {"quiet, not yet silent", {Station("A", {S, S})}, "2026-12-16T08:16:00Z", {}},
        {"one record, never at work", {Station("A", {S})}, "2026-12-16T09:00:00Z", {}},
        {"the station off another line's image",
         {Station("A", {S, S, S}), Station("B", {S, S}), Station("C", {S, S}, kOther)},
         "2026-12-16T08:05:00Z",
         {"C mixed-image"}},
        {"yield 85 % of 20 attempts", {Station("A", twentyWithThreeFailed)}, "2026-12-16T08:20:00Z", {"A low-yield"}},
        {"yield 90 %: the threshold is no alarm", {Station("A", twentyWithTwoFailed)}, "2026-12-16T08:20:00Z", {}},
        {"19 attempts are too few to judge", {Station("A", nineteen)}, "2026-12-16T08:20:00Z", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares a window from midnight, wide enough for all its records; only the
        // present moment differs.
        const LineView view = ComputeLineView(Count(c.stations), At("2026-12-16T00:00:00Z"), At(c.now), {});
        EXPECT_EQ(Alarms(view), c.alarms);
    }
}

// Silent for longer than idleAfter is a station not at work: grey, its
// alarms of every kind left for when it works again (at lunch and after the
// shift the board is not red); the hour before it is still an alarm.
TEST(LineView, AStationLongerSilentThanIdleAfterIsIdleAndInNoAlarm) {
    // The last record is at 08:03, so 09:03:00 is exactly one hour of silence, which is not yet
    // longer than the default idleAfter; 09:03:01 is.
    std::vector<UpdateOutcome> failing = {S, T, T, T};  // 08:00 to 08:03
    struct Case {
        const char* name;
        const char* now;
        std::vector<std::string> alarms;
        bool idle;
    };
    const Case cases[] = {
        {"silent, not yet idle", "2026-12-16T09:03:00Z", {"A failure-streak", "A silent"}, false},
        {"an hour and a second: idle", "2026-12-16T09:03:01Z", {}, true},
        {"after the shift", "2026-12-16T20:00:00Z", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // B's single record at 08:00 makes it idle in every case, even at 09:03:00, when A still
        // raises two alarms.
        const LineView view = ComputeLineView(Count({Station("A", failing), Station("B", {S})}),
                                              At("2026-12-16T00:00:00Z"), At(c.now), {});
        EXPECT_EQ(Alarms(view), c.alarms);
        ASSERT_EQ(view.stations.size(), 2u);
        EXPECT_EQ(view.stations[0].idle, c.idle);
        // Reads as "idle implies no alarms": a station not idle may have some, an idle one must
        // have none on its own tile either.
        EXPECT_TRUE(view.stations[0].alarms.empty() || !c.idle);
        const json line = json::parse(LineJson(view));
        EXPECT_EQ(line["stations"][0]["idle"], c.idle);
        EXPECT_EQ(line["stations"][1]["idle"], true) << "B's one record, at 08:00: idle, at work before or not";
    }
    // At 10:00 A has been silent for 1 h 57 min: idle under the default, but not under three
    // hours, so both alarms stay.
    LineSettings later;
    later.idleAfter = 3h;
    const LineView view =
        ComputeLineView(Count({Station("A", failing)}), At("2026-12-16T00:00:00Z"), At("2026-12-16T10:00:00Z"), later);
    EXPECT_EQ(Alarms(view), (std::vector<std::string>{"A failure-streak", "A silent"})) << "--idle-after 180";
    EXPECT_FALSE(view.stations[0].idle);
}

// Per hour: the successful updates and the units they name, each unit once
// an hour; every hour of the window up to now's, empty ones too; none from
// the future; a window of months keeps its newest week.
TEST(LineView, PerHourCountsUpdatesAndUnitsOverEveryHourOfTheWindow) {
    // The counter is given the same now as the view, so it can tell the 13:00 record as lying in
    // the future.
    const TimePoint now = At("2026-12-16T10:20:00Z");
    LineCounter counter({}, now);
    int n = 0;
    // Each record gets a fresh id, because a record met twice under one id is counted once, and
    // the repeats of U1 here must count as separate updates.
    const auto add = [&](const std::string& start, UpdateOutcome outcome, std::optional<std::string> unit) {
        RecordFields fields{"r" + std::to_string(++n), start, "A"};
        fields.outcome = outcome;
        fields.unit = std::move(unit);
        counter.Add(MakeRecord(fields));
    };
    // Lands in the 07:00 hour, one second before the next. U1 is counted there and again in the
    // 08:00 hour, as units are told apart within an hour and not across the window.
    add("2026-12-16T07:59:59Z", S, "U1");
    add("2026-12-16T08:00:00Z", S, "U1");
    add("2026-12-16T08:10:00Z", S, "U1");  // the same unit again: one unit
    add("2026-12-16T08:20:00Z", S, "U2");
    add("2026-12-16T08:30:00Z", S, std::nullopt);
    add("2026-12-16T08:40:00Z", T, "U3");  // no update
    add("2026-12-16T10:05:00Z", S, "U4");
    add("2026-12-16T13:00:00Z", S, "U5");  // from the future
    // The window opens at 07:30, yet the first bar is labelled 07:00: hours are whole clock hours,
    // and the one the window starts in is included. The 08:00 hour has four successes but two
    // units, since one record names no unit and U1 comes twice.
    const LineView view = ComputeLineView(counter.Figures(), At("2026-12-16T07:30:00Z"), now, {});
    const json hours = json::parse(LineJson(view))["per_hour"];
    const json expected = json::parse(R"([
        {"hour": "2026-12-16T07:00:00.000Z", "updated": 1, "units": 1},
        {"hour": "2026-12-16T08:00:00.000Z", "updated": 4, "units": 2},
        {"hour": "2026-12-16T09:00:00.000Z", "updated": 0, "units": 0},
        {"hour": "2026-12-16T10:00:00.000Z", "updated": 1, "units": 1}])");
    EXPECT_EQ(hours, expected);
    // A window that ends a second before it starts has no hours, and the result must be an empty
    // list.
    EXPECT_TRUE(json::parse(LineJson(ComputeLineView(counter.Figures(), now, now - 1s, {})))["per_hour"].empty());
    // From September to mid-December there are over 2,500 hours, more than the chart holds. The
    // cut must fall on the oldest end, so the last bar is still now's hour with its one update.
    const LineView months = ComputeLineView(counter.Figures(), At("2026-09-01T00:00:00Z"), now, {});
    ASSERT_EQ(months.perHour.size(), static_cast<std::size_t>(LineSettings::kChartHours));
    EXPECT_EQ(months.perHour.back().hour, At("2026-12-16T10:00:00Z"));
    EXPECT_EQ(months.perHour.back().figures.updated, 1);
}

// A yield is judged in whole numbers and said cut, as the tile shows it.
TEST(LineView, ALowYieldIsJudgedExactlyAndSaidAsTheTileSaysIt) {
    // Fills the figures by hand, past the counter, so any ratio can be tried without making
    // records. The last record is one minute old, which keeps the silent alarm out, and the first
    // alarm's reason can be taken as the yield's.
    const auto yieldAlarm = [](int updated, int attempts, double threshold) {
        LineFigures figures;
        StationFigures station;
        station.station = "A";
        station.updated = updated;
        station.attempts = attempts;
        station.last.start = At("2026-12-16T08:00:00Z");
        figures.stations.push_back(station);
        LineSettings settings;
        settings.minYieldPercent = threshold;
        const LineView view = ComputeLineView(figures, {}, At("2026-12-16T08:01:00Z"), settings);
        return view.alarms.empty() ? std::string() : view.alarms[0].reason;
    };
    // In doubles 0.29 * 100 comes to slightly under 29, and 0.57 * 100 slightly under 57. Judged
    // that way, a yield equal to its threshold would raise an alarm.
    EXPECT_EQ(yieldAlarm(29, 100, 29), "");
    EXPECT_EQ(yieldAlarm(57, 100, 57), "");
    // 224 of 249 is 89.959 %. Rounded to one place it would read "90.0 % against a threshold of 90
    // %", an alarm that contradicts itself; cut, it reads 89.9.
    EXPECT_EQ(yieldAlarm(224, 249, 90), "Выход с первой попытки 89.9 % при пороге 90 %");
    EXPECT_EQ(yieldAlarm(28, 100, 29), "Выход с первой попытки 28 % при пороге 29 %");
}

// Each view is handed the one before it, which is how an alarm can keep its first moment. That
// moment is the start of the third failure, 08:03, which completed the streak, and neither the
// first failure at 08:01 nor the time of the reading.
TEST(LineView, AnAlarmKeepsTheMomentItBeganAndClearsWhenItsCauseGoes) {
    std::vector<UpdateRecord> records = Station("A", {S, T, T, T});
    const LineView first = ComputeLineView(Count({records}), {}, At("2026-12-16T08:04:00Z"), {});
    ASSERT_EQ(Alarms(first), std::vector<std::string>{"A failure-streak"});
    EXPECT_EQ(first.alarms[0].since, At("2026-12-16T08:03:00Z"));
    EXPECT_EQ(first.stations[0].alarms.size(), 1u);

    // A fourth failure: the same alarm, from the same moment.
    records.push_back(Station("A", {S, T, T, T, T})[4]);
    // The newest failure is now at 08:04, but `since` must stay at 08:03: the alarm in `first` is
    // the same station and kind, so it is continued and not begun anew.
    const LineView second = ComputeLineView(Count({records}), {}, At("2026-12-16T08:05:00Z"), {}, &first);
    ASSERT_EQ(second.alarms.size(), 1u);
    EXPECT_EQ(second.alarms[0].since, At("2026-12-16T08:03:00Z"));

    // One success ends the streak. The earlier view still lists the alarm, but it can lend only
    // the starting moment and must not keep an alarm whose cause has gone.
    records.push_back(Station("A", {S, T, T, T, T, S})[5]);
    const LineView cleared = ComputeLineView(Count({records}), {}, At("2026-12-16T08:06:00Z"), {}, &second);
    EXPECT_TRUE(cleared.alarms.empty());
}

// A source may hand over records in any order, or the same one more than once, so the counter may
// not depend on either.
TEST(LineView, RecordsInAnyOrderAndMetTwiceGiveTheSameFigures) {
    std::vector<UpdateRecord> records = Station("A", {S, T, S, T, T, T});
    records.push_back(Station("B", {S})[0]);
    const LineFigures inOrder = Count({records});
    // Reversed, B's record arrives first, yet A must still be stations[0] below: the stations'
    // order does not follow arrival.
    std::vector<UpdateRecord> shuffled(records.rbegin(), records.rend());
    // The three oldest of A again: S, T, S. Counted twice they would make 4 updated and 5 failed
    // in place of 2 and 4.
    shuffled.insert(shuffled.end(), records.begin(), records.begin() + 3);  // met again: counted once
    const LineFigures figures = Count({shuffled});
    ASSERT_EQ(figures.stations.size(), 2u);
    // One set of checks for both figures: `recent` holds the newest three, newest first, and
    // `beforeLast` is the start of the record just before the last.
    for (const LineFigures* f : {&inOrder, &figures}) {
        const StationFigures& a = f->stations[0];
        EXPECT_EQ(a.station, "A");
        EXPECT_EQ(a.updated, 2);
        EXPECT_EQ(a.Failed(), 4);
        EXPECT_EQ(a.last.start, At("2026-12-16T08:05:00Z"));
        EXPECT_EQ(a.beforeLast, At("2026-12-16T08:04:00Z"));
        ASSERT_EQ(a.recent.size(), 3u);
        EXPECT_EQ(a.recent[0].start, At("2026-12-16T08:05:00Z"));
        EXPECT_EQ(a.recent[2].start, At("2026-12-16T08:03:00Z"));
        EXPECT_FALSE(f->stations[1].beforeLast) << "B has one record";
    }
}

// Records that started in the same second are ordered by id, whichever came first.
TEST(LineView, RecordsThatStartedTogetherAreOrderedByTheirIds) {
    // The image title can be varied while the sha256 stays at the RecordFields default, so the
    // title shown has to come from the newest record.
    const auto record = [](const std::string& id, const std::string& start, UpdateOutcome outcome,
                           const std::string& image = "RV270-4K_V1.07") {
        RecordFields fields{id, start, "A"};
        fields.outcome = outcome;
        fields.image = image;
        return MakeRecord(fields);
    };
    // a-3 and a-4 start in the same second with opposite outcomes. The greater id counts as the
    // newer, so a-4 gives the last outcome and the title; with a-3 on top the station would seem
    // to have succeeded.
    const std::vector<UpdateRecord> records = {
        record("a-1", "2026-12-16T08:01:00Z", T),
        record("a-2", "2026-12-16T08:02:00Z", T),
        record("a-3", "2026-12-16T08:03:00Z", S, "RV270-4K_V1.06"),
        record("a-4", "2026-12-16T08:03:00Z", T, "RV270-4K_V1.07"),
    };
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "newest first" : "oldest first");
        const LineFigures figures =
            Count({reversed ? std::vector<UpdateRecord>(records.rbegin(), records.rend()) : records});
        // Uses at() so that a missing entry throws and fails the test, where [] would read out of
        // bounds.
        const StationFigures& a = figures.stations.at(0);
        EXPECT_EQ(a.recent.at(0).id, "a-4");
        EXPECT_EQ(a.images.at(0).title, "RV270-4K_V1.07");
        EXPECT_EQ(a.last.outcome, T);
    }
}

// A station's first record in the window: whether it had been at work is
// told by the hour before, which counts for no figure.
TEST(LineView, TheHourBeforeTheWindowTellsOnlyWhetherAStationWasAtWork) {
    // The same start goes to the counter's filter and to the view, so both agree on where the
    // window begins.
    RecordFilter window;
    window.since = At("2026-12-16T08:00:00Z");
    const TimePoint since = *window.since;
    LineCounter counter(window);
    const auto add = [&counter](const std::string& station, const std::string& start) {
        // Station and start together make the id unique, so no record here is dropped as a repeat.
        counter.Add(MakeRecord({station + start, start, station}));
    };
    // A's record lies within the hour before 08:00 and shows it was at work. B's, 70 minutes
    // before, lies outside it, so B counts as having one record. At 08:21 both have been silent
    // for 16 minutes, but only A is an alarm.
    add("A", "2026-12-16T07:30:00Z");
    add("A", "2026-12-16T08:05:00Z");
    add("B", "2026-12-16T06:50:00Z");
    add("B", "2026-12-16T08:05:00Z");
    add("C", "2026-12-16T07:40:00Z");  // nothing in the window: no tile
    const LineView view = ComputeLineView(counter.Figures(), since, At("2026-12-16T08:21:00Z"), {});
    ASSERT_EQ(view.stations.size(), 2u);
    // One update each from A and B at 08:05; the earlier records add nothing to the total.
    EXPECT_EQ(view.updated, 2);
    EXPECT_EQ(Alarms(view), std::vector<std::string>{"A silent"});
    // Whoever reads the records must ask for the hour before too: ReadFilter moves the start from
    // 08:00 to 07:00. With the window's own filter A's 07:30 record would not be read, and its
    // alarm would be lost.
    EXPECT_EQ(*LineCounter::ReadFilter(window).since, At("2026-12-16T07:00:00Z"));
}

// A station PC's clock hours ahead: its records from the future still count,
// are flagged, and are no station's last, so its silence shows; a minute
// ahead is only two clocks a little apart, or a record written while read.
TEST(LineView, ARecordFromAClockAheadIsNoStationsLastAndIsFlagged) {
    // A's last real record is at 08:03, 17 minutes before this. Were the one from 11:05 taken as
    // its last, A would look freshly active and its silence would be hidden.
    const TimePoint now = At("2026-12-16T08:20:00Z");
    std::vector<UpdateRecord> records = Station("A", {S, S, S, S});  // 08:00 to 08:03
    records.push_back(MakeRecord({"A-ahead", "2026-12-16T11:05:00Z", "A"}));
    for (const auto& record : Station("B", {S, S})) records.push_back(record);
    records.push_back(MakeRecord({"B-late", "2026-12-16T08:21:00Z", "B"}));  // a minute ahead
    records.push_back(MakeRecord({"C-1", "2026-12-16T11:00:00Z", "C"}));     // nothing but the future
    records.push_back(MakeRecord({"C-2", "2026-12-16T11:01:00Z", "C"}));
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "newest first" : "oldest first");
        LineCounter counter({}, now);
        // Reverses the shared list in place, which works because the unreversed pass comes first.
        if (reversed) std::reverse(records.begin(), records.end());
        for (const auto& record : records) counter.Add(record);
        const LineView view = ComputeLineView(counter.Figures(), At("2026-12-16T00:00:00Z"), now, {});
        // An ASSERT, since the next line indexes the list. B is missing from it because B-late,
        // one minute ahead, is accepted as its last; its record before that, at 08:01, would
        // already be 19 minutes old.
        ASSERT_EQ(Alarms(view), std::vector<std::string>{"A silent"});
        EXPECT_EQ(view.alarms[0].reason, "Нет записей 17 мин");
        const StationFigures& a = view.stations.at(0).figures;
        EXPECT_EQ(a.updated, 5) << "counted all the same";
        EXPECT_EQ(a.last.start, At("2026-12-16T08:03:00Z"));
        EXPECT_EQ(a.beforeLast, At("2026-12-16T08:02:00Z"));
        EXPECT_EQ(a.future, 1);
        EXPECT_EQ(view.stations.at(1).figures.future, 0);
        EXPECT_EQ(view.stations.at(1).figures.last.start, At("2026-12-16T08:21:00Z"));
        // C has nothing but future records, so the latest of them stands in as its last and the
        // tile is not left blank; both are still flagged.
        EXPECT_EQ(view.stations.at(2).figures.future, 2);
        EXPECT_EQ(view.stations.at(2).figures.last.start, At("2026-12-16T11:01:00Z")) << "no real one to show";

        const json line = json::parse(LineJson(view));
        // 08:03:00 to 08:20:00 is 1020 seconds.
        EXPECT_EQ(line["stations"][0]["last"]["ago_s"], 1020);
        EXPECT_EQ(line["stations"][0]["future"], 1);
        EXPECT_FALSE(line["stations"][1].contains("future")) << "said only where there is one";
        EXPECT_EQ(line["stations"][2]["future"], 2);
    }

    // The feed hands its reader the view's own now.
    std::optional<TimePoint> asked;
    // The reader gets the window's start and the moment of reading. The latter must be the feed's
    // injected clock, as counter and view would otherwise disagree about which records are in the
    // future.
    LineFeed feed(
        [&](TimePoint, TimePoint readAt) -> Result<LineFigures> {
            asked = readAt;
            return LineFigures{};
        },
        At("2026-12-16T00:00:00Z"), {}, [now] { return now; });
    feed.Refresh();
    EXPECT_EQ(asked, now);
}

TEST(LineView, TheJsonCarriesEveryFieldAndSharesAsTheCsvCutsThem) {
    std::vector<UpdateRecord> records = Station("A", {S, S, T});
    // The details go on the newest record, the one "last" describes.
    records[2].unit = "SN-7";
    records[2].port = "tcp://10.0.0.5:4001";
    records[2].release = "V1.08";
    const LineView view = ComputeLineView(Count({records, Station("B", {S}, kOther)}), At("2026-12-16T00:00:00Z"),
                                          At("2026-12-16T08:10:00Z"), {});
    const json line = json::parse(LineJson(view));
    EXPECT_EQ(line["source"], json({{"ok", true}, {"reason", ""}}));
    // Totals run over both stations: 2 from A and 1 from B, with A's one failure, so the yield is
    // 3 of 4. SN-7 counts as an attempted unit although its update timed out.
    EXPECT_EQ(line["updated"], 3);
    EXPECT_EQ(line["failed"], 1);
    EXPECT_EQ(line["first_pass_yield"], 0.75);
    EXPECT_EQ(line["units"]["attempted"], 1);
    const json& a = line["stations"][0];
    EXPECT_EQ(a["station"], "A");
    // 2 of 3 is 0.66666...; rounding would give 0.6667, and page and CSV would show different
    // numbers.
    EXPECT_EQ(a["first_pass_yield"], 0.6666) << "cut to 4 places, as in the CSV";
    EXPECT_EQ(a["median_s"], 25);
    // The hash is shortened to its first 12 characters, in the alarm's text below as well.
    EXPECT_EQ(a["images"], json::array({{{"title", "RV270-4K_V1.07"}, {"sha256", "aaaaaaaaaaaa"}, {"records", 3}}}));
    // Comparing the whole object also catches a key added or dropped. The age is 08:02 to 08:10,
    // 480 seconds.
    EXPECT_EQ(a["last"], json({{"start", "2026-12-16T08:02:00.000Z"},
                               {"port", "tcp://10.0.0.5:4001"},
                               {"outcome", "timeout"},
                               {"unit", "SN-7"},
                               {"release", "V1.08"},
                               {"ago_s", 480}}));
    // The key is sent as null and not left out, unlike "future" on a station that has none.
    EXPECT_EQ(line["stations"][1]["last"]["release"], nullptr) << "an unsigned image names no release";
    const json& alarm = line["alarms"][0];
    EXPECT_EQ(alarm["station"], "B");
    EXPECT_EQ(alarm["kind"], "mixed-image");
    EXPECT_EQ(alarm["reason"], "Образ bbbbbbbbbbbb, у линии aaaaaaaaaaaa");
    // The same alarm object appears in the line's list and on its station's tile, so the two
    // cannot tell different stories.
    EXPECT_EQ(line["stations"][1]["alarms"], json::array({alarm}));
}

// With no --since the page shows the plant's own day: at 01:30 local time
// in a zone three hours ahead, since local midnight, not since 03:00.
TEST(LineFeed, WithoutASinceTheWindowStartsAtLocalMidnight) {
    // POSIX zone strings count westward, so "UTC-3" is three hours ahead of UTC. The 22:30 UTC
    // below is then 01:30 on the 16th, and that day began at 21:00 UTC on the 15th.
    const LocalZone zone("UTC-3");
    const TimePoint now = At("2026-12-15T22:30:00Z");
    std::optional<TimePoint> since;
    LineFeed feed(
        [&](TimePoint from, TimePoint) -> Result<LineFigures> {
            since = from;
            return LineFigures{};
        },
        std::nullopt, {}, [now] { return now; });
    feed.Refresh();
    EXPECT_EQ(since, At("2026-12-15T21:00:00Z"));
}

// Where the line's database holds a release rule, a station whose last record
// used an image it does not hold as approved raises unapproved-image; without
// a rule (logs, or an empty table) nothing is judged.
TEST(LineView, AnImageTheRuleDoesNotApproveIsAnAlarm) {
    // The hash Station gives its records by default, so each case decides what the rule says of
    // the image A used.
    const std::string a(64, 'a');
    const struct {
        std::map<std::string, std::string> stages;
        std::string reason;  // empty: no alarm
    } cases[] = {
        {{}, ""},
        {{{a, "approved"}}, ""},
        {{{a, "testing"}}, "Образ aaaaaaaaaaaa на испытании, не одобрен для линии"},
        {{{a, "withdrawn"}}, "Образ aaaaaaaaaaaa отозван"},
        {{{std::string(64, 'b'), "approved"}}, "Образ aaaaaaaaaaaa не одобрен для линии"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // One failure and a last record nine minutes old raise neither a streak nor a silence,
        // which is why alarms[0] can be taken as the image's alarm further down.
        LineFigures figures = Count({Station("A", {S, T})});
        // Set by hand, because Count sees records and no release rule. The keys are full hashes; a
        // map that is not empty but lacks A's hash is a rule that does not approve it.
        figures.releaseStages = c.stages;
        const LineView view = ComputeLineView(figures, At("2026-12-16T00:00:00Z"), At("2026-12-16T08:10:00Z"), {});
        std::vector<std::string> reasons;
        for (const auto& alarm : view.alarms) {
            if (alarm.kind == AlarmKind::UnapprovedImage) reasons.push_back(alarm.reason);
        }
        EXPECT_EQ(reasons, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason});
        if (!c.reason.empty()) {
            EXPECT_EQ(json::parse(LineJson(view))["alarms"][0]["kind"], "unapproved-image");
        }
    }
}

// The feed, refreshed by hand: what a client is handed, and what stays when
// the figures cannot be read.
TEST(LineFeed, AClientGetsTheNewestViewOnlyAndTheLastFiguresStayWhenReadingFails) {
    // The reader captures both by reference, so changing them between two calls of Refresh changes
    // what the next reading returns.
    std::vector<UpdateRecord> records = Station("A", {S});
    std::optional<std::string> failure;
    LineFeed feed(
        [&](TimePoint, TimePoint) -> Result<LineFigures> {
            if (failure) return Result<LineFigures>::Failure(*failure);
            return Count({records});
        },
        At("2026-12-16T00:00:00Z"), {}, [] { return At("2026-12-16T08:10:00Z"); });
    feed.Refresh();
    auto stream = feed.Connect();
    // Strips the server-sent event's head and parses the rest; line breaks that end the event are
    // whitespace to the JSON parser and need no cutting.
    const auto data = [](const std::string& event) {
        const std::string head = "event: line\ndata: ";
        EXPECT_EQ(event.rfind(head, 0), 0u) << event;
        return json::parse(event.substr(head.size()));
    };
    EXPECT_EQ(data(stream->Next(1s, {}))["updated"], 1);

    // The client takes nothing between the two refreshes. Views are not queued for it: the one
    // with 2 updates is replaced, and it goes straight to 3.
    records = Station("A", {S, S});
    feed.Refresh();
    records = Station("A", {S, S, S});
    feed.Refresh();
    EXPECT_EQ(data(stream->Next(1s, {}))["updated"], 3) << "two refreshes, one event: the newest";

    failure = "cannot read the database: the server is gone";
    LineFeed early([&](TimePoint, TimePoint) { return Result<LineFigures>::Failure(*failure); }, {}, {},
                   [] { return At("2026-12-16T08:10:00Z"); });
    early.Refresh();
    EXPECT_EQ(json::parse(early.StateJson())["since"], "2026-12-16T00:00:00.000Z")
        << "a window of its own from the first reading, failed or not";
    // A failed reading is an event as well, so an open page learns that its figures are old. Only
    // the source changes; the count is from the last good reading.
    feed.Refresh();
    const json down = data(stream->Next(1s, {}));
    EXPECT_EQ(down["source"], json({{"ok", false}, {"reason", *failure}}));
    EXPECT_EQ(down["updated"], 3) << "the last figures stay on screen";
    EXPECT_EQ(json::parse(feed.StateJson())["source"]["ok"], false);

    failure.reset();
    feed.Refresh();
    EXPECT_EQ(data(stream->Next(1s, {}))["source"]["ok"], true);
    // With nothing new by the timeout the stream gives a line starting with a colon, which
    // event-stream clients ignore. The wait is short because it is expected to run out.
    EXPECT_EQ(stream->Next(10ms, {}), ": idle\n\n");
    // The second argument is asked whether the client has gone. An empty string means the end of
    // the stream, distinct from the idle line, after which the caller goes on waiting.
    EXPECT_TRUE(stream->Next(1s, [] { return true; }).empty()) << "a client gone ends its stream";
    feed.Close();
    // Even after Close a new stream first hands out the last view, before any end.
    EXPECT_TRUE(feed.Connect()->Next(1s, {}).rfind("event: line", 0) == 0) << "a late client gets the last view";
}

// The feed's own thread: each reading wakes every client, and Close ends them
// all and the thread.
TEST(LineFeed, ItsThreadReadsAgainAndWakesEveryClient) {
    // Atomic, because the reader does not run on the test's own thread.
    std::atomic<int> readings{0};
    LineFeed feed(
        [&](TimePoint, TimePoint) -> Result<LineFigures> {
            ++readings;
            // The number of records changes with every reading, so no two in a row give the same
            // figures. The remainder keeps the list at 1 to 50 outcomes, within the minutes of one
            // hour: reading 49 gives 50, reading 50 gives 1.
            return Count({Station("A", std::vector<UpdateOutcome>(static_cast<std::size_t>(readings % 50 + 1), S))});
        },
        At("2026-12-16T00:00:00Z"), {}, [] { return At("2026-12-16T09:00:00Z"); });
    feed.Start(5ms);
    std::vector<std::thread> clients;
    std::atomic<int> events{0};
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back([&] {
            auto stream = feed.Connect();
            // Idle lines pass without being counted, so the loop goes on until three views were
            // seen. An empty text ends it early, and the total below then falls short of 6.
            for (int seen = 0; seen < 3;) {
                const std::string text = stream->Next(5s, {});
                if (text.empty()) return;
                if (text.rfind("event: line", 0) == 0) ++seen, ++events;
            }
        });
    }
    // The clients are joined before Close, which would otherwise end their streams before each had
    // its three events.
    for (auto& client : clients) client.join();
    EXPECT_EQ(events, 6);
    feed.Close();
    EXPECT_TRUE(feed.Connect()->Next(5s, {}).rfind("event: line", 0) == 0);
}

// A reader that waits until the test lets it go, as a frozen database keeps a query.
struct Gate {
    // Guards `open` and `entered`, which the reading thread and the test both touch.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    // Counts the caller in before blocking, so the test can see that a reading has begun. The
    // predicate lets a caller through at once if the gate is already open; once open, it stays so.
    void Pass() {
        std::unique_lock lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int Entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

// A reading that never returns is told on time, keeps the last figures, is
// never joined by a second one, and holds neither the feed's thread nor Close.
TEST(LineFeed, AReadingThatDoesNotReturnIsToldAndLeftBehind) {
    // Shared and captured by value, because a reading left behind may still be using them after
    // the feed has given up on it.
    auto gate = std::make_shared<Gate>();
    auto stuck = std::make_shared<std::atomic<bool>>(false);
    const auto reader = [gate, stuck](TimePoint, TimePoint) -> Result<LineFigures> {
        if (*stuck) gate->Pass();
        return Count({Station("A", {S})});
    };
    // The last argument is how long a reading may take: 50 ms, told below as 0.05 s.
    LineFeed feed(
        reader, At("2026-12-16T00:00:00Z"), {}, [] { return At("2026-12-16T09:00:00Z"); }, 50ms);
    EXPECT_EQ(json::parse(feed.StateJson())["source"], json({{"ok", false}, {"reason", "not read yet"}}))
        << "before the first reading, /api/line says so";
    feed.Refresh();
    EXPECT_EQ(json::parse(feed.StateJson())["updated"], 1);

    *stuck = true;
    // Returns although the reader is still blocked in Pass, and the failure it reports keeps the
    // count from the reading before.
    feed.Refresh();
    const json down = json::parse(feed.StateJson());
    EXPECT_EQ(down["source"], json({{"ok", false}, {"reason", "cannot read the records: no answer within 0.05 s"}}));
    EXPECT_EQ(down["updated"], 1) << "the last figures stay";
    // The first reading still hangs, so this must not start another: against a frozen database
    // each refresh would add one more waiting query.
    feed.Refresh();
    EXPECT_EQ(gate->Entered(), 1) << "no second reading beside one that has not returned";

    *stuck = false;
    gate->Open();
    // The released reading ends at a moment the test cannot know, so it polls. The deadline turns
    // a feed that never recovers into a failed check and not a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!json::parse(feed.StateJson())["source"]["ok"] && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        feed.Refresh();
    }
    EXPECT_TRUE(json::parse(feed.StateJson())["source"]["ok"]) << "readable again once the reading ended";

    // On the feed's own thread: told, and closed while the reading still hangs.
    auto frozen = std::make_shared<Gate>();
    // Declared before `hanging`, so these outlive the feed whose thread calls back into them.
    std::mutex toldMutex;
    std::condition_variable toldChanged;
    std::vector<std::optional<std::string>> told;
    LineFeed hanging(
        [frozen](TimePoint, TimePoint) -> Result<LineFigures> {
            frozen->Pass();
            return LineFigures{};
        },
        {}, {}, [] { return At("2026-12-16T09:00:00Z"); }, 50ms);
    hanging.Start(5ms, [&](const std::optional<std::string>& unreadable) {
        std::lock_guard lock(toldMutex);
        told.push_back(unreadable);
        toldChanged.notify_all();
    });
    {
        // The predicate is checked before waiting, so a message that came earlier is not missed.
        std::unique_lock lock(toldMutex);
        ASSERT_TRUE(toldChanged.wait_for(lock, 30s, [&] { return !told.empty(); }));
        EXPECT_EQ(told.front(), "cannot read the records: no answer within 0.05 s");
    }
    // The gate is still shut here: if Close waited for the reading to end, the test would never
    // get to the next line.
    hanging.Close();
    frozen->Open();  // only so the abandoned reading ends before the test does
}

}  // namespace

// The figures PostgreSQL counts for the report and the line page against
// what the program counts from the same records read one by one: a line of
// stations over three days, with ties, retried units (updated then failed,
// and the reverse), every outcome and rows that are no record, in a database
// of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "database_source.h"
#include "line_counter.h"
#include "line_json.h"
#include "odbc_store.h"
#include "records.h"
#include "report_text.h"
#include "test_database.h"

namespace {

constexpr char kDatabase[] = "figures";

std::string FiguresConnection() {
    std::string connection = Connection();
    const std::string from = "Database=brivane";
    connection.replace(connection.find(from), from.size(), std::string("Database=") + kDatabase);
    return connection;
}

// Four stations (two differ only in case) over 2025-03-01..03, a tenth of
// the records starting with the one before; ids in no order of their starts.
std::vector<UpdateRecord> LineOfRecords() {
    std::uint32_t seed = 20250301;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    const char* stations[] = {"BENCH-1", "bench-2", "BENCH-2", "repair"};
    const char* ports[] = {"ttyUSB0", "ttyUSB1", "COM3"};
    const UpdateOutcome outcomes[] = {
        UpdateOutcome::Success,  UpdateOutcome::Success,      UpdateOutcome::Success,  UpdateOutcome::Success,
        UpdateOutcome::Success,  UpdateOutcome::DeviceErrors, UpdateOutcome::TimedOut, UpdateOutcome::Interrupted,
        UpdateOutcome::NoAnswer, UpdateOutcome::PortFailed,   UpdateOutcome::PortGone};
    const auto day = *ParseIsoUtc("2025-03-01T00:00:00");
    std::vector<UpdateRecord> records;
    for (int i = 0; i < 600; ++i) {
        RecordFields fields;
        char id[40];
        std::snprintf(id, sizeof id, "%08x-2fa1-4d2b-a3c4-%012d", next(0xFFFFFF) * 151u, i);
        fields.id = id;
        fields.station = stations[next(4)];
        fields.port = ports[next(3)];
        fields.outcome = outcomes[next(11)];
        // An interruption or a lost port before block 1 and after some blocks; no block without an answer.
        const bool cut = fields.outcome == UpdateOutcome::Interrupted || fields.outcome == UpdateOutcome::PortGone;
        const bool none = fields.outcome == UpdateOutcome::NoAnswer || fields.outcome == UpdateOutcome::PortFailed;
        fields.blocksAccepted = cut ? 100 * static_cast<int>(next(2)) : none ? 0 : 645;
        fields.seconds = 10 + next(60000) / 1000.0;
        if (next(3) != 0) fields.unit = "SN" + std::to_string(next(80));
        fields.sha256 = std::string(64, next(5) == 0 ? 'b' : 'a');
        fields.start = "2025-03-01T00:00:00Z";
        UpdateRecord record = MakeRecord(fields);
        // The second image is a signed release; the first, unsigned.
        if (fields.sha256[0] == 'b') {
            record.release = "V2.0";
            record.signer = "3f2a9c0d11e4b7a2";
        }
        // Durations no short decimal writes: a median must come back to the bit.
        record.durationSeconds += next(1000) / 3.0e4;
        record.start = day + std::chrono::seconds(7 * next(3 * 86400 / 7));
        if (i % 10 == 9) {
            record.start = records.back().start;
            record.station = records.back().station;
        }
        record.end = record.start + std::chrono::seconds(40);
        // The same image's title changes by the day: the latest is the one shown.
        record.imageTitle =
            std::string(record.sha256[0] == 'a' ? "RV270_V1.0" : "RV270_V2.0") + UtcDay(record.start).substr(9);
        records.push_back(record);
    }
    // Units whose last attempt undoes or makes their update, whichever comes
    // first in the table; at one start, the greater id is the last.
    using O = UpdateOutcome;
    const std::vector<std::vector<std::pair<O, int>>> turns = {
        {{O::Success, 645}, {O::Interrupted, 187}}, {{O::Interrupted, 187}, {O::Success, 645}},
        {{O::Success, 645}, {O::DeviceErrors, 3}},  {{O::TimedOut, 9}, {O::Success, 645}, {O::Success, 645}},
        {{O::Success, 645}, {O::NoAnswer, 0}},      {{O::Success, 645}, {O::TimedOut, 9}, {O::Success, 645}},
    };
    for (std::size_t u = 0; u < turns.size(); ++u) {
        for (const bool tied : {false, true}) {
            for (std::size_t t = turns[u].size(); t-- > 0;) {
                UpdateRecord record = records[u];
                record.unit = "SN-TURN-" + std::to_string(u) + (tied ? "-tied" : "");
                record.id = std::to_string(t) + "000000" + record.unit.value_or("");
                record.id.resize(36, '0');
                record.start = *ParseIsoUtc("2025-03-02T12:00:00") + std::chrono::seconds(tied ? 0 : 60 * t);
                record.end = record.start + std::chrono::seconds(40);
                record.outcome = turns[u][t].first;
                record.blocksAccepted = turns[u][t].second;
                records.push_back(record);
            }
        }
    }
    // Each station's last two records start together: the greater id is the
    // later, whichever the table holds first.
    for (const char* station : stations) {
        for (const char* id : {"ffffffff", "00000000"}) {
            UpdateRecord record = records.back();
            record.id = std::string(id) + "-2fa1-4d2b-a3c4-" + std::string(12, id[0]) + station;
            record.id.resize(36);
            record.station = station;
            record.start = *ParseIsoUtc("2025-03-03T23:59:55");
            record.end = record.start + std::chrono::seconds(40);
            const bool later = id[0] == 'f';
            record.outcome = later ? UpdateOutcome::DeviceErrors : UpdateOutcome::Success;
            record.port = later ? "COM9" : "COM8";
            record.imageTitle = later ? "RV270_V1.0-later" : "RV270_V1.0-earlier";
            record.sha256 = std::string(64, 'a');
            records.push_back(record);
        }
    }
    // Clocks ahead of a view's now on 03-03 at 20:40 (its window from 15:40):
    // one station with nothing but the future in the window (and a record in
    // the hour before it), one on either side of the minute allowed.
    const std::pair<const char*, const char*> ahead[] = {
        {"ahead", "2025-03-03T15:10:00.000Z"}, {"ahead", "2025-03-03T23:00:00.000Z"},
        {"ahead", "2025-03-03T23:30:00.000Z"}, {"edge", "2025-03-03T20:30:00.000Z"},
        {"edge", "2025-03-03T20:41:00.000Z"},  {"edge", "2025-03-03T20:41:00.001Z"},
    };
    for (const auto& [station, start] : ahead) {
        UpdateRecord record = records.front();
        record.station = station;
        record.id = std::string(station) + "-" + start;
        record.start = *ParseIsoUtc(start);
        record.end = record.start + std::chrono::seconds(40);
        records.push_back(record);
    }
    return records;
}

class DatabaseFigures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Sql(std::string("DROP DATABASE IF EXISTS ") + kDatabase, "postgres");
        Sql(std::string("CREATE DATABASE ") + kDatabase + " OWNER brivane", "postgres");
        OdbcStore store(FiguresConnection());
        ASSERT_TRUE(store.Connect());
        std::vector<UpdateRecord> records = LineOfRecords();
        for (const auto& record : records) ASSERT_TRUE(store.Insert(record));
        // Rows that are no record: passed over by name, counted nowhere.
        const std::string odd[] = {"outcome = 'flashed-twice'", "started_at = '9999-12-16 08:00:00'", "duration_s = -1",
                                   "ended_at = '0001-01-01 00:00:00'"};
        for (std::size_t i = 0; i < std::size(odd); ++i) {
            UpdateRecord record = records[i];
            record.id = "odd-" + std::to_string(i);
            ASSERT_TRUE(store.Insert(record));
            Sql(std::string("UPDATE brivane_updates SET ") + odd[i] + " WHERE id = '" + record.id + "'", kDatabase);
        }
    }
    static void TearDownTestSuite() { Sql(std::string("DROP DATABASE IF EXISTS ") + kDatabase, "postgres"); }
};

// Each median of counted is read's, to the bit (the report's texts cut them).
void ExpectTheSameMedians(const Summary& counted, const Summary& read) {
    EXPECT_EQ(counted.Total().MedianSeconds(), read.Total().MedianSeconds());
    const auto same = [](const auto& countedTallies, const auto& readTallies) {
        ASSERT_EQ(countedTallies.size(), readTallies.size());
        for (auto c = countedTallies.begin(), r = readTallies.begin(); r != readTallies.end(); ++c, ++r)
            EXPECT_EQ(c->second.MedianSeconds(), r->second.MedianSeconds());
    };
    same(counted.Groups(), read.Groups());
    same(counted.Days(), read.Days());
    same(counted.Stations(), read.Stations());
}

// What MalformedLines names, less the row's number, which depends on the query.
std::vector<std::string> Reasons(const MalformedLines& malformed) {
    std::vector<std::string> reasons;
    for (const auto& line : malformed.Named()) reasons.push_back(line.substr(line.find(": ")));
    std::sort(reasons.begin(), reasons.end());
    return reasons;
}

TEST_F(DatabaseFigures, TheReportCountedByTheDatabaseIsTheReportOfItsRecords) {
    struct Case {
        const char* what;
        std::optional<std::string> since, until;
        std::vector<std::string> stations;
        std::optional<std::string> release{};
    };
    const Case cases[] = {
        {"every record", {}, {}, {}},
        {"one day", "2025-03-02", "2025-03-03", {}},
        {"a station in any case, and a name nothing has", {}, {}, {"Bench-2", "nobody"}},
        {"only a name nothing has: the rows that are no record named all the same", {}, {}, {"nobody"}},
        {"from the middle of a day on", "2025-03-02T13:30", {}, {"repair", "BENCH-1"}},
        {"a window with no record", "2026-01-01", {}, {}},
        {"one release", "2025-03-01", {}, {}, "V2.0"},
        {"a release nothing has", "2025-03-01", {}, {}, "V9.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordFilter filter;
        if (c.since) filter.since = *ParseTimeBound(*c.since, false);
        if (c.until) filter.until = *ParseTimeBound(*c.until, true);
        filter.stations = c.stations;
        filter.release = c.release;
        Summary read(filter), counted(filter);
        MalformedLines readMalformed, countedMalformed;
        ASSERT_TRUE(ReadDatabaseRecords(
            FiguresConnection(), filter, [&read](const UpdateRecord& record) { read.Add(record); }, readMalformed));
        ASSERT_TRUE(ReadDatabaseSummary(FiguresConnection(), filter, counted, countedMalformed));
        EXPECT_EQ(ReportCsv(counted), ReportCsv(read));
        EXPECT_EQ(ReportTable(counted), ReportTable(read)) << "the units' figures under the table as well";
        ExpectTheSameMedians(counted, read);
        EXPECT_EQ(countedMalformed.Count(), readMalformed.Count());
        EXPECT_EQ(Reasons(countedMalformed), Reasons(readMalformed));
        if (!c.since) {
            EXPECT_EQ(countedMalformed.Count(), 4u);
        }
    }
}

TEST_F(DatabaseFigures, TheLineCountedByTheDatabaseIsTheLineOfItsRecords) {
    LineSettings settings;
    settings.silentAfter = std::chrono::minutes(20);
    DatabaseLine line(FiguresConnection());
    // The first day (nothing before it), the second (its hour before in the
    // first), an afternoon, and a window after every record.
    for (const char* start : {"2025-03-01T00:00", "2025-03-02T00:00", "2025-03-03T15:40", "2025-03-05T00:00"}) {
        SCOPED_TRACE(start);
        RecordFilter window;
        window.since = *ParseTimeBound(start, false);
        const TimePoint since = *window.since;
        // Now: records from the future (the clock ahead of it), some stations
        // silent, the window's records all counted.
        for (const auto now :
             {since + std::chrono::minutes(10), since + std::chrono::hours(5), since + std::chrono::hours(30)}) {
            LineCounter counter(window, now);
            MalformedLines malformed;
            ASSERT_TRUE(ReadDatabaseRecords(
                FiguresConnection(), LineCounter::ReadFilter(window),
                [&counter](const UpdateRecord& record) { counter.Add(record); }, malformed));
            const auto counted = line.Read(since, now);
            ASSERT_TRUE(counted) << counted.Reason();
            EXPECT_EQ(LineJson(ComputeLineView(*counted, since, now, settings)),
                      LineJson(ComputeLineView(counter.Figures(), since, now, settings)));
            // Each hour's updates and units, none from the future, the hours the page leaves out as well.
            EXPECT_EQ(counted->hours, counter.Figures().hours);
            if (now - since == std::chrono::hours(30)) {
                EXPECT_EQ(counted->hours.empty(), start[9] == '5') << "a window after every record has no hour";
            }
            if (now != *ParseIsoUtc("2025-03-03T20:40:00Z")) continue;
            // What the rows from the future are there for.
            std::map<std::string, const StationFigures*> named;
            for (const auto& station : counted->stations) named[station.station] = &station;
            ASSERT_TRUE(named.count("ahead") && named.count("edge"));
            EXPECT_EQ(named["ahead"]->future, 2);
            EXPECT_EQ(named["ahead"]->last.start, *ParseIsoUtc("2025-03-03T23:30:00Z")) << "no real one in the window";
            EXPECT_EQ(named["edge"]->future, 1);
            EXPECT_EQ(named["edge"]->last.start, *ParseIsoUtc("2025-03-03T20:41:00Z"));
        }
    }
    EXPECT_EQ(Sql(std::string("SELECT count(*) FROM pg_stat_activity WHERE datname = '") + kDatabase + "'"), "2\n")
        << "the same two connections for every reading";
}

// A line on a rollout day: 1,000 stations on two images each, each image's
// title changed during the window, the figures read as the page reads them.
TEST(WideLine, ThousandStationsOnTwoImagesEachReadWithTheirTitles) {
    const std::string database = "wideline";
    Sql("DROP DATABASE IF EXISTS " + database, "postgres");
    Sql("CREATE DATABASE " + database + " OWNER brivane", "postgres");
    std::string connection = FiguresConnection();
    connection.replace(connection.find(kDatabase), std::string(kDatabase).size(), database);
    {
        OdbcStore store(connection);
        ASSERT_TRUE(store.Connect());
        ASSERT_TRUE(store.Insert(MakeRecord({"template", "2026-05-01T07:00:00Z", "template"})));
    }
    // Station g % 1000 on image (g / 1000) % 2; the second thousand pairs the later.
    Sql("INSERT INTO brivane_updates SELECT lpad(CAST(g AS TEXT), 36, '0'), 'station-' || "
        "lpad(CAST(g % 1000 AS TEXT), 4, '0'), program, port, adapter_serial, 'IMG-' || CAST(g % 2000 AS TEXT) || "
        "CASE WHEN g < 2000 THEN '-old' ELSE '-new' END, blocks, repeat(CASE WHEN g / 1000 % 2 = 0 THEN 'a' ELSE "
        "'b' END, 64), CASE WHEN g % 7 = 0 THEN 'device-errors' ELSE outcome END, exit_code, blocks_accepted, "
        "resends, errors, started_at + g * INTERVAL '1 second' + INTERVAL '1 hour', ended_at + g * INTERVAL '1 "
        "second' + INTERVAL '1 hour', duration_s + g % 13, 'SN' || CAST(g % 1500 AS TEXT) FROM brivane_updates "
        "CROSS JOIN generate_series(0, 3999) AS g WHERE id = 'template'",
        database);
    ASSERT_EQ(Sql("SELECT count(DISTINCT (station, sha256)) FROM brivane_updates", database), "2001\n");

    RecordFilter window;
    window.since = *ParseIsoUtc("2026-05-01T08:00:00Z");
    DatabaseLine line(connection);
    const auto read = line.Read(*window.since);
    ASSERT_TRUE(read) << read.Reason();
    ASSERT_EQ(read->stations.size(), 1000u);
    for (std::size_t s = 0; s < read->stations.size(); ++s) {
        const StationFigures& station = read->stations[s];
        ASSERT_EQ(station.images.size(), 2u) << station.station;
        for (const ImageUse& use : station.images) {
            const std::size_t pair = s + (use.sha256[0] == 'a' ? 0 : 1000);
            EXPECT_EQ(use.title, "IMG-" + std::to_string(pair) + "-new") << station.station;
        }
    }

    LineCounter counter(window);
    MalformedLines malformed;
    ASSERT_TRUE(ReadDatabaseRecords(
        connection, LineCounter::ReadFilter(window), [&counter](const UpdateRecord& record) { counter.Add(record); },
        malformed));
    LineSettings settings;
    const TimePoint now = *window.since + std::chrono::hours(2);
    EXPECT_EQ(LineJson(ComputeLineView(*read, *window.since, now, settings)),
              LineJson(ComputeLineView(counter.Figures(), *window.since, now, settings)));
    Sql("DROP DATABASE IF EXISTS " + database, "postgres");
}

}  // namespace

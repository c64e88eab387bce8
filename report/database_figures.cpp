#include "database_figures.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>

#include "attempt_rule.h"
#include "line_counter.h"
#include "record_table.h"

namespace {

using Values = std::vector<SqlStatement::Value>;

std::string Quoted(UpdateOutcome outcome) { return std::string("'") + OutcomeName(outcome) + "'"; }

std::string Attempt() { return IsDeviceAttemptSql(); }

// Newest first, ties by id as the program compares ids (byte by byte).
constexpr char kNewestFirst[] = "ORDER BY started_at DESC, id COLLATE \"C\" DESC";

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// SQL and the values of its ?s.
struct Rows {
    std::string sql;
    Values values;
};

// The stations filter names, as a condition: compared as RecordFilter::Matches
// compares names, ASCII letters in any case and every other byte itself.
Rows StationsNamed(const RecordFilter& filter) {
    if (filter.stations.empty()) return {"TRUE", {}};
    Rows named{"translate(station, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') IN (", {}};
    for (std::size_t i = 0; i < filter.stations.size(); ++i) {
        named.sql += i ? ", ?" : "?";
        named.values.emplace_back(AsciiLower(filter.stations[i]));
    }
    named.sql += ")";
    return named;
}

// The records filter takes, as FROM and WHERE; or every row of its times and
// unit, records or not, of any station, as reading the records names them.
Rows Taken(const RecordFilter& filter, bool everyRow = false) {
    Rows rows{std::string(" FROM ") + kRecordTable + " WHERE " + (everyRow ? "1 = 1" : KnownRecordRow()), {}};
    if (filter.since) {
        rows.sql += " AND started_at >= ?";
        rows.values.emplace_back(*filter.since);
    }
    if (filter.until) {
        rows.sql += " AND started_at < ?";
        rows.values.emplace_back(*filter.until);
    }
    if (filter.unit) {
        rows.sql += " AND unit = ?";
        rows.values.emplace_back(*filter.unit);
    }
    if (!everyRow && !filter.stations.empty()) {
        const Rows named = StationsNamed(filter);
        rows.sql += " AND " + named.sql;
        rows.values.insert(rows.values.end(), named.values.begin(), named.values.end());
    }
    return rows;
}

// How a connection's session is set for what it counts. Doubles are always
// written so that they read back to the bit (a server before 12 writes 17
// digits then).
enum class Session {
    // The report's groups: hashed, never sorted. The planner cannot know how
    // many days a window holds (no statistics for an expression), guesses a
    // group a row, and would sort a million rows to group them, where a hash
    // of a few thousand groups takes a few MB and half the time.
    Hashed,
    // A line's window is small: parallel workers cost more to start than they save.
    Serial,
};

Status Settle(OdbcStore& store, Session session, std::chrono::seconds answerWithin) {
    std::string sql = "SELECT set_config('extra_float_digits', '3', false)";
    if (session == Session::Hashed)
        sql += ", set_config('enable_sort', 'off', false), set_config('work_mem', '64MB', false)";
    if (session == Session::Serial) sql += ", set_config('max_parallel_workers_per_gather', '0', false)";
    return store.Select({sql, {}, answerWithin}, [](const SqlRow&) {});
}

// One group's figures as the server counts them: its records by outcome,
// its device attempts (and those that name no unit), its latest start, and
// where its successful updates' durations lie in the reading's one array.
// The durations come over as plain numbers: an ordered aggregate would sort
// each group again at every level the report gives, where the program takes
// each median in one pass, and holds each duration once.
struct Counted {
    std::map<UpdateOutcome, int> outcomes;
    int records = 0, attempts = 0, unnamedAttempts = 0;
    TimePoint latest{};
    std::size_t from = 0, to = 0;

    // The other's counts added; its durations stay where they are.
    void Merge(const Counted& other) {
        for (const auto& [outcome, count] : other.outcomes) outcomes[outcome] += count;
        records += other.records;
        attempts += other.attempts;
        unnamedAttempts += other.unnamedAttempts;
        latest = std::max(latest, other.latest);
    }
    Tally Tallied(std::span<double> seconds) const { return Tally::Counted(outcomes, attempts, MedianOf(seconds)); }
};

// The durations a string_agg joined with commas, as the server writes a
// double (the shortest text that reads back to its bits); false for anything else.
bool ReadSeconds(std::string_view text, std::vector<double>& seconds) {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        double value = 0;
        const auto [next, failed] = std::from_chars(at, end, value);
        if (failed != std::errc() || (next < end && *next != ',')) return false;
        seconds.push_back(value);
        if (next == end) break;
        at = next + 1;
    }
    return true;
}

// The rows filter takes grouped by `keys`, a list of the names day, station,
// port, image and sha256 (each NOT NULL in the table): each group of
// records has its key cells (columns 2 to keyCount + 1) and its figures
// handed to take, its durations appended to seconds. Asked to tell them,
// rows that are no record group apart in the same pass, and are only told:
// whether there were any. Else they are passed over.
Result<bool> CountGroups(OdbcStore& store, const RecordFilter& filter, bool tellUnknown, const std::string& keys,
                         int keyCount, std::chrono::seconds answerWithin, std::vector<double>& seconds,
                         const std::function<void(const SqlRow&, Counted&&)>& take) {
    // Each row is no record (0), a record filter takes (1), or a record of
    // another station (2). Only what must be told: the planner has no
    // estimate of an expression's groups, and would sort a small window.
    const Rows named = tellUnknown ? StationsNamed(filter) : Rows{};
    const Rows window = Taken(filter, tellUnknown);
    const std::string kind =
        tellUnknown ? "CASE WHEN NOT (" + KnownRecordRow() + ") THEN 0 WHEN " + named.sql + " THEN 1 ELSE 2 END" : "1";
    std::string sql = "SELECT kind, " + keys;
    for (const UpdateOutcome outcome : kReportedOutcomes)
        sql += ", count(*) FILTER (WHERE outcome = " + Quoted(outcome) + ")";
    sql += ", count(*) FILTER (WHERE attempt), count(*) FILTER (WHERE attempt AND unit IS NULL), max(started_at)";
    sql += ", string_agg(CAST(duration_s AS TEXT), ',') FILTER (WHERE kind = 1 AND outcome = " +
           Quoted(UpdateOutcome::Success) + ")";
    // Names compared byte by byte, as the program does, and fast whatever the server's collation.
    sql += " FROM (SELECT " + kind +
           " AS kind, CAST(started_at AS DATE) AS day, station COLLATE \"C\" AS station, port "
           "COLLATE \"C\" AS port, image COLLATE \"C\" AS image, sha256, outcome, unit, started_at, duration_s, " +
           Attempt() + " AS attempt" + window.sql + ") AS taken WHERE kind < 2 GROUP BY kind, " + keys;
    SqlStatement statement{sql, named.values, answerWithin};
    statement.values.insert(statement.values.end(), window.values.begin(), window.values.end());
    bool unknown = false;
    const Status counted = store.Select(statement, [&](const SqlRow& row) {
        // A group of rows that are no record may hold times the clock cannot: none of its cells is read.
        if (row.Integer(1) == 0) {
            unknown = true;
            return;
        }
        Counted counted;
        int column = keyCount + 2;
        for (const UpdateOutcome outcome : kReportedOutcomes) {
            const int count = static_cast<int>(row.Integer(column++));
            counted.outcomes[outcome] = count;
            counted.records += count;
        }
        counted.attempts = static_cast<int>(row.Integer(column++));
        counted.unnamedAttempts = static_cast<int>(row.Integer(column++));
        counted.latest = row.Time(column++).value_or(TimePoint{});
        counted.from = seconds.size();
        const bool read = ReadSeconds(row.Text(column).value_or(""), seconds);
        counted.to = seconds.size();
        if (!read || counted.to - counted.from != static_cast<std::size_t>(counted.outcomes[UpdateOutcome::Success])) {
            row.Fail("a group's durations that do not read as its successful updates'");
            return;
        }
        take(row, std::move(counted));
    });
    if (!counted) return Result<bool>::Failure(counted.Reason());
    return unknown;
}

// The groups merged under the key keyOf gives each, and tallied: each key's
// median of its groups' durations gathered, one key's at a time.
template <typename Key, typename KeyOf>
auto TalliedBy(const std::vector<std::pair<Key, Counted>>& groups, const std::vector<double>& seconds, KeyOf keyOf) {
    std::map<std::decay_t<decltype(keyOf(groups.front().first))>, std::vector<const Counted*>> members;
    for (const auto& [key, counted] : groups) members[keyOf(key)].push_back(&counted);
    std::map<typename decltype(members)::key_type, Tally> tallies;
    std::vector<double> gathered;
    for (const auto& [key, counteds] : members) {
        Counted merged;
        gathered.clear();
        for (const Counted* counted : counteds) {
            merged.Merge(*counted);
            gathered.insert(gathered.end(), seconds.begin() + static_cast<std::ptrdiff_t>(counted->from),
                            seconds.begin() + static_cast<std::ptrdiff_t>(counted->to));
        }
        tallies.emplace(key, merged.Tallied(gathered));
    }
    return tallies;
}

// What the records taken say of their units: a unit's first attempt is its
// earliest device attempt by start, then by id. One sort: each unit's
// attempts numbered, then one row a unit.
Result<UnitTotals> CountUnits(OdbcStore& store, const Rows& rows, std::chrono::seconds answerWithin) {
    const std::string attempt = Attempt();
    std::string sql =
        "SELECT sum(records), count(*) FILTER (WHERE attempted), count(*) FILTER (WHERE updated), "
        "count(*) FILTER (WHERE first) FROM (SELECT unit, count(*) AS records, bool_or(attempt) AS attempted, "
        "bool_or(attempt AND success) AS updated, bool_or(attempt AND success AND turn = 1) AS first "
        "FROM (SELECT unit COLLATE \"C\" AS unit, outcome = ";
    sql += Quoted(UpdateOutcome::Success);
    sql += " AS success, " + attempt;
    sql += " AS attempt, ROW_NUMBER() OVER (PARTITION BY unit COLLATE \"C\", " + attempt;
    sql += " ORDER BY started_at, id COLLATE \"C\") AS turn" + rows.sql;
    // Not "unit IS NOT NULL", which the planner answers from the unit index:
    // every named row of the whole table read, however small the window.
    sql += " AND (unit IS NULL) IS FALSE) AS taken GROUP BY unit) AS units";
    UnitTotals units;
    const Status counted = store.Select({sql, rows.values, answerWithin}, [&](const SqlRow& row) {
        units = {static_cast<int>(row.Integer(1)), static_cast<int>(row.Integer(2)), static_cast<int>(row.Integer(3)),
                 static_cast<int>(row.Integer(4))};
    });
    if (!counted) return Result<UnitTotals>::Failure(counted.Reason());
    return units;
}

}  // namespace

RecordQuery TableQuery(const RecordFilter& filter, std::chrono::seconds answerWithin) {
    RecordQuery query;
    query.since = filter.since;
    query.until = filter.until;
    query.unit = filter.unit;
    query.answerWithin = answerWithin;
    return query;
}

bool CountsFigures(OdbcStore& store) {
    const auto name = store.DatabaseName();
    return name && *name == "PostgreSQL";
}

Status CountSummary(OdbcStore& store, OdbcStore& beside, const RecordFilter& filter, std::chrono::seconds answerWithin,
                    Summary& summary, MalformedLines& malformed) {
    // The units are counted beside the groups.
    auto aside = std::async(std::launch::async, [&]() -> Result<UnitTotals> {
        if (const Status connected = beside.Connect(); !connected)
            return Result<UnitTotals>::Failure(connected.Reason());
        return CountUnits(beside, Taken(filter), answerWithin);
    });

    if (const Status settled = Settle(store, Session::Hashed, answerWithin); !settled) return settled;
    std::vector<std::pair<GroupKey, Counted>> groups;
    std::vector<double> seconds;
    const auto unknown = CountGroups(store, filter, true, "day, station, port, image", 4, answerWithin, seconds,
                                     [&](const SqlRow& row, Counted&& counted) {
                                         const auto day = row.Time(2);
                                         GroupKey key{day ? UtcDay(*day) : "", row.Text(3).value_or(""),
                                                      row.Text(4).value_or(""), row.Text(5).value_or("")};
                                         groups.emplace_back(std::move(key), std::move(counted));
                                     });
    if (!unknown) return Failed(unknown.Reason());
    if (*unknown) {
        // Named by their own query, as reading the records would name them.
        RecordQuery odd = TableQuery(filter, answerWithin);
        odd.unknownOnly = true;
        const Status passed = store.Read(
            odd, [](UpdateRecord&&) {},
            [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
        if (!passed) return passed;
    }
    for (auto& [day, tally] : TalliedBy(groups, seconds, [](const GroupKey& key) { return key.day; }))
        summary.PutDay(day, std::move(tally));
    for (auto& [station, tally] : TalliedBy(groups, seconds, [](const GroupKey& key) { return key.station; }))
        summary.PutStation(station, std::move(tally));
    Counted whole;
    for (const auto& [key, counted] : groups) {
        const std::span<double> own(seconds.data() + counted.from, counted.to - counted.from);
        summary.PutGroup(key, counted.Tallied(own));
        whole.Merge(counted);
    }
    // The whole's median last: it reorders the array across the groups' runs.
    summary.PutTotal(whole.Tallied(seconds));
    const auto units = aside.get();
    if (!units) return Failed(units.Reason());
    summary.PutUnits(UnitFigures::Counted(units->records, units->attempted, units->updated, units->updatedFirst,
                                          whole.unnamedAttempts));
    return Done{};
}

Result<LineFigures> CountLine(OdbcStore& store, OdbcStore& beside, TimePoint since, std::chrono::seconds answerWithin) {
    using Figures = Result<LineFigures>;
    RecordFilter window;
    window.since = since;
    const Rows rows = Taken(window);
    // The units are counted beside the stations.
    auto aside = std::async(std::launch::async, [&]() -> Result<UnitTotals> {
        if (const Status settled = Settle(beside, Session::Serial, answerWithin); !settled)
            return Result<UnitTotals>::Failure(settled.Reason());
        return CountUnits(beside, rows, answerWithin);
    });
    if (const Status settled = Settle(store, Session::Serial, answerWithin); !settled)
        return Figures::Failure(settled.Reason());
    std::map<std::string, StationFigures> stations;
    std::vector<std::pair<std::string, Counted>> images;
    std::vector<double> seconds;
    // Rows that are no record are passed over, as the report does; it names them.
    const auto grouped = CountGroups(
        store, window, false, "station, sha256", 2, answerWithin, seconds, [&](const SqlRow& row, Counted&& counted) {
            const std::string name = row.Text(2).value_or("");
            StationFigures& station = stations[name];
            station.station = name;
            station.images.push_back({row.Text(3).value_or(""), "", counted.records, counted.latest});
            images.emplace_back(name, std::move(counted));
        });
    if (!grouped) return Figures::Failure(grouped.Reason());
    for (const auto& [name, tally] : TalliedBy(images, seconds, [](const std::string& name) { return name; })) {
        StationFigures& station = stations[name];
        station.updated = tally.Updated();
        station.attempts = tally.Attempts();
        station.medianSeconds = tally.MedianSeconds();
    }

    if (stations.empty()) {
        const auto units = aside.get();
        return units ? Figures(LineFigures{}) : Figures::Failure(units.Reason());
    }
    // The stations of the window, each looked up through the (started_at,
    // station) index from the newest record back: a few index entries each,
    // however many records the window holds.
    std::string each = " FROM (VALUES ";
    Values names;
    for (const auto& [name, station] : stations) {
        each += names.empty() ? "(?)" : ", (?)";
        names.emplace_back(name);
    }
    each += ") AS line (name) CROSS JOIN LATERAL (SELECT ";
    // The newest `count` of each station's records in `from` that `also` takes.
    const auto newest = [&](const std::string& columns, const Rows& from, const std::string& also, int count) {
        SqlStatement statement{"SELECT line.name, " + columns + each + columns, names, answerWithin};
        statement.sql += from.sql + " AND station = line.name" + also + " " + kNewestFirst + " LIMIT " +
                         std::to_string(count) + ") AS newest";
        statement.values.insert(statement.values.end(), from.values.begin(), from.values.end());
        return statement;
    };
    const auto stationOf = [&](const SqlRow& row) -> StationFigures* {
        const auto found = stations.find(row.Text(1).value_or(""));
        return found == stations.end() ? nullptr : &found->second;
    };

    // The last two records (the one before may fall in the hour before the
    // window: it tells whether the station was at work).
    std::map<std::string, std::string> lastIds;
    const Status lasts = store.Select(
        newest("started_at, id, port, outcome, unit, sha256", Taken(LineCounter::ReadFilter(window)), "", 2),
        [&](const SqlRow& row) {
            StationFigures* station = stationOf(row);
            const auto start = row.Time(2);
            const auto id = row.Text(3).value_or("");
            if (!station || !start) return;
            LastRecord record{*start, row.Text(4).value_or(""), OutcomeNamed(row.Text(5).value_or("")), row.Text(6),
                              row.Text(7).value_or("")};
            std::string& lastId = lastIds[station->station];
            if (lastId.empty() || std::tie(record.start, id) > std::tie(station->last.start, lastId)) {
                if (!lastId.empty()) station->beforeLast = station->last.start;
                station->last = std::move(record);
                lastId = id;
            } else {
                station->beforeLast = record.start;
            }
        });
    if (!lasts) return Figures::Failure(lasts.Reason());

    // The last device attempts in the window, for a failure streak.
    const Status attempts = store.Select(
        newest("started_at, id, outcome", rows, " AND " + Attempt(), LineSettings::kStreak), [&](const SqlRow& row) {
            StationFigures* station = stationOf(row);
            const auto start = row.Time(2);
            if (!station || !start) return;
            station->recent.push_back(
                {*start, row.Text(3).value_or(""), OutcomeNamed(row.Text(4).value_or("")) != UpdateOutcome::Success});
        });
    if (!attempts) return Figures::Failure(attempts.Reason());

    // The title each image's latest record gave, looked up from the newest
    // record back through the index, as the last records are.
    SqlStatement titles{"SELECT used.station, used.sha256, latest.image FROM (VALUES ", {}, answerWithin};
    for (const auto& [name, station] : stations) {
        for (const ImageUse& use : station.images) {
            titles.sql += titles.values.empty() ? "(?, ?)" : ", (?, ?)";
            titles.values.emplace_back(name);
            titles.values.emplace_back(use.sha256);
        }
    }
    titles.sql += ") AS used (station, sha256) CROSS JOIN LATERAL (SELECT image" + rows.sql +
                  " AND station = used.station AND sha256 = used.sha256 " + kNewestFirst + " LIMIT 1) AS latest";
    titles.values.insert(titles.values.end(), rows.values.begin(), rows.values.end());
    const Status titled = store.Select(titles, [&](const SqlRow& row) {
        StationFigures* station = stationOf(row);
        const std::string sha256 = row.Text(2).value_or("");
        if (!station) return;
        for (ImageUse& use : station->images) {
            if (use.sha256 == sha256) use.title = row.Text(3).value_or("");
        }
    });
    if (!titled) return Figures::Failure(titled.Reason());

    LineFigures figures;
    for (auto& [name, station] : stations) {
        // Most records first; among equals, as the counter lists them (by SHA-256).
        std::sort(station.images.begin(), station.images.end(), [](const ImageUse& a, const ImageUse& b) {
            return std::tie(b.records, a.sha256) < std::tie(a.records, b.sha256);
        });
        std::sort(station.recent.begin(), station.recent.end(), [](const AttemptMark& a, const AttemptMark& b) {
            return std::tie(a.start, a.id) > std::tie(b.start, b.id);
        });
        figures.stations.push_back(std::move(station));
    }
    const auto units = aside.get();
    if (!units) return Figures::Failure(units.Reason());
    figures.units = *units;
    return figures;
}

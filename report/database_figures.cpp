#include "database_figures.h"

#include <algorithm>
#include <map>

#include "line_counter.h"
#include "record_table.h"

namespace {

using Values = std::vector<SqlStatement::Value>;

std::string Quoted(UpdateOutcome outcome) { return std::string("'") + OutcomeName(outcome) + "'"; }

// DeviceAttempt, as SQL.
std::string Attempt() {
    return "(outcome IN (" + Quoted(UpdateOutcome::Success) + ", " + Quoted(UpdateOutcome::DeviceErrors) + ", " +
           Quoted(UpdateOutcome::TimedOut) + ") OR (outcome = " + Quoted(UpdateOutcome::Interrupted) +
           " AND blocks_accepted > 0))";
}

// Newest first, ties by id as the program compares ids (byte by byte).
constexpr char kNewestFirst[] = "ORDER BY started_at DESC, id COLLATE \"C\" DESC";

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The records filter takes, as FROM and WHERE with the values of their ?s.
struct Rows {
    std::string sql;
    Values values;
};

Rows Taken(const RecordFilter& filter) {
    Rows rows{std::string(" FROM ") + kRecordTable + " WHERE " + KnownRecordRow(), {}};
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
    if (!filter.stations.empty()) {
        // As RecordFilter::Matches compares names: ASCII letters in any case, every other byte itself.
        rows.sql += " AND translate(station, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') IN (";
        for (std::size_t i = 0; i < filter.stations.size(); ++i) {
            rows.sql += i ? ", ?" : "?";
            rows.values.emplace_back(AsciiLower(filter.stations[i]));
        }
        rows.sql += ")";
    }
    return rows;
}

// Tallies grouped by the grouping sets of day, station, port and image that
// `by` names. Each of them is NOT NULL in the table, so a NULL in a group's
// key says its set left it out. Hands each group's key and tally to take; the
// whole's attempts that name no unit too.
struct Grouping {
    const char* key;  // the four, or NULL for one no set holds
    const char* sets;
};
constexpr Grouping kReportGroups{"day, station, port, image", "(day, station, port, image), (day), (station), ()"};
constexpr Grouping kStations{"NULL, station, NULL, NULL", "(station)"};

Status CountTallies(OdbcStore& store, const Rows& rows, Grouping by, std::chrono::seconds answerWithin,
                    const std::function<void(const std::optional<std::string> (&key)[4], Tally tally)>& take,
                    int& unnamedAttempts) {
    std::string sql = "SELECT ";
    sql += by.key;
    for (const UpdateOutcome outcome : kReportedOutcomes)
        sql += ", count(*) FILTER (WHERE outcome = " + Quoted(outcome) + ")";
    sql += ", count(*) FILTER (WHERE attempt), count(*) FILTER (WHERE attempt AND unit IS NULL)";
    // Tally's median, to the bit: the middle duration, or halfway between the two middle ones.
    sql += ", percentile_cont(0.5) WITHIN GROUP (ORDER BY duration_s) FILTER (WHERE outcome = " +
           Quoted(UpdateOutcome::Success) + ")";
    // Names compared byte by byte, as the program does, and fast whatever the server's collation.
    sql +=
        " FROM (SELECT CAST(started_at AS DATE) AS day, station COLLATE \"C\" AS station, port COLLATE \"C\" AS "
        "port, image COLLATE \"C\" AS image, outcome, unit, duration_s, " +
        Attempt() + " AS attempt" + rows.sql + ") AS taken GROUP BY GROUPING SETS (";
    sql += by.sets;
    sql += ")";
    return store.Select({sql, rows.values, answerWithin}, [&](const SqlRow& row) {
        const auto day = row.Time(1);
        const std::optional<std::string> key[4] = {day ? std::optional(UtcDay(*day)) : std::nullopt, row.Text(2),
                                                   row.Text(3), row.Text(4)};
        std::map<UpdateOutcome, int> outcomes;
        int column = 5;
        for (const UpdateOutcome outcome : kReportedOutcomes)
            outcomes[outcome] = static_cast<int>(row.Integer(column++));
        const int attempts = static_cast<int>(row.Integer(column++));
        const int unnamed = static_cast<int>(row.Integer(column++));
        const auto median = row.Real(column);
        if (!key[0] && !key[1] && !key[2] && !key[3]) unnamedAttempts = unnamed;
        take(key, Tally::Counted(outcomes, attempts, median));
    });
}

// UnitFigures of the records taken: a unit's first attempt is its earliest
// device attempt by start, then by id. One sort: each unit's attempts
// numbered, then one row a unit.
Result<UnitFigures> CountUnits(OdbcStore& store, const Rows& rows, int unnamedAttempts,
                               std::chrono::seconds answerWithin) {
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
    UnitFigures units;
    const Status counted = store.Select({sql, rows.values, answerWithin}, [&](const SqlRow& row) {
        units =
            UnitFigures::Counted(static_cast<int>(row.Integer(1)), static_cast<int>(row.Integer(2)),
                                 static_cast<int>(row.Integer(3)), static_cast<int>(row.Integer(4)), unnamedAttempts);
    });
    if (!counted) return Result<UnitFigures>::Failure(counted.Reason());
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

Status CountSummary(OdbcStore& store, const RecordFilter& filter, std::chrono::seconds answerWithin, Summary& summary,
                    MalformedLines& malformed) {
    RecordQuery unknown = TableQuery(filter, answerWithin);
    unknown.unknownOnly = true;
    const Status passed = store.Read(
        unknown, [](UpdateRecord&&) {},
        [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
    if (!passed) return passed;

    const Rows rows = Taken(filter);
    int unnamedAttempts = 0;
    const Status grouped = CountTallies(
        store, rows, kReportGroups, answerWithin,
        [&](const std::optional<std::string>(&key)[4], Tally tally) {
            const auto& [day, station, port, image] = key;
            if (day && station && port && image)
                summary.PutGroup({*day, *station, *port, *image}, std::move(tally));
            else if (day)
                summary.PutDay(*day, std::move(tally));
            else if (station)
                summary.PutStation(*station, std::move(tally));
            else
                summary.PutTotal(std::move(tally));
        },
        unnamedAttempts);
    if (!grouped) return grouped;
    auto units = CountUnits(store, rows, unnamedAttempts, answerWithin);
    if (!units) return Failed(units.Reason());
    summary.PutUnits(std::move(*units));
    return Done{};
}

Result<LineFigures> CountLine(OdbcStore& store, TimePoint since, std::chrono::seconds answerWithin) {
    using Figures = Result<LineFigures>;
    // A line's window is small: parallel workers cost more to start than they save.
    const Status serial = store.Select(
        {"SELECT set_config('max_parallel_workers_per_gather', '0', false)", {}, answerWithin}, [](const SqlRow&) {});
    if (!serial) return Figures::Failure(serial.Reason());
    RecordFilter window;
    window.since = since;
    const Rows rows = Taken(window);
    std::map<std::string, StationFigures> stations;
    int unnamedAttempts = 0;
    const Status grouped = CountTallies(
        store, rows, kStations, answerWithin,
        [&](const std::optional<std::string>(&key)[4], Tally tally) {
            if (!key[1]) return;
            StationFigures& station = stations[*key[1]];
            station.station = *key[1];
            station.updated = tally.Updated();
            station.attempts = tally.Attempts();
            station.medianSeconds = tally.MedianSeconds();
        },
        unnamedAttempts);
    if (!grouped) return Figures::Failure(grouped.Reason());

    if (stations.empty()) return LineFigures{};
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

    // The images each station used: how often, when last, and the title its
    // latest record gave (looked up by that record's start, through the index).
    const std::string imageSql =
        "SELECT used.station, used.sha256, latest.image, used.last, used.uses FROM (SELECT station, sha256, "
        "count(*) AS uses, max(started_at) AS last" +
        rows.sql + " GROUP BY station, sha256) AS used CROSS JOIN LATERAL (SELECT image FROM " + kRecordTable +
        " WHERE " + KnownRecordRow() +
        " AND started_at = used.last AND station = used.station AND sha256 = used.sha256 ORDER BY id COLLATE "
        "\"C\" DESC LIMIT 1) AS latest";
    const Status images = store.Select({imageSql, rows.values, answerWithin}, [&](const SqlRow& row) {
        StationFigures* station = stationOf(row);
        if (!station) return;
        ImageUse use;
        use.sha256 = row.Text(2).value_or("");
        use.title = row.Text(3).value_or("");
        use.lastUsed = row.Time(4).value_or(TimePoint{});
        use.records = static_cast<int>(row.Integer(5));
        station->images.push_back(std::move(use));
    });
    if (!images) return Figures::Failure(images.Reason());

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
    auto units = CountUnits(store, rows, unnamedAttempts, answerWithin);
    if (!units) return Figures::Failure(units.Reason());
    figures.units = {units->Records(), units->Attempted(), units->Updated(), units->UpdatedFirst()};
    return figures;
}

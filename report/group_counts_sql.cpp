#include "group_counts_sql.h"

#include <charconv>
#include <string_view>

namespace {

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

}  // namespace

Result<bool> CountGroups(OdbcStore& store, const RecordFilter& filter, bool tellUnknown, const std::string& keys,
                         int keyCount, std::chrono::seconds answerWithin, std::vector<double>& seconds,
                         const std::function<void(const SqlRow&, GroupCounts&&)>& take) {
    // Each row is no record (0), a record filter takes (1), or a record of
    // another station (2). Only what must be told: the planner has no
    // estimate of an expression's groups, and would sort a small window.
    const SqlRows named = tellUnknown ? StationsNamed(filter) : SqlRows{};
    const SqlRows window = Taken(filter, tellUnknown);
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
           "COLLATE \"C\" AS port, image COLLATE \"C\" AS image, release_name COLLATE \"C\" AS release_name, signer, "
           "sha256, outcome, unit, started_at, duration_s, " +
           IsDeviceAttemptSql() + " AS attempt" + window.sql + ") AS taken WHERE kind < 2 GROUP BY kind, " + keys;
    SqlStatement statement{sql, named.values, answerWithin};
    statement.values.insert(statement.values.end(), window.values.begin(), window.values.end());
    bool unknown = false;
    const Status counted = store.Select(statement, [&](const SqlRow& row) {
        // A group of rows that are no record may hold times the clock cannot: none of its cells is read.
        if (row.Integer(1) == 0) {
            unknown = true;
            return;
        }
        GroupCounts counted;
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

Result<UnitTotals> CountUnits(OdbcStore& store, const SqlRows& rows, std::chrono::seconds answerWithin) {
    const std::string attempt = IsDeviceAttemptSql();
    std::string sql =
        "SELECT sum(records), count(*) FILTER (WHERE attempted), count(*) FILTER (WHERE updated), "
        "count(*) FILTER (WHERE first) FROM (SELECT unit, count(*) AS records, bool_or(attempt) AS attempted, "
        "bool_or(attempt AND success AND turn = 1) AS updated, "
        "bool_or(attempt) AND NOT bool_or(attempt AND NOT success) AS first "
        "FROM (SELECT unit COLLATE \"C\" AS unit, outcome = ";
    sql += Quoted(UpdateOutcome::Success);
    sql += " AS success, " + attempt;
    // Numbered from the last attempt back.
    sql += " AS attempt, ROW_NUMBER() OVER (PARTITION BY unit COLLATE \"C\", " + attempt;
    sql += " ORDER BY started_at DESC, id COLLATE \"C\" DESC) AS turn" + rows.sql;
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

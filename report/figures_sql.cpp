/*
 * Builds the SQL conditions that pick a filter's records, and sets up the sessions that count
 * them. Text and values grow together: each ? is added in the same step as its value, and whoever
 * joins two pieces must join their values in the same order.
 */
#include "figures_sql.h"

#include "record_table.h"

namespace {

// Done by hand so that no locale plays a part: bytes outside A to Z stay as they are, just as
// translate leaves them in StationsNamed.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

RecordQuery TableQuery(const RecordFilter& filter, std::chrono::seconds answerWithin) {
    RecordQuery query;
    query.since = filter.since;
    query.until = filter.until;
    query.unit = filter.unit;
    query.release = filter.release;
    query.answerWithin = answerWithin;
    return query;
}

// A name that cannot be had counts as no, which leaves the slower route of reading records.
bool CountsFigures(OdbcStore& store) {
    const auto name = store.DatabaseName();
    return name && *name == "PostgreSQL";
}

std::string Quoted(UpdateOutcome outcome) { return std::string("'") + OutcomeName(outcome) + "'"; }

// No stations means any station. Two named Bay1 and BAY2 give IN (?, ?) with the values bay1 and
// bay2.
SqlRows StationsNamed(const RecordFilter& filter) {
    if (filter.stations.empty()) return {"TRUE", {}};
    SqlRows named{"translate(station, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') IN (", {}};
    for (std::size_t i = 0; i < filter.stations.size(); ++i) {
        named.sql += i ? ", ?" : "?";
        named.values.emplace_back(AsciiLower(filter.stations[i]));
    }
    named.sql += ")";
    return named;
}

// The WHERE always has a first condition, 1 = 1 if need be, so that each later one, here or in a
// caller, can start with AND. The window is half open: a record starting exactly at until is left
// out.
SqlRows Taken(const RecordFilter& filter, bool everyRow) {
    SqlRows rows{std::string(" FROM ") + kRecordTable + " WHERE " + (everyRow ? "1 = 1" : KnownRecordRow()), {}};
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
    if (filter.release) {
        rows.sql += " AND release_name = ?";
        rows.values.emplace_back(*filter.release);
    }
    // With everyRow the stations are left to the caller; CountGroups tests them in its CASE
    // instead.
    if (!everyRow && !filter.stations.empty()) {
        const SqlRows named = StationsNamed(filter);
        rows.sql += " AND " + named.sql;
        rows.values.insert(rows.values.end(), named.values.begin(), named.values.end());
    }
    return rows;
}

// The false makes a setting last for the session, not just the transaction. Neither kind undoes
// what the other set.
Status Settle(OdbcStore& store, CountingSession session, std::chrono::seconds answerWithin) {
    std::string sql = "SELECT set_config('extra_float_digits', '3', false)";
    if (session == CountingSession::Hashed)
        sql += ", set_config('enable_sort', 'off', false), set_config('work_mem', '64MB', false)";
    if (session == CountingSession::Serial) sql += ", set_config('max_parallel_workers_per_gather', '0', false)";
    return store.Select({sql, {}, answerWithin}, [](const SqlRow&) {});
}

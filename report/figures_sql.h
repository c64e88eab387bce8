#pragma once
// The pieces of SQL the report's and the line's figures share: the records
// a filter takes, as FROM and WHERE, its stations matched as the program
// matches them, the device-attempt rule and the newest-first order, so that
// the database counts the records the C++ counters would be handed.

#include <chrono>
#include <string>
#include <vector>

#include "attempt_rule.h"
#include "odbc_store.h"
#include "record_source.h"

using SqlValues = std::vector<SqlStatement::Value>;

// SQL and the values of its ?s.
struct SqlRows {
    std::string sql;
    SqlValues values;
};

// What a query on the table takes of filter: the times and the unit (which
// has its index); the stations are matched by whoever takes the records.
RecordQuery TableQuery(const RecordFilter& filter, std::chrono::seconds answerWithin);

// Whether the database counts for the report: PostgreSQL does (its
// string_agg, window functions and lateral joins). Any other hands over its
// records one by one.
bool CountsFigures(OdbcStore& store);

// An outcome as an SQL literal.
std::string Quoted(UpdateOutcome outcome);

// Newest first, ties by id as the program compares ids (byte by byte).
inline constexpr char kNewestFirst[] = "ORDER BY started_at DESC, id COLLATE \"C\" DESC";

// The stations filter names, as a condition: compared as RecordFilter::Matches
// compares names, ASCII letters in any case and every other byte itself.
SqlRows StationsNamed(const RecordFilter& filter);

// The records filter takes, as FROM and WHERE; or every row of its times and
// unit, records or not, of any station, as reading the records names them.
SqlRows Taken(const RecordFilter& filter, bool everyRow = false);

// How a connection's session is set for what it counts. Doubles are always
// written so that they read back to the bit (a server before 12 writes 17
// digits then).
enum class CountingSession {
    // The report's groups: hashed, never sorted. The planner cannot know how
    // many days a window holds (no statistics for an expression), guesses a
    // group a row, and would sort a million rows to group them, where a hash
    // of a few thousand groups takes a few MB and half the time.
    Hashed,
    // A line's window is small: parallel workers cost more to start than they save.
    Serial,
};

Status Settle(OdbcStore& store, CountingSession session, std::chrono::seconds answerWithin);

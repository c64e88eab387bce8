#pragma once
// The report's and the line's figures counted by the database itself:
// grouped there, the last records and each unit's first attempt found there,
// so that only figures cross the connection, however many records the table
// holds. They are what Summary and LineCounter count from the same records;
// the database tests hold the two side by side.

#include <chrono>

#include "line_view.h"
#include "log_source.h"
#include "odbc_store.h"
#include "summary.h"

// What a query on the table takes of filter: the times and the unit (which
// has its index); the stations are matched by whoever takes the records.
RecordQuery TableQuery(const RecordFilter& filter, std::chrono::seconds answerWithin);

// Whether the database counts for the report: PostgreSQL does (its grouping
// sets, ordered aggregates and window functions). Any other hands over its
// records one by one.
bool CountsFigures(OdbcStore& store);

// The summary of the records filter takes; rows that are no record are
// named in malformed, as reading them would.
Status CountSummary(OdbcStore& store, const RecordFilter& filter, std::chrono::seconds answerWithin, Summary& summary,
                    MalformedLines& malformed);

// The line's figures from since on, each of its queries answered within
// answerWithin.
Result<LineFigures> CountLine(OdbcStore& store, TimePoint since, std::chrono::seconds answerWithin);

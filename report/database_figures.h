#pragma once
// The report's and the line's figures counted by the database itself:
// grouped there, the last records and each unit's first attempt found there,
// so that only figures cross the connection (and the successful updates'
// durations, as plain numbers, for the medians), never the records. They
// are what Summary and LineCounter count from the same records; the
// database tests hold the two side by side.

#include <chrono>

#include "line_view.h"
#include "log_source.h"
#include "odbc_store.h"
#include "summary.h"

// What a query on the table takes of filter: the times and the unit (which
// has its index); the stations are matched by whoever takes the records.
RecordQuery TableQuery(const RecordFilter& filter, std::chrono::seconds answerWithin);

// Whether the database counts for the report: PostgreSQL does (its
// string_agg, window functions and lateral joins). Any other hands over its
// records one by one.
bool CountsFigures(OdbcStore& store);

// The summary of the records filter takes; rows that are no record are
// named in malformed, as reading them would. Two connections: beside, made
// here, counts the units while store counts the groups.
Status CountSummary(OdbcStore& store, OdbcStore& beside, const RecordFilter& filter, std::chrono::seconds answerWithin,
                    Summary& summary, MalformedLines& malformed);

// The line's figures from since on, each of its queries answered within
// answerWithin; beside counts the units, as for the summary.
Result<LineFigures> CountLine(OdbcStore& store, OdbcStore& beside, TimePoint since, std::chrono::seconds answerWithin);

#pragma once
// The report's summary counted by the database itself: what Summary counts
// from the same records, the database tests holding the two side by side.

#include <chrono>

#include "log_source.h"
#include "odbc_store.h"
#include "summary.h"

// The summary of the records filter takes; rows that are no record are
// named in malformed, as reading them would. Two connections: beside, made
// here, counts the units while store counts the groups.
Status CountSummary(OdbcStore& store, OdbcStore& beside, const RecordFilter& filter, std::chrono::seconds answerWithin,
                    Summary& summary, MalformedLines& malformed);

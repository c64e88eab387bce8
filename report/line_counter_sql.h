#pragma once
// The line's figures counted by the database itself: what LineCounter counts
// from the same records, the database tests holding the two side by side.

#include <chrono>
#include <optional>

#include "line_view.h"
#include "odbc_store.h"

// The line's figures from since on, each of its queries answered within
// answerWithin; beside counts the units while store counts the stations.
// now: the view's, as LineCounter takes it.
Result<LineFigures> CountLine(OdbcStore& store, OdbcStore& beside, TimePoint since, std::chrono::seconds answerWithin,
                              std::optional<TimePoint> now = std::nullopt);

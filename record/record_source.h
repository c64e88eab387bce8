#pragma once
// Where the report's records come from, and which of them it counts. A source
// hands records on one at a time, so that a large log never sits in memory as
// records; what the report keeps of each is a few numbers.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "update_record.h"

using TimePoint = std::chrono::system_clock::time_point;

// Records counted by when their update started, where, and of which unit.
struct RecordFilter {
    std::optional<TimePoint> since;        // from this moment on
    std::optional<TimePoint> until;        // before this moment
    std::vector<std::string> stations;     // any of these (ASCII letters in any case); empty: every station
    std::optional<std::string> unit{};     // this serial exactly, as the database's index compares it
    std::optional<std::string> release{};  // this release's name exactly

    bool Matches(const UpdateRecord& record) const;
};

using RecordSink = std::function<void(const UpdateRecord& record)>;

// A --since or --until value: a UTC date (2026-12-16); today or yesterday,
// days of the computer's own calendar (now tells which); or a time
// (2026-12-16T08:00, seconds and a fraction optional, a space for the T), in
// UTC unless an offset closes it (+03:00 or +0300; a closing Z allowed
// instead). A day as the end of a range takes the whole day, so
// "--since D --until D" is the day D.
Result<TimePoint> ParseTimeBound(const std::string& text, bool endOfRange,
                                 TimePoint now = std::chrono::system_clock::now());

// The UTC day of a moment: "2026-12-16".
std::string UtcDay(TimePoint when);

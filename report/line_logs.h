#pragma once
// The line's figures counted from logs that are read again every few seconds:
// each reading takes only what the logs gained (LogFollower), and the figures
// are those a reading of every log from its start would give. The records of
// the window (and of the hour before it) are kept by log, so that a log read
// anew, a log gone or a window moved on is counted again without reading the
// others; records that leave the window are let go.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_counter.h"
#include "line_view.h"
#include "log_follow.h"
#include "result.h"

class LineLogs {
public:
    // Files and folders, as LogFiles takes them.
    explicit LineLogs(std::vector<std::string> names) : m_follower(std::move(names)) {}

    // The figures from `since` on, as the records in the logs now give them;
    // now: the view's, as LineCounter takes it.
    Result<LineFigures> Read(TimePoint since, std::optional<TimePoint> now = std::nullopt);
    // Bytes read from the logs so far.
    std::uint64_t BytesRead() const { return m_follower.BytesRead(); }

private:
    // Makes the records kept those from `from` on, or says the logs must be read anew.
    void Keep(TimePoint from);
    void Recount(TimePoint since, std::optional<TimePoint> now);
    // Whether the records counted are from the future for now as for the counter's now.
    bool SameFuture(std::optional<TimePoint> now) const;

    LogFollower m_follower;
    std::map<std::string, std::vector<UpdateRecord>> m_kept;  // by log, in its order
    std::optional<TimePoint> m_keptFrom;                      // the records before it were let go
    std::optional<TimePoint> m_countedSince, m_countedNow;
    std::unique_ptr<LineCounter> m_counter;  // what the logs gave up to the last reading
};

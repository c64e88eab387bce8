#pragma once
// Where delivery got to in the local log, kept beside it in LOG.delivered
// ("OFFSET ID\n": just past the last line delivered, and the id of that
// line's record, or "-" and a hash of the line if it was none), and how many
// whole lines wait after it.
// Records are only ever appended to the log, so the lines waiting are counted
// from what the log gained since the last look: a long spool is read once,
// not again on every look.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

class LogCursor final {
public:
    // A record is far smaller; a longer "line" is not one, and is passed over.
    static constexpr std::size_t kLongestLine = 1 << 20;

    // Where LOG.delivered says delivery got to, if that record is still where
    // it was; otherwise (no such file, a log replaced or cut) the log's start:
    // a record sent twice is stored once.
    explicit LogCursor(std::string logPath);

    // The file that keeps how far delivery got.
    static std::string ProgressPath(const std::string& logPath);

    // Up to kLongestLine bytes of the log from the cursor; fewer at its end.
    std::string Ahead() const;
    // Counts the whole lines the log gained since the last look; a log
    // shorter than what was counted is counted again from the cursor.
    std::size_t Look();
    // Whole lines after the cursor, as far as the log was looked at.
    std::size_t Waiting() const { return m_waiting; }
    std::uint64_t Offset() const { return m_offset; }
    // How far the log has been looked at.
    std::uint64_t Counted() const { return m_counted; }

    // The line at the cursor, its newline included, was delivered (id: its
    // record's) or passed over (id empty).
    void Pass(std::string_view line, const std::string& id);
    // The line at the cursor is longer than kLongestLine: passed over once
    // its newline is in the log; false while it is not.
    bool PassLongLine();

    // Whether delivery may go on: LOG.delivered is a regular file (or none)
    // and could be written. Looked at again each time while it is not: until
    // a line is passed, by reading it again; after, by keeping this cursor's
    // own place again, never taking what another deliverer kept there.
    Status Usable();

private:
    void Load();
    void Save(const std::string& mark);

    // Each cursor writes LOG.delivered through a temporary file of its own,
    // so that two deliverers on one log never rename each other's.
    std::string m_log, m_progress, m_partial;
    std::uint64_t m_offset = 0;
    std::uint64_t m_counted = 0;  // the log up to here has been looked at
    std::size_t m_waiting = 0;    // newlines between m_offset and m_counted
    std::string m_lastMark;       // what LOG.delivered names the line before m_offset by
    std::string m_problem;        // why LOG.delivered cannot be used
    bool m_passed = false;        // a line was passed: the place is this cursor's own
};

// Newlines in the log from `from` to its end, read in bounded pieces; from
// moves to where it was read to.
std::size_t CountLogLines(const std::string& log, std::uint64_t& from);

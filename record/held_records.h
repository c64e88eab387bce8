#pragma once
// Records the table cannot hold yet (a column it lacks, which only its owner
// may add) wait while the sender delivers those after them. LOG.delivered
// stays at the first that waits, so a later run sends from there again (what
// is stored already is stored once); this run keeps in memory where each one
// that waits starts and how far past it the log was dealt with, never more
// than a look-ahead's worth of records.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "log_cursor.h"
#include "record_sender.h"
#include "update_record.h"

class HeldRecords final {
public:
    // At most this many wait at once; after them the rest of the log waits too.
    static constexpr std::size_t kMost = 100000;

    bool Any() const { return !m_waiting.empty(); }
    std::size_t Count() const { return m_waiting.size(); }
    // Lines past the cursor dealt with already: delivered, or no record.
    std::size_t Done() const { return m_done; }
    // Up to LogCursor::kLongestLine bytes of the log from where it is read
    // on: the cursor, or past what was dealt with while records wait.
    std::string Ahead(const LogCursor& cursor, const std::string& log, std::uint64_t& from) const;
    // Whole lines after the cursor not yet delivered.
    std::size_t Waiting(const LogCursor& cursor) const {
        return cursor.Waiting() > m_done ? cursor.Waiting() - m_done : 0;
    }
    // The oldest that waits, read again at the cursor; none if the log there
    // is no longer what was read.
    std::optional<UpdateRecord> Oldest(const LogCursor& cursor) const;
    // Whether another may wait, or the look-ahead stops here.
    bool Room() const { return m_waiting.size() < kMost; }

    // The record at offset (its line ends at end) waits for what reason
    // says; the first one is the cursor's, tried again after the pauses'
    // first, then twice as long each time, up to their longest.
    void Hold(std::uint64_t offset, std::string id, std::uint64_t end, std::string reason, const SenderPauses& pauses);
    // What the table's owner must run, while records are held.
    const std::string& Reason() const { return m_reason; }
    // The next line of the look-ahead went in, or is no record.
    void Dealt(std::uint64_t end);
    // The oldest that waited went in: the cursor passes the lines dealt with
    // up to the next that waits (or the look-ahead's end, where none does).
    void Released(LogCursor& cursor);
    // Whether what is kept still fits the cursor: a log replaced or cut
    // meanwhile is sent from the cursor again.
    bool Fits(const LogCursor& cursor) const;
    void Forget();

    // When the oldest is tried again.
    bool Due(std::chrono::steady_clock::time_point now) const { return now >= m_retryAt; }
    std::chrono::milliseconds UntilRetry(std::chrono::milliseconds most) const;
    void Later(const SenderPauses& pauses);

private:
    struct Held {
        std::uint64_t offset;
        std::string id;
    };
    std::deque<Held> m_waiting;
    std::uint64_t m_aheadTo = 0;
    std::size_t m_done = 0;
    std::string m_reason;
    std::chrono::milliseconds m_pause{0};
    std::chrono::steady_clock::time_point m_retryAt;
};

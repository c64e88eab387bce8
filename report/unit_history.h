#pragma once
// One unit's updates for --unit, oldest first: the records themselves, as
// few as one unit has. Past a bound only the oldest are kept and the rest
// counted, so that a log of garbage naming one unit cannot take all memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "record_source.h"
#include "report_html.h"
#include "update_record.h"

class UnitHistory {
public:
    static constexpr std::size_t kListed = 10000;

    explicit UnitHistory(std::string unit, std::size_t listed = kListed);

    // A record of the unit, counted once already (duplicates are the summary's to drop).
    void Add(const UpdateRecord& record);

    const std::string& Unit() const { return m_unit; }
    // Oldest first: by start, then by id, as the database orders them.
    struct ByStart {
        bool operator()(const UpdateRecord& a, const UpdateRecord& b) const;
    };
    const std::multiset<UpdateRecord, ByStart>& Listed() const { return m_listed; }
    // The newest records beyond the bound, counted and not listed.
    std::uint64_t Unlisted() const { return m_unlisted; }
    std::uint64_t Records() const { return m_listed.size() + m_unlisted; }
    // Device attempts and successes, the unlisted ones too.
    std::uint64_t Attempts() const { return m_attempts; }
    std::uint64_t Successes() const { return m_successes; }
    // The first and last start of all its records; nothing without a record.
    std::optional<TimePoint> First() const { return m_first; }
    std::optional<TimePoint> Last() const { return m_last; }
    // Its last device attempt and its last failed one (by start, then id), the
    // unlisted ones too: what the unit holds now.
    struct Mark {
        TimePoint start;
        std::string id;
        UpdateOutcome outcome = UpdateOutcome::Pending;
        int blocksAccepted = 0, blocks = 0;
    };
    const std::optional<Mark>& LastAttempt() const { return m_lastAttempt; }
    const std::optional<Mark>& LastFailure() const { return m_lastFailure; }

private:
    std::string m_unit;
    std::size_t m_bound;
    std::multiset<UpdateRecord, ByStart> m_listed;
    std::uint64_t m_unlisted = 0, m_attempts = 0, m_successes = 0;
    std::optional<TimePoint> m_first, m_last;
    std::optional<Mark> m_lastAttempt, m_lastFailure;
};

// The unit's records as a table, each followed by its error lines; a line
// that says so when there is none. filter: the other filters, as the page
// says them ("since 2026-12-01"), or empty.
std::string UnitHistoryTable(const UnitHistory& history, const std::string& filter);

// A header row, then one row a record: its whole SHA-256, its error lines in
// one cell (a line each).
std::string UnitHistoryCsv(const UnitHistory& history);

// The same as a page, in the summary's style.
std::string UnitHistoryHtml(const UnitHistory& history, const PageFacts& facts);

// What became of the unit, by its last attempt: "updated at attempt 2 of 3"
// (the first success after the last failure), "last attempt interrupted at
// 187 of 645 blocks: update it again", "not updated in 2 attempts", or "no attempt".
std::string UnitVerdict(const UnitHistory& history);
// Its records, their days and the verdict: "3 records, 2026-12-16 (times in
// UTC); updated at attempt 2 of 2".
std::string UnitHeadline(const UnitHistory& history);

#pragma once
// What the headless updater prints: a redrawn progress line on a terminal,
// plain lines at most every 10 s a port otherwise, only outcomes when quiet, or
// one JSON object per event.

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_code.h"
#include "flash_job.h"
#include "flash_options.h"
#include "text.h"
#include "unit_desk.h"

// The code of the job's outcome; an interruption's is 128 + the signal's number.
inline int ExitCode(const FlashJob& job) { return ExitCode(job.Outcome(), job.Signal()); }

// What one scanned line did, as the station tells it.
struct ScanNews {
    using Kind = UnitScan::Kind;
    Kind kind = Kind::Refused;
    std::string port;         // armed or chosen; for Waits, the port chosen, if any
    std::string unit;         // armed or waiting
    std::string reason;       // refused
    std::size_t waiting = 0;  // serials waiting for a port after it
    std::string unsure;       // --once: why it was judged by the log alone
};

// Where a run's records went: the log, and how many it kept and could not.
struct RecordsKept {
    std::string log;  // empty when not even its place is known
    std::size_t kept = 0;
    std::size_t lost = 0;
};

// "Records: 2 in LOG", and "; 1 could not be kept" when one could not.
std::string RecordsText(const RecordsKept& records);

// What is printed of every job's events, in one style. Output never outranks
// the device: once the reader has gone (a closed pipe), nothing more is
// written; the update goes on, and its outcome is the exit code.
class FlashReport : public FlashObserver {
public:
    static std::unique_ptr<FlashReport> Make(ReportStyle style, std::FILE* out);

    // The terminal's width in columns; a redrawn progress line is fitted to it (0: unknown).
    virtual void SetWidth(int /*columns*/) {}
    // How text reaches the terminal when not as bytes to the stream (a Windows
    // console takes UTF-16), and whether it erases to the line's end on ESC [ K
    // (otherwise a redrawn line is blanked with spaces).
    using Writer = std::function<bool(const std::string& text)>;
    void SetTerminal(Writer write, bool takesEscapes) {
        m_write = std::move(write);
        m_takesEscapes = takesEscapes;
    }
    // A station: each port's device number in its lines, a table of ports on
    // a terminal, and the shift's summary at the end.
    void SetStation(bool station, int count) {
        m_station = station;
        m_count = count;
    }
    virtual void Image(const std::string& /*title*/, int /*blocks*/, const std::string& /*source*/) {}
    // With a database: how many records wait to be delivered, for the table and the summary.
    virtual void SetRecordsWaiting(std::size_t waiting) { m_recordsWaiting = waiting; }
    // Where the run's records went, told at its end with the summary.
    virtual void SetRecords(const RecordsKept& records) { m_records = records; }
    // --serve: where the station page is.
    virtual void Page(const std::string& /*url*/) {}
    // --scan: a scanned line, armed, chosen, waiting or refused.
    virtual void Scanned(const ScanNews& /*news*/) {}
    // --scan on a terminal: whether the table can hold an input row with what
    // is typed; then that it does (the terminal's echo is off), and each edit.
    virtual bool DrawsTyping() const { return false; }
    virtual void InputRow(bool /*shown*/) {}
    virtual void Typing(const std::string& /*typed*/) {}
    // Writes something of its own (to stderr, say) where it does not tear a
    // table or progress line drawn on the terminal.
    virtual void Aside(const std::function<void()>& write) { write(); }
    virtual void Summary(const std::vector<const FlashJob*>& /*jobs*/) {}

    static std::string OutcomeText(const FlashJob& job);

protected:
    explicit FlashReport(std::FILE* out) : m_out(out) {}
    void Write(const std::string& text);
    bool TakesEscapes() const { return m_takesEscapes; }
    bool Station() const { return m_station; }
    const std::optional<std::size_t>& RecordsWaiting() const { return m_recordsWaiting; }
    int StationCount() const { return m_count; }
    const std::optional<RecordsKept>& Records() const { return m_records; }

private:
    std::FILE* m_out;
    Writer m_write;
    bool m_takesEscapes = true;
    bool m_closed = false;
    bool m_station = false;
    int m_count = 0;  // --count, or 0
    std::optional<std::size_t> m_recordsWaiting;
    std::optional<RecordsKept> m_records;
};

// Failed devices of a station by outcome: "device-errors 1, timeout 2".
std::string FailureCounts(const FlashJob& job);

// A station's devices summed over its ports (jobs: pointers of any kind).
struct DeviceTotals {
    int updated = 0;
    int failed = 0;
};
template <typename Jobs>
DeviceTotals Totals(const Jobs& jobs) {
    DeviceTotals totals;
    for (const auto& job : jobs) {
        totals.updated += job->Updated();
        totals.failed += job->Failed();
    }
    return totals;
}

// Devices that failed this many times in a row on a port are said in its row
// and its lines, once a run of failures, with the terminal's bell.
constexpr int kFailureStreak = 3;

// A station's units whose last attempt did not update them, in the order they
// were first left so, each with that last outcome: what is set aside for
// rework at the shift's end. An update later takes a unit off the list.
class UnitsToRework {
public:
    struct Unit {
        std::string unit;
        UpdateOutcome outcome = UpdateOutcome::Pending;
        std::string port;
    };
    // Beyond these, units are only counted, so that memory stays bounded.
    static constexpr std::size_t kMaxListed = 1000;

    void Ended(const FlashJob& job);
    const std::vector<Unit>& Listed() const { return m_units; }
    // Units left unlisted past kMaxListed.
    std::size_t Unlisted() const { return m_unlisted; }

private:
    std::vector<Unit> m_units;
    std::size_t m_unlisted = 0;
};

// The line cut to at most `columns` characters (0: as it is).
std::string FitToColumns(const std::string& line, int columns);

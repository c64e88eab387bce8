/*
 * Gathers one unit's records into a bounded, ordered list with running counts, and words them as a
 * verdict, a table or CSV. Add keeps the counts, the first and last start and the latest attempt
 * and failure apart from the list, so a record dropped from the list still weighs in them.
 * UnitVerdict reads those first and walks the list only to number the attempt that succeeded; the
 * headline and the table build on it.
 */
#include "unit_history.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "attempt_rule.h"
#include "local_time.h"
#include "report_text.h"
#include "summary.h"
#include "text.h"

namespace {

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How a failed attempt ended, as its heading says it.
std::string EndedText(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::DeviceErrors:
            return "ended by device errors";
        case UpdateOutcome::TimedOut:
            return "timed out";
        case UpdateOutcome::Interrupted:
            return "interrupted";
        case UpdateOutcome::PortFailed:
        case UpdateOutcome::PortGone:
            return "lost its port";
        default:
            return OutcomeName(outcome);
    }
}

std::string DaysText(const UnitHistory& history) {
    // Add sets the first and last start together, so testing one covers both.
    if (!history.First()) return "";
    const std::string first = LocalDay(*history.First()), last = LocalDay(*history.Last());
    return first == last ? first : first + " to " + last;
}

}  // namespace

bool UnitHistory::ByStart::operator()(const UpdateRecord& a, const UpdateRecord& b) const {
    // The id settles equal starts, so the order does not hang on which record arrived first. Add
    // and UnitVerdict compare the same pair and must change with it.
    return std::tie(a.start, a.id) < std::tie(b.start, b.id);
}

UnitHistory::UnitHistory(std::string unit, std::size_t listed) : m_unit(std::move(unit)), m_bound(listed) {}

void UnitHistory::Add(const UpdateRecord& record) {
    if (IsDeviceAttempt(record.outcome, record.blocksAccepted)) {
        ++m_attempts;
        const Mark mark{record.start, record.id, record.outcome, record.blocksAccepted, record.blocks};
        // Compares with the mark held rather than taking the newest arrival, so records may come
        // in any order. An equal start and id leaves the mark as it is.
        const auto later = [&mark](const std::optional<Mark>& latest) {
            return !latest || std::tie(mark.start, mark.id) > std::tie(latest->start, latest->id);
        };
        if (later(m_lastAttempt)) m_lastAttempt = mark;
        if (record.outcome != UpdateOutcome::Success && later(m_lastFailure)) m_lastFailure = mark;
    }
    if (record.outcome == UpdateOutcome::Success) ++m_successes;
    if (!m_first || record.start < *m_first) m_first = record.start;
    if (!m_last || record.start > *m_last) m_last = record.start;
    m_listed.insert(record);
    // Inserting before trimming lets the newest start go, whichever record came last: with a bound
    // of 2, starts of 10:00, 11:00 and then 09:00 keep 09:00 and 10:00 and count 11:00 as
    // unlisted.
    if (m_listed.size() <= m_bound) return;
    m_listed.erase(std::prev(m_listed.end()));
    ++m_unlisted;
}

std::string UnitVerdict(const UnitHistory& history) {
    if (history.Attempts() == 0) return "no attempt";
    const std::string of = " of " + std::to_string(history.Attempts());
    if (history.Successes() == 0) return "not updated in " + Counted(history.Attempts(), "attempt", "attempts");
    // With at least one attempt counted, Add has set the last attempt, so it can be dereferenced.
    // This test comes before the search for a success because a failed last attempt outweighs any
    // earlier success.
    if (const auto& last = *history.LastAttempt(); last.outcome != UpdateOutcome::Success)
        return "last attempt " + EndedText(last.outcome) + " at " + std::to_string(last.blocksAccepted) + " of " +
               std::to_string(last.blocks) + " blocks: update it again";
    const auto& failure = history.LastFailure();
    std::uint64_t attempt = 0;
    // Numbers the attempts oldest first, passing over records that are none. For a failure and
    // then two successes, the last failure is attempt 1, so the first success after it gives
    // "updated at attempt 2 of 3". Without a failure the first success is taken.
    for (const auto& record : history.Listed()) {
        if (!IsDeviceAttempt(record.outcome, record.blocksAccepted)) continue;
        ++attempt;
        const bool sinceFailure = !failure || std::tie(record.start, record.id) > std::tie(failure->start, failure->id);
        if (record.outcome == UpdateOutcome::Success && sinceFailure)
            return "updated at attempt " + std::to_string(attempt) + of;
    }
    // The success it holds is past the records listed.
    return "updated after the " + Counted(attempt, "attempt", "attempts") + " listed," + of;
}

std::string UnitHeadline(const UnitHistory& history) {
    return Counted(history.Records(), "record", "records") + ", " + DaysText(history) + " (local times); " +
           UnitVerdict(history);
}

std::string UnitHistoryTable(const UnitHistory& history, const std::string& filter) {
    const std::string unit = Printable(history.Unit());
    if (history.Records() == 0)
        return "no records of unit " + unit + (filter.empty() ? "" : " (" + filter + ")") + "\n";
    std::string text = "unit " + unit + ": " + UnitHeadline(history) + "\n";
    std::vector<TextRow> rows = {{"time", "station", "port", "image", "sha256", "outcome", "duration"}};
    for (const auto& r : history.Listed()) {
        rows.push_back({LocalTimeText(r.start), r.station.empty() ? kNoStation : Printable(r.station),
                        Printable(r.port), Printable(r.imageTitle) + ReleaseText(r), Printable(r.sha256.substr(0, 12)),
                        OutcomeName(r.outcome), SecondsText(r.durationSeconds)});
    }
    const auto lines = TableLines(rows, {false, false, false, false, false, false, true});
    text += lines[0] + "\n";
    // A record's error lines under its row, where they are read with it.
    auto line = lines.begin() + 1;
    // The lines follow the order of Listed(), so this loop pairs them with records by position: a
    // record left out of one loop must be left out of the other. Error lines are added after the
    // columns are laid out, so a long one does not widen the table.
    for (const auto& r : history.Listed()) {
        text += *line++ + "\n";
        for (const auto& error : r.errors) text += "    " + Printable(error) + "\n";
    }
    if (history.Unlisted() > 0)
        text += "and " + Counted(history.Unlisted(), "newer record", "newer records") + " not listed (the oldest " +
                std::to_string(history.Listed().size()) + " are)\n";
    return text;
}

std::string UnitHistoryCsv(const UnitHistory& history) {
    // The release's columns only where a record names one, as in the report.
    const bool signedImages = std::any_of(history.Listed().begin(), history.Listed().end(),
                                          [](const UpdateRecord& r) { return r.release || r.signer; });
    std::string text = signedImages ? "time,station,port,image,release,signer,sha256,outcome,duration_s,errors\n"
                                    : "time,station,port,image,sha256,outcome,duration_s,errors\n";
    for (const auto& r : history.Listed()) {
        // Once one listed record names a release or a signer, every row gets both cells, empty
        // where it names none, to stay in step with the header.
        const std::string release = signedImages ? CsvCell(Printable(r.release.value_or(""))) + "," +
                                                       CsvCell(Printable(r.signer.value_or(""))) + ","
                                                 : std::string();
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.durationSeconds);
        std::string errors;
        for (const auto& error : r.errors) {
            // The break goes between error lines, so a single one leaves no break in its cell.
            if (!errors.empty()) errors += '\n';
            errors += Printable(error);
        }
        text += IsoUtc(r.start) + "," + CsvCell(Printable(r.station)) + "," + CsvCell(Printable(r.port)) + "," +
                CsvCell(Printable(r.imageTitle)) + "," + release + CsvCell(Printable(r.sha256)) + "," +
                OutcomeName(r.outcome) + "," + seconds + "," + CsvCell(errors) + "\n";
    }
    return text;
}

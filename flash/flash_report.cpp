/*
 * Turns a flash job's counters and outcome into the wording, rates and durations that reports
 * print, and keeps the list of units to rework. Make picks the object for the requested style,
 * with the plain one as the fallback. Text goes out through Write, which uses the writer given to
 * SetTerminal or else the stream, and the first failed write silences that report for good. The
 * rework list changes only through Ended, so its order depends on the order in which attempts are
 * passed in.
 */
#include "flash_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "report_styles.h"

namespace report_styles {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Duration(double seconds) {
    // Rounded before the split, so 59.6 s gives 1:00 and not 0:60. Negative input counts as 0, and
    // minutes run on past the hour: 3600 s is 60:00.
    const long s = std::lround(std::max(0.0, seconds));
    return Format("%ld:%02ld", s / 60, s % 60);
}

// Assumes the remaining blocks take the average time of those accepted: 25 of 100 blocks in 10 s
// leaves 75 * 10 / 25 = 30 s. Both results are 0 while there is nothing to divide by.
void Rate(const FlashJob& job, double& bytesPerSecond, double& secondsLeft) {
    const double elapsed = job.TransferSeconds();
    const int done = job.BlocksAccepted();
    bytesPerSecond = elapsed > 0 ? done * static_cast<double>(kBlockSize) / elapsed : 0;
    secondsLeft = done > 0 ? (job.BlockCount() - done) * elapsed / done : 0;
}

std::string Percent(const FlashJob& job) {
    // Integer division rounds down, so 199 of 200 blocks shows 99 %; the max keeps an empty image
    // from dividing by zero.
    return " (" + std::to_string(job.BlocksAccepted() * 100 / std::max(job.BlockCount(), 1)) + " %)";
}

}  // namespace report_styles

using report_styles::Format;

std::string FailureCounts(const FlashJob& job) {
    std::string text;
    for (const UpdateOutcome outcome : kDeviceFailures) {
        if (const int count = job.Count(outcome); count > 0)
            text += (text.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " + std::to_string(count);
    }
    return text;
}

void UnitsToRework::Ended(const FlashJob& job) {
    if (!job.Unit() || job.Outcome() == UpdateOutcome::Pending) return;
    const auto same = [&](const Unit& listed) { return listed.unit == *job.Unit(); };
    const auto found = std::find_if(m_units.begin(), m_units.end(), same);
    if (job.Outcome() == UpdateOutcome::Success) {
        if (found != m_units.end()) m_units.erase(found);
    } else if (found != m_units.end()) {
        // Overwritten in place, so a unit that fails again keeps its position and appears once.
        found->outcome = job.Outcome();
        found->port = job.Port();
    } else if (m_units.size() < kMaxListed) {
        m_units.push_back({*job.Unit(), job.Outcome(), job.Port()});
    } else {
        ++m_unlisted;
    }
}

std::string RecordsText(const RecordsKept& records) {
    std::string text = "Records: " + std::to_string(records.kept) +
                       (records.log.empty() ? std::string(" kept") : " in " + Printable(records.log));
    if (records.lost > 0) text += "; " + std::to_string(records.lost) + " could not be kept";
    return text;
}

std::string FlashReport::OutcomeText(const FlashJob& job) {
    switch (job.Outcome()) {
        case UpdateOutcome::Success:
            return Format("update complete: %d blocks, %d resent, %.1f s", job.BlocksAccepted(), job.Resends(),
                          job.Seconds());
        case UpdateOutcome::DeviceErrors:
            return Format("update ended by device errors after %d of %d blocks", job.BlocksAccepted(),
                          job.BlockCount());
        case UpdateOutcome::TimedOut:
            return Format("update ended: no reply within 1 s, after %d of %d blocks", job.BlocksAccepted(),
                          job.BlockCount());
        case UpdateOutcome::NoAnswer:
            return Format("no answer from the device within %d s", job.WaitSeconds());
        case UpdateOutcome::Interrupted:
            return Format("interrupted after %d of %d blocks; nothing more was sent", job.BlocksAccepted(),
                          job.BlockCount());
        case UpdateOutcome::PortFailed:
            return "cannot open the port: " + Printable(job.PortError());
        case UpdateOutcome::PortGone:
            return Printable(job.PortError()) + "; the device was never reached";
        case UpdateOutcome::Pending:
            break;
    }
    // Reached only by Pending, which breaks out of the switch.
    return "running";
}

void FlashReport::Write(const std::string& text) {
    if (m_closed) return;
    // Flushed on each write, since fputs may only fill the buffer and a closed pipe would show
    // later.
    const bool written = m_write ? m_write(text) : std::fputs(text.c_str(), m_out) >= 0 && std::fflush(m_out) == 0;
    if (!written) m_closed = true;
}

std::unique_ptr<FlashReport> FlashReport::Make(ReportStyle style, std::FILE* out) {
    switch (style) {
        case ReportStyle::Terminal:
            return report_styles::MakeTerminalReport(out);
        case ReportStyle::Quiet:
            return report_styles::MakeQuietReport(out);
        case ReportStyle::Json:
            return report_styles::MakeJsonReport(out);
        case ReportStyle::Plain:
            break;
    }
    return std::make_unique<report_styles::PlainReport>(out);
}

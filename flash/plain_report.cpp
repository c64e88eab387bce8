/*
 * Turns the events of an update run into lines of text, each handed to the virtual Line, so that a
 * derived style can change how a line reaches the output and keep its words. Between events it
 * remembers, by job, when the last progress line was written and which run of failures was told.
 * In a station, attempts that ended also go to m_rework, which the closing summary reads. The
 * quieter style at the end overrides many events with nothing and passes the rest on to the plain
 * one.
 */
#include "report_styles.h"

namespace report_styles {

void PlainReport::Image(const std::string& title, int blocks, const std::string& source) {
    Line(Format("Firmware %s: %d blocks (%s)", Printable(title).c_str(), blocks, Printable(source).c_str()));
}

void PlainReport::Page(const std::string& url) { Line("Station page: " + Printable(url)); }

void PlainReport::Waiting(const FlashJob& job) {
    Line(Printable(job.Port()) + ": waiting for " + Device(job, "the device") + "; switch it on now");
}

void PlainReport::Started(const FlashJob& job) {
    m_lastLine.erase(&job);  // each device's progress from its first block
    Line(Printable(job.Port()) + ": " + Device(job, "the device") + " answered; sending " +
         std::to_string(job.BlockCount()) + " blocks");
}

void PlainReport::Progress(const FlashJob& job) {
    const double now = Now();
    // A job new to the map, or erased by Started, gets a time of 0 here, so its line is due as
    // soon as Now() is 10 or more.
    auto& last = m_lastLine[&job];
    // A log read later, or a pipe to another program: a line every 10 s a port is enough.
    if (now - last < 10.0) return;
    // Set only when a line is written, so the calls in between do not push the next one back:
    // after a line at 100 s, a call at 109 s is dropped and one at 110 s is told.
    last = now;
    double rate = 0, left = 0;
    Rate(job, rate, left);
    Line(Printable(job.Port()) + ": " + UnitPrefix(job) +
         Format("block %d of %d", job.BlocksAccepted(), job.BlockCount()) + Percent(job) +
         Format(", %.0f B/s, %s left", rate, Duration(left).c_str()));
}

void PlainReport::BlockError(const FlashJob& job, const std::string& line) {
    Line(Printable(job.Port()) + ": " + UnitPrefix(job) + line);
}

// Device gets an empty fallback here, so outside a station the prefix is "unit A7: " and not "the
// device (unit A7): ".
std::string PlainReport::UnitPrefix(const FlashJob& job) const { return job.Unit() ? Device(job, "") + ": " : ""; }

// The unit goes in brackets after the device's number or the fallback, and stands alone when that
// is empty. Outside a station, unit A7 with "the device" gives "the device (unit A7)", and with ""
// gives "unit A7". With no unit the fallback comes back as it is, so a caller that passes "" must
// be ready for an empty result.
std::string PlainReport::Device(const FlashJob& job, const std::string& otherwise) const {
    std::string device = Station() ? "device " + std::to_string(job.Device()) : otherwise;
    if (!job.Unit()) return device;
    const std::string unit = "unit " + Printable(*job.Unit());
    return device.empty() ? unit : device + " (" + unit + ")";
}

void PlainReport::AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) {
    // Noise leaves before anything is noted: it gives no outcome line, no rework entry and no
    // change to the failures told.
    if (attempt.Noise()) {
        Line(Printable(job.Port()) + ": " + Device(job, "the device") +
             ": a ready byte, then silence: line noise, not counted; waiting again");
        return;
    }
    // Empty outside a station when no unit is known; the outcome then follows the port directly,
    // without a second colon.
    const std::string device = Device(job, "");
    Line(Printable(job.Port()) + ": " + (device.empty() ? "" : device + ": ") + OutcomeText(job));
    if (!Station()) return;
    m_rework.Ended(job);
    // Said once a run of failures: the port's fixture or cable is the likelier fault.
    int& said = m_streakSaid[&job];
    // Below the limit the mark returns to 0, so that a later run is told again; from the limit on,
    // a mark above 0 keeps the line from repeating. Were the limit 3, the third failure would be
    // told and the fourth and fifth not, until the count had fallen below 3 and come back.
    if (job.FailuresInRow() < kFailureStreak) said = 0;
    if (job.FailuresInRow() < kFailureStreak || said > 0) return;
    said = job.FailuresInRow();
    Line(Printable(job.Port()) + ": " + std::to_string(said) +
         " devices failed in a row; check the port's fixture and cable");
    Bell();
}

void PlainReport::Over(const FlashJob& job) {
    if (!job.RetiredFor().empty())
        Line(Printable(job.Port()) + ": takes no more devices: " + Printable(job.RetiredFor()));
}

void PlainReport::Held(const FlashJob& job) {
    Line(Printable(job.Port()) + ": takes no new device: " + GateReason(job.Gate()));
}

void PlainReport::WantsUnit(const FlashJob& job) { Line(Printable(job.Port()) + ": scan the next unit's serial"); }

std::string PlainReport::ScanText(const ScanNews& news) {
    // The doubt is added after the verdict and does not replace it, so a refused unit keeps its
    // reason as well.
    if (news.unsure.empty()) return JudgedText(news);
    return JudgedText(news) + " (by the log alone: " + news.unsure + ")";
}

std::string PlainReport::JudgedText(const ScanNews& news) {
    const std::string unit = "unit " + Printable(news.unit);
    switch (news.kind) {
        case ScanNews::Kind::Armed:
            return unit + " goes to " + Printable(news.port);
        case ScanNews::Kind::Chosen:
            return "the next serial goes to " + Printable(news.port);
        case ScanNews::Kind::Waits:
            return unit + " waits for " + (news.port.empty() ? std::string("a free port") : Printable(news.port)) +
                   " (" + std::to_string(news.waiting) + " waiting)";
        case ScanNews::Kind::Refused:
            // Leaves for the return after the switch, which gives the reason in place of a port.
            break;
    }
    return "refused: " + news.reason;
}

void PlainReport::Scanned(const ScanNews& news) { Line("Scan: " + ScanText(news)); }

void PlainReport::PortLost(const FlashJob& job) {
    Line(Printable(job.Port()) + (job.Reopens() ? ": the port is gone; looking for it until it is back"
                                                : ": the port is gone; it takes no more devices"));
}

// A run outside a station gets a table only from two jobs on; a single job has its outcome line
// already.
void PlainReport::Summary(const std::vector<const FlashJob*>& jobs) {
    if (Station()) {
        StationSummary(jobs);
    } else if (jobs.size() >= 2) {
        Line(Format("%-20s %-14s %7s %8s %8s", "port", "outcome", "blocks", "resends", "time"));
        for (const FlashJob* job : jobs) {
            Line(Format("%-20s %-14s %7d %8d %7.1fs", Printable(job->Port()).c_str(), OutcomeName(job->Outcome()),
                        job->BlocksAccepted(), job->Resends(), job->Seconds()));
        }
    }
    // A station states the count even when it is 0, other runs only when something is left; a
    // count never set is not mentioned.
    if (RecordsWaiting() && (Station() || *RecordsWaiting() > 0))
        Line(Format("Records waiting for the database: %zu", *RecordsWaiting()));
    if (Records()) Line(RecordsText(*Records()));
}

void PlainReport::StationSummary(const std::vector<const FlashJob*>& jobs) {
    const DeviceTotals totals = Totals(jobs);
    Line(Format("Station: %d updated, %d failed", totals.updated, totals.failed));
    Line(Format("%-20s %8s %8s  %s", "port", "updated", "failed", "failures"));
    for (const FlashJob* job : jobs) {
        const std::string failures = FailureCounts(*job);
        Line(Format("%-20s %8d %8d  %s", Printable(job->Port()).c_str(), job->Updated(), job->Failed(),
                    failures.empty() ? "none" : failures.c_str()));
    }
    for (const FlashJob* job : jobs) {
        if (!job->RetiredFor().empty())
            Line(Printable(job->Port()) + ": retired after " + Printable(job->RetiredFor()));
    }
    const auto& rework = m_rework.Listed();
    if (rework.empty()) return;
    // The heading counts listed and unlisted units alike: 20 listed and 3 unlisted give "Units to
    // rework: 23", then 20 rows and "and 3 more".
    const std::size_t more = m_rework.Unlisted();
    Line(Format("Units to rework: %zu", rework.size() + more));
    for (const auto& unit : rework) {
        Line(Format("  %-24s %-14s %s", Printable(unit.unit).c_str(), OutcomeName(unit.outcome),
                    Printable(unit.port).c_str()));
    }
    if (more > 0) Line(Format("  and %zu more (see the log)", more));
}

namespace {

// The outcomes only.
class QuietReport final : public PlainReport {
public:
    using PlainReport::PlainReport;

    // Without these empty overrides the plain lines would be written. Held, Over and Summary have
    // none, so a held port, a retirement and the closing tables are still told.
    void Image(const std::string&, int, const std::string&) override {}
    void Page(const std::string&) override {}
    void Waiting(const FlashJob&) override {}
    void Started(const FlashJob&) override {}
    void Progress(const FlashJob&) override {}
    void BlockError(const FlashJob&, const std::string&) override {}
    void PortLost(const FlashJob&) override {}
    void WantsUnit(const FlashJob&) override {}
    void SetRecords(const RecordsKept&) override {}
    // An outcome, and no line noise.
    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override {
        // The plain handling runs whole, so the rework list and the warning about failures in a
        // row work here too.
        if (!attempt.Noise()) PlainReport::AttemptEnded(job, attempt);
    }
    // A refusal only: the operator must hear of it.
    void Scanned(const ScanNews& news) override {
        if (news.kind == ScanNews::Kind::Refused) PlainReport::Scanned(news);
    }
};

}  // namespace

std::unique_ptr<FlashReport> MakeQuietReport(std::FILE* out) { return std::make_unique<QuietReport>(out); }

}  // namespace report_styles

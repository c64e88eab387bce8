#include "flash_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "json_text.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Format(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

std::string Duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    return Format("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

std::string FailureCounts(const FlashJob& job) {
    std::string text;
    for (const UpdateOutcome outcome : kDeviceFailures) {
        if (const int count = job.Count(outcome); count > 0)
            text += (text.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " + std::to_string(count);
    }
    return text;
}

namespace {

// Bytes per second and seconds left, from the blocks accepted so far.
void Rate(const FlashJob& job, double& bytesPerSecond, double& secondsLeft) {
    const double elapsed = job.TransferSeconds();
    const int done = job.BlocksAccepted();
    bytesPerSecond = elapsed > 0 ? done * static_cast<double>(kBlockSize) / elapsed : 0;
    secondsLeft = done > 0 ? (job.BlockCount() - done) * elapsed / done : 0;
}

}  // namespace

// Columns are characters here: a UTF-8 lead byte starts one.
std::size_t Columns(const std::string& line) {
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FitToColumns(const std::string& line, int columns) {
    if (columns <= 0) return line;
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++count > static_cast<std::size_t>(columns)) return line.substr(0, i);
    }
    return line;
}

std::string PortLine(const PortIdentity& port) {
    const std::string described = port.Description();
    return Printable(port.name) + (described.empty() ? "" : "  " + Printable(described));
}

std::string PortJson(const PortIdentity& port) {
    JsonObject object;
    object["port"] = port.name;
    const std::pair<const char*, const std::string*> fields[] = {
        {"vendor_id", &port.vendorId}, {"product_id", &port.productId}, {"manufacturer", &port.manufacturer},
        {"product", &port.product},    {"serial", &port.serial},        {"stable_name", &port.stableName}};
    for (const auto& [key, value] : fields) {
        if (!value->empty()) object[key] = *value;
    }
    return JsonText(object);
}

std::string PortList(const std::vector<PortIdentity>& ports, bool json) {
    std::string out;
    for (const auto& port : ports) out += (json ? PortJson(port) : PortLine(port)) + "\n";
    return out;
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
    return "running";
}

void FlashReport::Write(const std::string& text) {
    if (m_closed) return;
    const bool written = m_write ? m_write(text) : std::fputs(text.c_str(), m_out) >= 0 && std::fflush(m_out) == 0;
    if (!written) m_closed = true;
}

namespace {

// One JSON object a line per event.
class JsonReport final : public FlashReport {
public:
    explicit JsonReport(std::FILE* out) : FlashReport(out) {}

    void Page(const std::string& url) override {
        JsonObject event;
        event["event"] = "page";
        event["url"] = url;
        Object(event);
    }
    void Waiting(const FlashJob& job) override { Object(Event("waiting", job)); }
    void Started(const FlashJob& job) override {
        JsonObject event = Event("started", job);
        event["blocks"] = job.BlockCount();
        Object(event);
    }
    void BlockError(const FlashJob& job, const std::string& line) override {
        JsonObject event = Event("block_error", job);
        event["block"] = job.BlocksAccepted();
        event["text"] = line;
        Object(event);
    }
    void Finished(const FlashJob& job) override {
        const bool success = job.Outcome() == UpdateOutcome::Success;
        JsonObject event = Event(success ? "finished" : "failed", job);
        if (!success) {
            event["outcome"] = OutcomeName(job.Outcome());
            event["exit_code"] = ExitCode(job);
        }
        event["blocks"] = job.BlocksAccepted();
        event["resends"] = job.Resends();
        if (success) {
            event["seconds"] = std::round(job.Seconds() * 100) / 100;
        } else {
            event["message"] = OutcomeText(job);
        }
        Object(event);
    }
    void LineNoise(const FlashJob& job) override { Object(Event("line_noise", job)); }
    void PortLost(const FlashJob& job) override {
        JsonObject event;
        event["event"] = "port_lost";
        event["port"] = Printable(job.Port());
        Object(event);
    }
    void Summary(const std::vector<const FlashJob*>& jobs) override {
        if (!Station()) return;
        const DeviceTotals totals = Totals(jobs);
        JsonObject summary;
        summary["event"] = "summary";
        summary["updated"] = totals.updated;
        summary["failed"] = totals.failed;
        summary["ports"] = JsonObject::array();
        for (const FlashJob* job : jobs) {
            JsonObject port;
            port["port"] = Printable(job->Port());
            port["updated"] = job->Updated();
            port["failed"] = job->Failed();
            port["failures"] = JsonObject::object();
            for (const UpdateOutcome outcome : kDeviceFailures) {
                if (const int count = job->Count(outcome); count > 0) port["failures"][OutcomeName(outcome)] = count;
            }
            summary["ports"].push_back(port);
        }
        if (RecordsWaiting()) summary["records_waiting"] = *RecordsWaiting();
        Object(summary);
    }

private:
    void Object(const JsonObject& object) { Write(JsonText(object) + "\n"); }
    // The event's name, its port, and in a station the device's number on it.
    JsonObject Event(const char* name, const FlashJob& job) const {
        JsonObject event;
        event["event"] = name;
        event["port"] = Printable(job.Port());
        if (Station()) event["device"] = job.Device();
        return event;
    }
};

// Plain lines: what happens to each port, its progress at most once a second,
// and a table of outcomes when several ports ran (a station's always).
class LineReport : public FlashReport {
public:
    explicit LineReport(std::FILE* out) : FlashReport(out) {}

    void Image(const std::string& title, int blocks, const std::string& source) override {
        Line(Format("Firmware %s: %d blocks (%s)", Printable(title).c_str(), blocks, Printable(source).c_str()));
    }
    void Page(const std::string& url) override { Line("Station page: " + Printable(url)); }
    void Waiting(const FlashJob& job) override {
        Line(Printable(job.Port()) + ": waiting for " + Device(job, "the device") + "; switch it on now");
    }
    void Started(const FlashJob& job) override {
        Line(Printable(job.Port()) + ": " + Device(job, "the device") + " answered; sending " +
             std::to_string(job.BlockCount()) + " blocks");
    }
    void Progress(const FlashJob& job) override {
        const double now = Now();
        auto& last = m_lastLine[&job];
        if (now - last < 1.0) return;
        last = now;
        double rate = 0, left = 0;
        Rate(job, rate, left);
        Line(Format("%s: block %d of %d, %.0f B/s, %s left", Printable(job.Port()).c_str(), job.BlocksAccepted(),
                    job.BlockCount(), rate, Duration(left).c_str()));
    }
    void BlockError(const FlashJob& job, const std::string& line) override {
        Line(Printable(job.Port()) + ": " + line);
    }
    void Finished(const FlashJob& job) override {
        Line(Printable(job.Port()) + ": " + (Station() ? Device(job, "") + ": " : "") + OutcomeText(job));
    }
    void LineNoise(const FlashJob& job) override {
        Line(Printable(job.Port()) + ": " + Device(job, "the device") +
             ": a ready byte, then silence: line noise, not counted; waiting again");
    }
    void PortLost(const FlashJob& job) override {
        Line(Printable(job.Port()) + (job.Reopens() ? ": the port is gone; looking for it until it is back"
                                                    : ": the port is gone; it takes no more devices"));
    }
    void Summary(const std::vector<const FlashJob*>& jobs) override {
        if (Station()) {
            StationSummary(jobs);
        } else if (jobs.size() >= 2) {
            Line(Format("%-20s %-14s %7s %8s %8s", "port", "outcome", "blocks", "resends", "time"));
            for (const FlashJob* job : jobs) {
                Line(Format("%-20s %-14s %7d %8d %7.1fs", Printable(job->Port()).c_str(), OutcomeName(job->Outcome()),
                            job->BlocksAccepted(), job->Resends(), job->Seconds()));
            }
        }
        if (RecordsWaiting() && (Station() || *RecordsWaiting() > 0))
            Line(Format("Records waiting for the database: %zu", *RecordsWaiting()));
    }

protected:
    virtual void Line(const std::string& text) { Write(text + "\n"); }
    // "device 3" in a station, otherwise what stands there without one.
    std::string Device(const FlashJob& job, const std::string& otherwise) const {
        return Station() ? "device " + std::to_string(job.Device()) : otherwise;
    }

private:
    void StationSummary(const std::vector<const FlashJob*>& jobs) {
        const DeviceTotals totals = Totals(jobs);
        Line(Format("Station: %d updated, %d failed", totals.updated, totals.failed));
        Line(Format("%-20s %8s %8s  %s", "port", "updated", "failed", "failures"));
        for (const FlashJob* job : jobs) {
            const std::string failures = FailureCounts(*job);
            Line(Format("%-20s %8d %8d  %s", Printable(job->Port()).c_str(), job->Updated(), job->Failed(),
                        failures.empty() ? "none" : failures.c_str()));
        }
    }

    std::map<const FlashJob*, double> m_lastLine;
};

// The outcomes only.
class QuietReport final : public LineReport {
public:
    using LineReport::LineReport;

    void Image(const std::string&, int, const std::string&) override {}
    void Page(const std::string&) override {}
    void Waiting(const FlashJob&) override {}
    void Started(const FlashJob&) override {}
    void Progress(const FlashJob&) override {}
    void BlockError(const FlashJob&, const std::string&) override {}
    void PortLost(const FlashJob&) override {}
    void LineNoise(const FlashJob&) override {}
};

// The lines, with the running jobs' progress redrawn in place below them: one
// line, or in a station one row a port and a total where the terminal takes
// escapes to move up.
class TerminalReport final : public LineReport {
public:
    using LineReport::LineReport;

    void SetWidth(int columns) override { m_width = columns; }
    void SetRecordsWaiting(std::size_t waiting) override {
        const bool changed = RecordsWaiting() != waiting;
        FlashReport::SetRecordsWaiting(waiting);
        if (changed && m_progressShown && !m_running.empty()) DrawProgress();
    }
    void Waiting(const FlashJob& job) override {
        if (std::find(m_running.begin(), m_running.end(), &job) == m_running.end()) m_running.push_back(&job);
        m_lost.erase(&job);
        LineReport::Waiting(job);
    }
    void Started(const FlashJob& job) override {
        LineReport::Started(job);
        if (Station()) DrawProgress();
    }
    void Progress(const FlashJob&) override {
        if (Now() - m_lastDraw >= 0.1) DrawProgress();
    }
    void Finished(const FlashJob& job) override {
        if (!Station()) std::erase(m_running, &job);
        LineReport::Finished(job);
    }
    void PortLost(const FlashJob& job) override {
        m_lost.insert(&job);
        LineReport::PortLost(job);
    }
    void Over(const FlashJob& job) override {
        if (!Station()) return;
        std::erase(m_running, &job);
        ClearProgress();
        if (!m_running.empty()) DrawProgress();
    }
    void Summary(const std::vector<const FlashJob*>& jobs) override {
        m_running.clear();
        ClearProgress();
        LineReport::Summary(jobs);
    }
    void Aside(const std::function<void()>& write) override {
        const bool redraw = m_progressShown && !m_running.empty();
        ClearProgress();
        write();
        if (redraw) DrawProgress();
    }

private:
    void Line(const std::string& text) override {
        const bool redraw = (m_progressShown || Station()) && !m_running.empty();
        ClearProgress();
        Write(text + "\n");
        if (redraw) DrawProgress();
    }
    void DrawProgress();
    std::vector<std::string> Rows() const;
    std::string StationRow(const FlashJob& job) const;
    void ClearProgress() {
        if (!m_progressShown) return;
        Write(Erase());
        m_progressShown = false;
    }
    // Back to the first row's start with nothing below: ESC [ A and ESC [ J,
    // ESC [ K for one row, or spaces over what was drawn.
    std::string Erase() const {
        if (TakesEscapes()) {
            if (m_drawnRows <= 1) return "\r\033[K";
            return "\r\033[" + std::to_string(m_drawnRows - 1) + "A\033[J";
        }
        std::string blank(1, '\r');
        blank.append(static_cast<std::size_t>(m_drawnColumns), ' ');
        blank.push_back('\r');
        return blank;
    }

    std::vector<const FlashJob*> m_running;
    std::set<const FlashJob*> m_lost;  // station: ports gone until they are back
    double m_lastDraw = -1;
    bool m_progressShown = false;
    int m_width = 0;
    int m_drawnColumns = 0;  // of a single progress line on screen
    int m_drawnRows = 0;
};

std::string TerminalReport::StationRow(const FlashJob& job) const {
    std::string state;
    if (m_lost.count(&job)) {
        state = "port gone, looking for it";
    } else if (job.Done()) {
        state = "device " + std::to_string(job.Device()) + ": " + OutcomeName(job.Outcome());
    } else if (job.BlocksAccepted() > 0 || job.TransferSeconds() > 0) {
        state = Format("device %d: block %d of %d", job.Device(), job.BlocksAccepted(), job.BlockCount());
    } else {
        state = Format("device %d: waiting", job.Device());
        if (job.LastOutcome() != UpdateOutcome::Pending)
            state += std::string(", last ") + OutcomeName(job.LastOutcome());
    }
    return Format("%-16s %-36s updated %d, failed %d", Printable(job.Port()).c_str(), state.c_str(), job.Updated(),
                  job.Failed());
}

std::vector<std::string> TerminalReport::Rows() const {
    const DeviceTotals totals = Totals(m_running);
    std::string total = Format("total: updated %d, failed %d", totals.updated, totals.failed);
    if (StationCount() > 0) total += Format(" (stops at %d updated)", StationCount());
    if (RecordsWaiting()) total += Format(", records waiting %zu", *RecordsWaiting());
    if (Station() && TakesEscapes()) {
        std::vector<std::string> rows;
        for (const FlashJob* job : m_running) rows.push_back(StationRow(*job));
        rows.push_back(total);
        return rows;
    }
    std::string line;
    for (const FlashJob* job : m_running) {
        if (!line.empty()) line += "  |  ";
        const int count = std::max(job->BlockCount(), 1);
        const int done = job->BlocksAccepted();
        double rate = 0, left = 0;
        Rate(*job, rate, left);
        const std::string port = Printable(job->Port());
        if (Station()) {
            line += port + " #" + std::to_string(job->Device()) + " " +
                    (m_lost.count(job) ? std::string("gone")
                                       : std::to_string(done) + "/" + std::to_string(job->BlockCount()));
        } else if (m_running.size() == 1) {
            constexpr int kBar = 30;
            const int filled = done * kBar / count;
            const std::string bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                                    std::string(static_cast<std::size_t>(kBar - filled), '.') + "]";
            const std::string numbers = Format(" %.0f B/s %s left", rate, Duration(left).c_str());
            const std::string head = port + "  " + std::to_string(done) + "/" + std::to_string(job->BlockCount());
            // The bar goes first when the terminal is narrow, then the line is cut.
            const std::string full = head + bar + numbers;
            const int room = m_width > 1 ? m_width - 1 : 0;
            line += room > 0 && FitToColumns(full, room) != full ? head + numbers : full;
        } else {
            line += port + " " + std::to_string(done) + "/" + std::to_string(job->BlockCount()) + " " + Duration(left);
        }
    }
    if (Station()) line += "  |  " + total;
    return {line};
}

void TerminalReport::DrawProgress() {
    // One column is left free, or the cursor would wrap to a new row.
    const int room = m_width > 1 ? m_width - 1 : 0;
    std::string text = m_progressShown ? Erase() : TakesEscapes() ? "\r\033[K" : "\r";
    const std::vector<std::string> rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string shown = FitToColumns(rows[i], room);
        if (i > 0) text += "\n";
        text += shown;
        m_drawnColumns = static_cast<int>(Columns(shown));
    }
    m_drawnRows = static_cast<int>(rows.size());
    Write(text);
    m_progressShown = true;
    m_lastDraw = Now();
}

}  // namespace

std::unique_ptr<FlashReport> FlashReport::Make(ReportStyle style, std::FILE* out) {
    switch (style) {
        case ReportStyle::Terminal:
            return std::make_unique<TerminalReport>(out);
        case ReportStyle::Quiet:
            return std::make_unique<QuietReport>(out);
        case ReportStyle::Json:
            return std::make_unique<JsonReport>(out);
        case ReportStyle::Plain:
            break;
    }
    return std::make_unique<LineReport>(out);
}

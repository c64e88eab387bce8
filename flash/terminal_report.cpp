#include <algorithm>
#include <optional>
#include <set>

#include "report_styles.h"

namespace {

// Columns are characters here: a UTF-8 lead byte starts one.
std::size_t Columns(const std::string& line) {
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string FitToColumns(const std::string& line, int columns) {
    if (columns <= 0) return line;
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (++count > static_cast<std::size_t>(columns)) return line.substr(0, i);
    }
    return line;
}

namespace report_styles {
namespace {

// The lines, with the running jobs' progress redrawn in place below them: one
// line, or in a station one row a port and a total where the terminal takes
// escapes to move up.
class TerminalReport final : public PlainReport {
public:
    using PlainReport::PlainReport;

    void SetWidth(int columns) override { m_width = columns; }
    void SetRecordsWaiting(std::size_t waiting) override {
        const bool changed = RecordsWaiting() != waiting;
        FlashReport::SetRecordsWaiting(waiting);
        if (changed && m_progressShown && !m_running.empty()) DrawProgress();
    }
    void Waiting(const FlashJob& job) override {
        if (std::find(m_running.begin(), m_running.end(), &job) == m_running.end()) m_running.push_back(&job);
        m_lost.erase(&job);
        PlainReport::Waiting(job);
    }
    void Started(const FlashJob& job) override {
        PlainReport::Started(job);
        if (Station()) DrawProgress();
    }
    void Progress(const FlashJob&) override {
        if (Now() - m_lastDraw >= 0.1) DrawProgress();
    }
    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override {
        if (!attempt.Noise() && !Station()) std::erase(m_running, &job);
        PlainReport::AttemptEnded(job, attempt);
    }
    void PortLost(const FlashJob& job) override {
        m_lost.insert(&job);
        PlainReport::PortLost(job);
    }
    void WantsUnit(const FlashJob& job) override {
        if (std::find(m_running.begin(), m_running.end(), &job) == m_running.end()) m_running.push_back(&job);
        // The table says it; without one, a line does.
        if (TakesEscapes()) {
            DrawProgress();
        } else {
            PlainReport::WantsUnit(job);
        }
    }
    void Held(const FlashJob& job) override {
        if (std::find(m_running.begin(), m_running.end(), &job) == m_running.end()) m_running.push_back(&job);
        PlainReport::Held(job);
    }
    void Scanned(const ScanNews& news) override {
        m_serialsWaiting = news.waiting;
        // A refusal rings the terminal's bell, so that the operator hears it.
        if (news.kind == ScanNews::Kind::Refused) Write("\a");
        PlainReport::Scanned(news);
    }
    bool DrawsTyping() const override { return Station() && TakesEscapes(); }
    void InputRow(bool shown) override {
        m_inputRow = shown;
        if (m_progressShown && !m_running.empty()) DrawProgress();
    }
    void Typing(const std::string& typed) override {
        m_typed = typed;
        if (m_inputRow && !m_running.empty()) DrawProgress();
    }
    void Over(const FlashJob& job) override {
        if (!Station()) return;
        // A port retired for its own failures keeps its row, saying why.
        if (job.RetiredFor().empty()) std::erase(m_running, &job);
        PlainReport::Over(job);
        ClearProgress();
        if (!m_running.empty()) DrawProgress();
    }
    void Summary(const std::vector<const FlashJob*>& jobs) override {
        m_running.clear();
        ClearProgress();
        PlainReport::Summary(jobs);
    }
    void Aside(const std::function<void()>& write) override {
        const bool redraw = m_progressShown && !m_running.empty();
        ClearProgress();
        write();
        if (redraw) DrawProgress();
    }

private:
    void Bell() override { Write("\a"); }
    void Line(const std::string& text) override {
        const bool redraw = (m_progressShown || Station()) && !m_running.empty();
        ClearProgress();
        Write(text + "\n");
        if (redraw) DrawProgress();
    }
    void DrawProgress();
    std::vector<std::string> Rows() const;
    std::string StationRow(const FlashJob& job) const;
    std::string InputText() const;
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
    std::optional<std::size_t> m_serialsWaiting;  // --scan
    bool m_inputRow = false;                      // --scan on a terminal whose echo is taken
    std::string m_typed;                          // shown in the input row
};

std::string TerminalReport::StationRow(const FlashJob& job) const {
    std::string state;
    const std::string unit = job.Unit() ? " (" + Printable(*job.Unit()) + ")" : std::string();
    if (!job.RetiredFor().empty()) {
        state = "retired: " + Printable(job.RetiredFor());
    } else if (m_lost.count(&job)) {
        state = "port gone, looking for it";
    } else if (job.State() == JobState::Scan) {
        state = "scan the next unit";
    } else if (job.State() == JobState::Held) {
        state = "held: " + GateShort(job.Gate());
    } else if (job.Done()) {
        state = "device " + std::to_string(job.Device()) + unit + ": " + OutcomeName(job.Outcome());
    } else if (job.BlocksAccepted() > 0 || job.TransferSeconds() > 0) {
        state =
            Format("device %d%s: block %d of %d", job.Device(), unit.c_str(), job.BlocksAccepted(), job.BlockCount()) +
            Percent(job);
    } else {
        state = Format("device %d%s: waiting", job.Device(), unit.c_str());
        if (job.LastOutcome() != UpdateOutcome::Pending)
            state += std::string(", last ") + OutcomeName(job.LastOutcome());
    }
    std::string row = Format("%-16s %-36s updated %d, failed %d", Printable(job.Port()).c_str(), state.c_str(),
                             job.Updated(), job.Failed());
    if (job.FailuresInRow() >= kFailureStreak) row += Format(", %d failed in a row", job.FailuresInRow());
    return row;
}

std::vector<std::string> TerminalReport::Rows() const {
    const DeviceTotals totals = Totals(m_running);
    std::string total = Format("total: updated %d, failed %d", totals.updated, totals.failed);
    if (StationCount() > 0) total += Format(" (stops at %d updated)", StationCount());
    if (RecordsWaiting()) total += Format(", records waiting %zu", *RecordsWaiting());
    if (m_serialsWaiting) total += Format(", serials waiting %zu", *m_serialsWaiting);
    if (Station() && TakesEscapes()) {
        std::vector<std::string> rows;
        for (const FlashJob* job : m_running) rows.push_back(StationRow(*job));
        rows.push_back(total);
        if (m_inputRow) rows.push_back(InputText());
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
            line +=
                port + " #" + std::to_string(job->Device()) + " " +
                (!job->RetiredFor().empty() ? std::string("retired")
                 : m_lost.count(job)        ? std::string("gone")
                                     : std::to_string(done) + "/" + std::to_string(job->BlockCount()) + Percent(*job));
        } else if (m_running.size() == 1) {
            constexpr int kBar = 30;
            const int filled = done * kBar / count;
            const std::string bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                                    std::string(static_cast<std::size_t>(kBar - filled), '.') + "]";
            const std::string numbers = Format(" %.0f B/s %s left", rate, Duration(left).c_str());
            const std::string head =
                port + "  " + std::to_string(done) + "/" + std::to_string(job->BlockCount()) + Percent(*job);
            // The bar goes first when the terminal is narrow, then the line is cut.
            const std::string full = head + bar + numbers;
            const int room = m_width > 1 ? m_width - 1 : 0;
            line += room > 0 && FitToColumns(full, room) != full ? head + numbers : full;
        } else {
            line += port + " " + std::to_string(done) + "/" + std::to_string(job->BlockCount()) + Percent(*job) + " " +
                    Duration(left);
        }
    }
    if (Station()) line += "  |  " + total;
    return {line};
}

// The prompt and what is typed; a line longer than the row shows its end,
// where the cursor stands.
std::string TerminalReport::InputText() const {
    static const std::string kPrompt = "scan or type the next serial: ";
    std::string typed = Printable(m_typed);
    const int room = (m_width > 1 ? m_width - 1 : 0) - static_cast<int>(kPrompt.size()) - 1;
    if (m_width > 1 && static_cast<int>(Columns(typed)) > std::max(room, 0)) {
        std::size_t cut = 0;
        for (std::size_t over = Columns(typed) - static_cast<std::size_t>(std::max(room, 0)); over > 0; --over) {
            ++cut;
            while (cut < typed.size() && (static_cast<unsigned char>(typed[cut]) & 0xC0) == 0x80) ++cut;
        }
        typed.erase(0, cut);
        typed.insert(typed.begin(), '<');
    }
    return kPrompt + typed;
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

std::unique_ptr<FlashReport> MakeTerminalReport(std::FILE* out) { return std::make_unique<TerminalReport>(out); }

}  // namespace report_styles

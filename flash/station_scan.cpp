#include "station_scan.h"

#include <utility>

#include "text.h"

namespace {

std::vector<std::string> PortsOf(const std::vector<std::unique_ptr<FlashJob>>& jobs) {
    std::vector<std::string> ports;
    for (const auto& job : jobs) ports.push_back(job->Port());
    return ports;
}

}  // namespace

StationScan::StationScan(SessionLoop& loop, const std::vector<std::unique_ptr<FlashJob>>& jobs, Told told,
                         UnitPattern pattern, UnitsUpdated* once, Ask ask)
    : m_loop(loop),
      m_jobs(jobs),
      m_told(std::move(told)),
      m_once(once),
      m_ask(once ? std::move(ask) : Ask()),
      m_desk(PortsOf(jobs), std::move(pattern), once) {}

StationScan::~StationScan() {
    *m_alive = false;
    m_input.reset();
}

void StationScan::Start(Typing typing) {
    StdinLines::Typed typed;
    if (typing) {
        typed = [this, alive = m_alive, typing = std::move(typing)](const std::string& text) {
            m_loop.Post([alive, typing, text] {
                if (*alive) typing(text);
            });
        };
    }
    m_input = std::make_unique<StdinLines>(
        [this, alive = m_alive](std::optional<std::string> line) {
            m_loop.Post([this, alive, line = std::move(line)] {
                if (*alive) Take(line);
            });
        },
        std::move(typed));
    AskForMore();
}

void StationScan::AskForMore() {
    if (m_asked || m_question || m_ended || !m_input || m_desk.Full()) return;
    m_asked = true;
    m_input->More();
}

FlashJob* StationScan::JobOn(const std::string& port) const {
    for (const auto& job : m_jobs) {
        if (job->Port() == port) return job.get();
    }
    return nullptr;
}

void StationScan::Take(std::optional<std::string> line) {
    m_asked = false;
    if (!line) {
        EndOfInput();
        return;
    }
    // A blank line (Enter pressed twice, a file's last line end) is no scan.
    if (line->empty()) {
        AskForMore();
        return;
    }
    if (m_once) m_once->Follow();
    // A serial --once must ask the database about waits for its answer, and
    // the lines after it in the pipe; the loop goes on meanwhile.
    if (m_ask && !m_desk.IsPort(*line) && !m_desk.Pattern().Fault(*line)) {
        m_question = *line;
        m_ask(*line);
        return;
    }
    TakeLine(*line, {});
    AskForMore();
}

void StationScan::Answered(const UnitAnswer& answer) {
    if (!m_question || answer.unit != *m_question) return;
    const std::string line = *std::exchange(m_question, std::nullopt);
    m_once->Told(answer);
    TakeLine(line, answer.problem);
    AskForMore();
}

void StationScan::TakeLine(const std::string& line, const std::string& unsure) {
    ScanNews news = Scan(line);
    if (!unsure.empty() && news.kind != ScanNews::Kind::Chosen)
        news.unsure = "the database cannot say whether this unit was updated: " + unsure;
    m_told(news);
    if (news.kind == ScanNews::Kind::Armed) Arm(news.port, news.unit);
}

ScanNews StationScan::Scan(const std::string& line) {
    std::optional<std::string> armedOn;
    for (const auto& job : m_jobs) {
        if (job->ArmedUnit() == line && !job->Over()) armedOn = job->Port();
    }
    const UnitScan scanned = m_desk.Take(line, armedOn);
    ScanNews news;
    news.kind = scanned.kind;
    news.port = scanned.port;
    // A unit --once refuses is still named: the operator sets it aside.
    const bool named = scanned.kind == UnitScan::Kind::Armed || scanned.kind == UnitScan::Kind::Waits ||
                       (scanned.refusal && scanned.refusal->kind == UnitRefusal::Kind::Updated);
    if (named) news.unit = line;
    if (scanned.refusal) news.reason = ScanRefusalText(*scanned.refusal, line, m_desk.Pattern());
    news.waiting = m_desk.Waiting();
    return news;
}

void StationScan::Arm(const std::string& port, const std::string& unit) {
    FlashJob* job = JobOn(port);
    if (job && job->State() == JobState::Scan) job->Arm(unit);
}

void StationScan::WantsUnit(const FlashJob& job) {
    const std::string port = job.Port();
    // Armed from the loop, not from within the engine's own telling of it.
    m_loop.Post([this, port, alive = m_alive] {
        if (!*alive) return;
        FlashJob* waiting = JobOn(port);
        if (!waiting || waiting->State() != JobState::Scan) return;
        if (const auto unit = m_desk.Want(port)) {
            m_told({ScanNews::Kind::Armed, port, *unit, {}, m_desk.Waiting(), {}});
            waiting->Arm(*unit);
            AskForMore();
        } else if (m_ended) {
            m_desk.Drop(port);
            waiting->Retire();
        }
    });
}

void StationScan::Over(const FlashJob& job) {
    m_desk.Drop(job.Port());
    // What was chosen for it now goes to any port that waits.
    for (const auto& each : m_jobs) {
        if (each->State() == JobState::Scan) WantsUnit(*each);
    }
}

// The units armed are finished; the ports that wait for one take no more.
void StationScan::EndOfInput() {
    m_ended = true;
    for (const auto& job : m_jobs) {
        // A port looked for with no unit armed has nothing left to finish.
        const bool idle = job->State() == JobState::Scan ||
                          ((job->State() == JobState::Lost || job->State() == JobState::Held) && !job->ArmedUnit());
        if (idle) {
            m_desk.Drop(job->Port());
            job->Retire();
        }
    }
}

std::string ScanRefusalText(const UnitRefusal& refusal, const std::string& line, const UnitPattern& pattern) {
    switch (refusal.kind) {
        case UnitRefusal::Kind::NoSerial:
            return pattern.Refusal(line).value_or(std::string());
        case UnitRefusal::Kind::Updated:
            return "unit " + Printable(line) + " was updated with this image " + WhereUpdated(refusal.update) +
                   " (--once)";
        case UnitRefusal::Kind::Armed:
            return QuotedSerial(line) + " is already armed on " + refusal.port;
        case UnitRefusal::Kind::Waiting:
            return QuotedSerial(line) + " already waits for a port";
        case UnitRefusal::Kind::Full:
            return QuotedSerial(line) + " finds " + std::to_string(UnitDesk::kMaxWaiting) + " serials waiting";
        case UnitRefusal::Kind::PortOver:
            break;
    }
    return "port " + Printable(refusal.port) + " takes no more units";
}

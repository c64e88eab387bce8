#include "station_scan.h"

#include "text.h"

namespace {

std::vector<std::string> PortsOf(const std::vector<std::unique_ptr<FlashJob>>& jobs) {
    std::vector<std::string> ports;
    for (const auto& job : jobs) ports.push_back(job->Port());
    return ports;
}

}  // namespace

StationScan::StationScan(SessionLoop& loop, const std::vector<std::unique_ptr<FlashJob>>& jobs, Told told,
                         UnitPattern pattern, const UnitsUpdated* once)
    : m_loop(loop),
      m_jobs(jobs),
      m_told(std::move(told)),
      m_pattern(std::move(pattern)),
      m_once(once),
      m_queue(PortsOf(jobs)) {}

StationScan::~StationScan() {
    *m_alive = false;
    m_input.reset();
}

void StationScan::Start() {
    m_input = std::make_unique<StdinLines>([this, alive = m_alive](std::optional<std::string> line) {
        m_loop.Post([this, alive, line = std::move(line)] {
            if (*alive) Take(line);
        });
    });
    AskForMore();
}

void StationScan::AskForMore() {
    if (m_asked || m_ended || !m_input || m_queue.Waiting() >= kMaxWaiting) return;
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
    if (!line->empty()) {
        const ScanNews news = Scan(*line);
        m_told(news);
        if (news.kind == ScanNews::Kind::Armed) Arm(news.port, news.unit);
    }
    AskForMore();
}

ScanNews StationScan::Scan(const std::string& line) {
    ScanNews news;
    news.unit = line;
    if (!m_queue.IsPort(line)) {
        if (const auto refusal = m_pattern.Refusal(line)) {
            news.unit.clear();
            news.reason = *refusal;
            news.waiting = m_queue.Waiting();
            return news;
        }
        if (m_once) {
            if (const auto where = m_once->Where(line)) {
                news.reason = "unit " + Printable(line) + " was updated with this image " + *where + " (--once)";
                news.waiting = m_queue.Waiting();
                return news;
            }
        }
    }
    std::string armedOn;
    for (const auto& job : m_jobs) {
        if (job->ArmedUnit() == line && !job->Over()) armedOn = job->Port();
    }
    const UnitQueue::Scanned scanned = m_queue.Take(line, armedOn);
    news.kind = scanned.kind;
    news.port = scanned.port;
    news.reason = scanned.reason;
    if (news.kind == ScanNews::Kind::Chosen || news.kind == ScanNews::Kind::Refused) news.unit.clear();
    news.waiting = m_queue.Waiting();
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
        if (const auto unit = m_queue.Want(port)) {
            m_told({ScanNews::Kind::Armed, port, *unit, {}, m_queue.Waiting()});
            waiting->Arm(*unit);
            AskForMore();
        } else if (m_ended) {
            m_queue.Drop(port);
            waiting->Retire();
        }
    });
}

void StationScan::Over(const FlashJob& job) {
    m_queue.Drop(job.Port());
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
        const bool idle = job->State() == JobState::Scan || (job->State() == JobState::Lost && !job->ArmedUnit());
        if (idle) {
            m_queue.Drop(job->Port());
            job->Retire();
        }
    }
}

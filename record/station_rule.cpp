#include "station_rule.h"

#include "release_rule.h"

namespace {

// How often the verdict is looked at again, so that a rule kept offline
// shuts the gate once too old even while a reading hangs.
constexpr int kJudgeMs = 30000;

}  // namespace

StationRule::StationRule(SessionLoop& loop, RuleSettings settings, Changed changed, WallClock wall)
    : m_loop(loop),
      m_settings(std::move(settings)),
      m_changed(std::move(changed)),
      m_wall(std::move(wall)),
      m_gate(m_settings.policy,
             m_settings.log.empty() ? std::nullopt : ReadKeptRule(m_settings.log, m_settings.sha256)),
      m_alive(std::make_shared<StationRule*>(this)) {
    m_verdict = m_gate.Verdict(m_wall());
    m_age = m_loop.CreateTimer(m_settings.timerId, [this] { Judge(); });
    m_age->Start(kJudgeMs);
    ReleaseWatch::Read read = m_settings.read;
    if (!read) {
        read = [database = m_settings.database, sha256 = m_settings.sha256] {
            return ReadImageStage(database, sha256);
        };
    }
    std::weak_ptr<StationRule*> alive = m_alive;
    m_watch = std::make_unique<ReleaseWatch>(
        std::move(read),
        [this, alive, log = m_settings.log, sha256 = m_settings.sha256, wall = m_wall](const StageReading& reading) {
            const auto when = wall();
            // Kept before it is told, off the loop: the next run starts from it.
            if (reading.stage && !log.empty()) KeepRule(log, sha256, ReleaseRule{*reading.stage, when});
            m_loop.Post([alive, reading, when] {
                if (const auto rule = alive.lock()) (*rule)->Heard(reading, when);
            });
        });
}

// The watch goes first: nothing more is posted, and what was is dropped.
StationRule::~StationRule() {
    m_watch.reset();
    m_alive.reset();
}

void StationRule::Heard(const StageReading& reading, std::chrono::system_clock::time_point when) {
    if (reading.stage) {
        m_gate.Read(*reading.stage, when);
        m_problem.clear();
    } else {
        m_gate.Unreachable();
        m_problem = reading.problem;
    }
    Judge();
}

void StationRule::Judge() {
    const GateVerdict verdict = m_gate.Verdict(m_wall());
    if (verdict == m_verdict) return;
    m_verdict = verdict;
    if (m_changed) m_changed(m_verdict);
}

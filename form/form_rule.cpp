// The update form under the line's release rule (--approved-only): the
// engine is told whether a new device may start, the window says why not.

#include "text.h"
#include "update_form.h"

void UpdateForm::FollowReleaseRule(const std::string& database, GatePolicy policy) {
    RuleSettings settings;
    settings.database = database;
    settings.sha256 = m_sha256;
    settings.log = m_keeper ? m_keeper->Settings().log : std::string();
    settings.policy = policy;
    settings.timerId = IDT_RULE;
    m_rule = std::make_unique<StationRule>(m_loop, std::move(settings),
                                           [this](const GateVerdict& verdict) { m_engine.SetGate(verdict); });
    m_engine.SetGate(m_rule->Verdict());
}

void UpdateForm::Held(const StationEngine& engine) { m_presenter.Held(FromUtf8(GateReasonRu(engine.Gate()))); }

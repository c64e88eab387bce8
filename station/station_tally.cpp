#include "station_tally.h"

#include "attempt_rule.h"

void StationTally::Ended(UpdateOutcome outcome, int blocksAccepted) {
    if (!IsDeviceAttempt(outcome, blocksAccepted)) return;
    ++m_outcomes[outcome];
    ++m_devices;
    if (m_firstFailure == UpdateOutcome::Pending && outcome != UpdateOutcome::Success &&
        outcome != UpdateOutcome::Interrupted)
        m_firstFailure = outcome;
}

int StationTally::Count(UpdateOutcome outcome) const {
    const auto found = m_outcomes.find(outcome);
    return found == m_outcomes.end() ? 0 : found->second;
}

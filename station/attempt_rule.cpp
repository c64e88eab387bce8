#include "attempt_rule.h"

namespace {

// The outcomes that are an attempt whatever the blocks.
constexpr UpdateOutcome kAlwaysAttempts[] = {UpdateOutcome::Success, UpdateOutcome::DeviceErrors,
                                             UpdateOutcome::TimedOut};

}  // namespace

bool IsDeviceAttempt(UpdateOutcome outcome, int blocksAccepted) {
    for (const UpdateOutcome always : kAlwaysAttempts) {
        if (outcome == always) return true;
    }
    return blocksAccepted > 0;
}

std::string IsDeviceAttemptSql() {
    std::string sql = "(outcome IN (";
    for (const UpdateOutcome always : kAlwaysAttempts) {
        if (always != kAlwaysAttempts[0]) sql += ", ";
        sql += std::string("'") + OutcomeName(always) + "'";
    }
    return sql + ") OR blocks_accepted > 0)";
}

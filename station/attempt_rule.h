#pragma once
// Whether an ended update was a device attempt: one in which a device is
// known to have been there. Success, device errors and the reply time-out
// always are; any other end (an interruption, the port lost) only once the
// device had taken a block. A ready reply alone proves nothing: a noise byte
// makes one too, and a device stopped before its first block keeps its old
// firmware. The station's tally, the windows, the report and the line page
// all count by this rule; the database counts by its SQL twin beside it.

#include <string>

#include "update_outcome.h"

bool IsDeviceAttempt(UpdateOutcome outcome, int blocksAccepted);

// The same rule as a condition on the records' table (its outcome and
// blocks_accepted columns).
std::string IsDeviceAttemptSql();

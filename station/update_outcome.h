#pragma once
// How one device's update ended, as every front end counts and records it.

#include "update_events.h"

enum class UpdateOutcome { Pending, Success, DeviceErrors, TimedOut, NoAnswer, Interrupted, PortFailed, PortGone };

// The name of an outcome in JSON, the log and the summaries.
const char* OutcomeName(UpdateOutcome outcome);

// The outcomes a station's failed device can have, in the order summaries list them.
constexpr UpdateOutcome kDeviceFailures[] = {UpdateOutcome::DeviceErrors, UpdateOutcome::TimedOut,
                                             UpdateOutcome::Interrupted};

// What the controller's end means for the device: a stop is an interruption.
UpdateOutcome OutcomeOf(EndReason reason);

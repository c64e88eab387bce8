#pragma once
// How one device's update ended, as every front end counts and records it.

enum class UpdateOutcome { Pending, Success, DeviceErrors, TimedOut, NoAnswer, Interrupted, PortFailed, PortGone };

// The name of an outcome in JSON, the log and the summaries.
const char* OutcomeName(UpdateOutcome outcome);

// The outcomes a station's failed device can have, in the order summaries list them.
constexpr UpdateOutcome kDeviceFailures[] = {UpdateOutcome::DeviceErrors, UpdateOutcome::TimedOut,
                                             UpdateOutcome::Interrupted};

// Every outcome an ended update can have: what a record may hold.
constexpr UpdateOutcome kEndedOutcomes[] = {
    UpdateOutcome::Success,     UpdateOutcome::DeviceErrors, UpdateOutcome::TimedOut, UpdateOutcome::NoAnswer,
    UpdateOutcome::Interrupted, UpdateOutcome::PortFailed,   UpdateOutcome::PortGone,
};

#pragma once
// A station's devices counted: updated, failed by kind, and the first that
// failed. One tally a port, and one for the whole station.

#include <map>

#include "update_outcome.h"

class StationTally {
public:
    // A device's update has ended. Only a device attempt (IsDeviceAttempt) is
    // a device: a port stopped while it waited counts nothing.
    void Ended(UpdateOutcome outcome, int blocksAccepted);

    int Updated() const { return Count(UpdateOutcome::Success); }
    int Failed() const { return m_devices - Updated(); }
    int Devices() const { return m_devices; }
    int Count(UpdateOutcome outcome) const;
    // The first device that failed on its own (an interruption is the
    // station's doing, not the device's), or Pending.
    UpdateOutcome FirstFailure() const { return m_firstFailure; }
    // Whether `count` devices have been updated (0: no count asked for).
    bool Reached(int count) const { return count > 0 && Updated() >= count; }

private:
    std::map<UpdateOutcome, int> m_outcomes;
    int m_devices = 0;
    UpdateOutcome m_firstFailure = UpdateOutcome::Pending;
};

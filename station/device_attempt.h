#pragma once
// One device's attempt on a port, as every front end counts, shows and
// records it: whether the device answered, the blocks it accepted, the
// resends, the error lines (capped, the last counting what more came), the
// outcome, and its times on the loop's clock and the wall clock.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "error_line_cap.h"
#include "update_events.h"
#include "update_outcome.h"

// What the controller's end means for the device: a stop is an interruption.
UpdateOutcome OutcomeOf(EndReason reason);

class DeviceAttempt {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    // The port begins to wait for device `device` (a station's, from 1; 0 alone).
    void Begin(int device, SteadyTime now, WallTime wallNow);
    void Answer(SteadyTime now) { m_answeredAt = now; }
    void Accept(int accepted) { m_accepted = accepted; }
    void Resend() { ++m_resends; }
    // The line this notice adds to the attempt, or none: a chunk nothing
    // awaited is no device's, the time-out that makes a ready byte line noise
    // is told as the noise, and past the cap a line is only counted.
    std::optional<std::string> Line(const ReplyNotice& notice, bool station);
    // In a station, a ready reply that only silence followed (no block
    // accepted, then the reply time-out) is a stray byte on the line, not a
    // device: told of, but neither counted nor recorded.
    bool EndsInNoise(const ReplyNotice& notice, bool station) const;
    // The outcome; returns the line that counts what the cap left out, if any.
    std::optional<std::string> End(UpdateOutcome outcome, bool station, SteadyTime now, WallTime wallNow);
    // The port's failure, for PortFailed and PortGone.
    void SetPortError(std::string error) { m_portError = std::move(error); }
    // The signal that interrupted it.
    void SetSignal(int signal) { m_signal = signal; }
    // The unit (its serial) the device is, where the operator said so.
    void SetUnit(std::optional<std::string> unit) { m_unit = std::move(unit); }

    int Device() const { return m_device; }
    bool Answered() const { return m_answeredAt.has_value(); }
    int BlocksAccepted() const { return m_accepted; }
    int Resends() const { return m_resends; }
    const std::vector<std::string>& ErrorLines() const { return m_lines; }
    UpdateOutcome Outcome() const { return m_outcome; }
    bool Ended() const { return m_outcome != UpdateOutcome::Pending; }
    bool Noise() const { return m_noise; }
    int Signal() const { return m_signal; }
    const std::string& PortError() const { return m_portError; }
    const std::optional<std::string>& Unit() const { return m_unit; }
    WallTime Started() const { return m_startedWall; }
    WallTime EndedAt() const { return m_endedWall; }
    // From Begin to the end (or to now while it runs).
    double Seconds(SteadyTime now) const;
    // From the ready reply to the end (or to now); 0 before it.
    double TransferSeconds(SteadyTime now) const;
    // What a record keeps of an ended attempt: from the device's first answer
    // to the end, or the whole wait when none answered.
    double RecordedSeconds() const;

private:
    // The line-noise rule itself.
    bool Noise(UpdateOutcome outcome, bool station) const;

    int m_device = 0;
    UpdateOutcome m_outcome = UpdateOutcome::Pending;
    bool m_noise = false;
    int m_accepted = 0;
    int m_resends = 0;
    int m_signal = 0;
    std::string m_portError;
    std::optional<std::string> m_unit;
    ErrorLineCap m_cap;
    std::vector<std::string> m_lines;
    SteadyTime m_startedAt{}, m_endedAt{};
    std::optional<SteadyTime> m_answeredAt;
    WallTime m_startedWall{}, m_endedWall{};
};

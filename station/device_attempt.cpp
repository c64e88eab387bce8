#include "device_attempt.h"

#include "notice_text.h"
#include "text.h"

UpdateOutcome OutcomeOf(EndReason reason) {
    switch (reason) {
        case EndReason::Completed:
            return UpdateOutcome::Success;
        case EndReason::ErrorLimit:
            return UpdateOutcome::DeviceErrors;
        case EndReason::TimedOut:
            return UpdateOutcome::TimedOut;
        case EndReason::Stopped:
            break;
    }
    return UpdateOutcome::Interrupted;
}

void DeviceAttempt::Begin(int device, SteadyTime now, WallTime wallNow) {
    *this = DeviceAttempt();
    m_device = device;
    m_startedAt = now;
    m_startedWall = wallNow;
}

bool DeviceAttempt::Noise(UpdateOutcome outcome, bool station) const {
    return station && outcome == UpdateOutcome::TimedOut && Answered() && m_accepted == 0;
}

bool DeviceAttempt::EndsInNoise(const ReplyNotice& notice, bool station) const {
    return notice.kind == ReplyNotice::Kind::TimedOut && Noise(UpdateOutcome::TimedOut, station);
}

std::optional<std::string> DeviceAttempt::Line(const ReplyNotice& notice, bool station) {
    if (Ended() || notice.kind == ReplyNotice::Kind::Unsolicited || EndsInNoise(notice, station)) return std::nullopt;
    if (!m_cap.Take()) return std::nullopt;
    std::string line = ToUtf8(NoticeText(notice));
    m_lines.push_back(line);
    return line;
}

std::optional<std::string> DeviceAttempt::End(UpdateOutcome outcome, bool station, SteadyTime now, WallTime wallNow) {
    m_outcome = outcome;
    m_endedAt = now;
    m_endedWall = wallNow;
    m_noise = Noise(outcome, station);
    if (m_cap.LeftOut() == 0) return std::nullopt;
    m_lines.push_back(ErrorLineCap::LastLine(m_cap.LeftOut()));
    return m_lines.back();
}

double DeviceAttempt::Seconds(SteadyTime now) const {
    return std::chrono::duration<double>((Ended() ? m_endedAt : now) - m_startedAt).count();
}

double DeviceAttempt::TransferSeconds(SteadyTime now) const {
    if (!m_answeredAt) return 0;
    return std::chrono::duration<double>((Ended() ? m_endedAt : now) - *m_answeredAt).count();
}

double DeviceAttempt::RecordedSeconds() const { return Answered() ? TransferSeconds(m_endedAt) : Seconds(m_endedAt); }

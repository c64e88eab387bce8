#include "flash_job.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "network_port.h"
#include "notice_text.h"
#include "text.h"

namespace {

constexpr std::array kTransitions = {
    std::pair{JobState::Ready, JobState::Waiting},   std::pair{JobState::Ready, JobState::Over},
    std::pair{JobState::Waiting, JobState::Sending}, std::pair{JobState::Waiting, JobState::Ended},
    std::pair{JobState::Waiting, JobState::Lost},    std::pair{JobState::Waiting, JobState::Over},
    std::pair{JobState::Sending, JobState::Ended},   std::pair{JobState::Ended, JobState::Waiting},
    std::pair{JobState::Ended, JobState::Lost},      std::pair{JobState::Ended, JobState::Over},
    std::pair{JobState::Lost, JobState::Waiting},    std::pair{JobState::Lost, JobState::Over},
};

}  // namespace

FlashJob::FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, FlashObserver& observer,
                   UpdateLine* line)
    : m_portName(std::move(port)),
      m_image(image),
      m_observer(observer),
      m_ownPort(line == nullptr),
      m_session(image, loop, line ? *line : m_portLine, *this),
      m_keeper(m_port, loop),
      m_next(loop, 0, [this] {
          BeginNextDevice();
          return true;
      }) {
    m_waitLimit = loop.CreateTimer(0, [this] {
        m_waitLimit->Stop();
        if (m_state == JobState::Waiting) StopWith(UpdateOutcome::NoAnswer);
    });
}

FlashJob::~FlashJob() = default;

void FlashJob::Enter(JobState next) {
    [[maybe_unused]] const bool allowed =
        std::find(kTransitions.begin(), kTransitions.end(), std::pair{m_state, next}) != kTransitions.end();
    assert(allowed);
    m_state = next;
}

void FlashJob::Start(int waitSeconds) {
    m_startedAt = Clock::now();
    m_waitSeconds = waitSeconds;
    m_device = 1;
    // The keeper leaves a port it could not open closed.
    if (m_ownPort && m_keeper.Open(m_portName) != CComPort::kOpened) {
        m_portError = m_port.OpenError();
        Finish(UpdateOutcome::PortFailed);
        return;
    }
    WaitForDevice();
    if (waitSeconds > 0) m_waitLimit->Start(waitSeconds * 1000);
}

void FlashJob::WaitForDevice() {
    Enter(JobState::Waiting);
    m_observer.Waiting(*this);
    m_session.Start();
}

void FlashJob::Interrupt(int signal) {
    if (Over()) return;
    m_signal = signal;
    if (m_state == JobState::Sending || (m_state == JobState::Waiting && !m_station)) {
        StopWith(UpdateOutcome::Interrupted);
        return;
    }
    // A station waiting for its next device has no device to tell of.
    End();
}

void FlashJob::Retire() {
    if (Over()) return;
    m_retired = true;
    if (m_state != JobState::Sending) End();
}

void FlashJob::End() {
    if (Over()) return;
    m_next.Cancel();
    m_keeper.Close();
    // An ended update has nothing to stop (a delivered one is left as it is).
    if (!Done() && m_session.Controller().Running()) m_session.Stop();
    Enter(JobState::Over);
    m_observer.Over(*this);
}

void FlashJob::BeginNextDevice() {
    if (m_state != JobState::Ended) return;
    // The last device's update is closed first (a delivered one waits for that).
    if (m_session.Controller().Running()) m_session.Finish();
    // Line noise was no device: the same one is waited for.
    if (!m_noise) {
        m_lastOutcome = m_outcome;
        ++m_device;
    }
    m_noise = false;
    m_outcome = UpdateOutcome::Pending;
    m_transferAt.reset();
    m_accepted = 0;
    m_resends = 0;
    m_errorLines.Reset();
    m_startedAt = Clock::now();
    // A line that went away under the last device is opened afresh.
    if (m_lineGone) {
        LosePort();
        return;
    }
    WaitForDevice();
}

void FlashJob::LosePort() {
    m_lineGone = false;
    if (m_session.Controller().Running()) m_session.Stop();
    m_portError = "the port is gone: " + m_portName;
    Enter(JobState::Lost);
    m_observer.PortLost(*this);
    if (!Reopens()) {
        End();
        return;
    }
    m_keeper.Lose([this](int result) { PortBack(result); });
}

void FlashJob::PortBack(int result) {
    if (result == CComPort::kOpened && m_state == JobState::Lost) WaitForDevice();
}

bool FlashJob::Reopens() const {
    // A line of its own cannot be opened again; a server's connect would hold
    // the loop, and every other port, for its seconds each time.
    return m_ownPort && !IsNetworkPortName(m_portName);
}

void FlashJob::StopWith(UpdateOutcome outcome) {
    if (Done()) return;
    m_session.Stop();  // sends nothing; the outcome is the one named here
    Finish(outcome);
}

double FlashJob::Seconds() const {
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - m_startedAt).count();
}

double FlashJob::TransferSeconds() const {
    if (!m_transferAt) return 0;
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - *m_transferAt).count();
}

void FlashJob::DeviceReady(int) {
    m_transferAt = Clock::now();
    m_waitLimit->Stop();
    Enter(JobState::Sending);
    m_observer.Started(*this);
}

void FlashJob::BlockAccepted(int accepted, int) {
    m_accepted = accepted;
    m_observer.Progress(*this);
}

void FlashJob::Notice(const ReplyNotice& notice) {
    // A reply that arrives after the outcome is no part of this update; in a
    // station it is drained before the next device.
    if (Done()) {
        m_next.Heard();
        return;
    }
    if (m_station && EndsLineNoise(notice, Answered(), m_accepted)) return;
    if (m_errorLines.Take()) m_observer.BlockError(*this, ToUtf8(NoticeText(notice)));
}

void FlashJob::LineGone() {
    m_lineGone = true;
    // Waiting, requests would go into nothing for ever. A transfer under way
    // ends by the reply time-out, as it always has.
    if (m_state != JobState::Waiting) return;
    if (m_station) {
        LosePort();
        return;
    }
    m_portError = "the port is gone: " + m_portName;
    StopWith(UpdateOutcome::PortGone);
}

void FlashJob::Ended(EndReason reason) {
    // A stop is asked for by StopWith, which names the outcome.
    if (reason != EndReason::Stopped) Finish(OutcomeOf(reason));
}

void FlashJob::Finish(UpdateOutcome outcome) {
    if (Done()) return;
    m_outcome = outcome;
    m_endedAt = Clock::now();
    m_waitLimit->Stop();
    // What was sent leaves before the port closes.
    m_session.FlushLine();
    if (m_ownPort && !m_station) m_port.Close();
    if (m_errorLines.LeftOut() > 0)
        m_observer.BlockError(*this, "... and " + std::to_string(m_errorLines.LeftOut()) + " more error lines");
    const bool answered = Answered();
    if (m_state != JobState::Ready) Enter(JobState::Ended);
    if (m_station && LineNoise(outcome, answered, m_accepted)) {
        m_noise = true;
        m_observer.LineNoise(*this);
    } else {
        m_tally.Ended(outcome, answered);
        m_observer.Finished(*this);
    }
    if (m_station && answered && !m_retired && m_signal == 0) {
        m_next.Schedule();
    } else {
        End();
    }
}

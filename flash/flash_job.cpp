#include "flash_job.h"

#include "network_port.h"
#include "notice_text.h"
#include "text.h"

FlashJob::FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, FlashObserver& observer,
                   UpdateLine* line)
    : m_portName(std::move(port)),
      m_image(image),
      m_observer(observer),
      m_ownPort(line == nullptr),
      m_session(image, loop, line ? *line : m_portLine, *this) {
    m_waitLimit = loop.CreateTimer(0, [this] {
        m_waitLimit->Stop();
        if (m_session.Controller().Phase() == UpdatePhase::Waiting) StopWith(FlashOutcome::NoAnswer);
    });
    // Timer callbacks, not the session's: a new update never starts inside the last one's end.
    m_next = loop.CreateTimer(0, [this] {
        m_next->Stop();
        NextDevice();
    });
    m_reopen = loop.CreateTimer(0, [this] { TryReopen(); });
}

FlashJob::~FlashJob() = default;

void FlashJob::Start(int waitSeconds) {
    m_startedAt = Clock::now();
    m_waitSeconds = waitSeconds;
    m_device = 1;
    if (m_ownPort && m_port.Open(m_portName) != CComPort::kOpened) {
        m_portError = m_port.OpenError();
        m_port.Close();
        Finish(FlashOutcome::PortFailed);
        return;
    }
    WaitForDevice();
    if (waitSeconds > 0) m_waitLimit->Start(waitSeconds * 1000);
}

void FlashJob::WaitForDevice() {
    m_observer.Waiting(*this);
    m_session.Start();
}

void FlashJob::Interrupt(int signal) {
    if (m_over) return;
    m_signal = signal;
    if (!Done() && (!m_station || m_started)) {
        StopWith(FlashOutcome::Interrupted);
        return;
    }
    // A station waiting for its next device has no device to tell of.
    End();
}

void FlashJob::Retire() {
    if (m_over) return;
    m_retired = true;
    if (!m_started || Done()) End();
}

int FlashJob::Count(FlashOutcome outcome) const {
    const auto found = m_outcomes.find(outcome);
    return found == m_outcomes.end() ? 0 : found->second;
}

void FlashJob::End() {
    if (m_over) return;
    m_over = true;
    m_next->Stop();
    m_reopen->Stop();
    // An ended update has nothing to stop (a delivered one is left as it is).
    if (!Done() && m_session.Controller().Running()) m_session.Stop();
    if (m_ownPort) m_port.Close();
    m_observer.Over(*this);
}

void FlashJob::NextDevice() {
    if (m_over) return;
    // The last device's update is closed first (a delivered one waits for that).
    if (m_session.Controller().Running()) m_session.Finish();
    m_lastOutcome = m_outcome;
    m_outcome = FlashOutcome::Pending;
    m_started = false;
    m_accepted = 0;
    m_resends = 0;
    m_errorLines = 0;
    m_errorLinesLeftOut = 0;
    m_startedAt = Clock::now();
    ++m_device;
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
    m_observer.PortLost(*this);
    if (!Reopens()) {
        End();
        return;
    }
    m_port.Close();
    m_reopen->Start(kReopenMs);
}

bool FlashJob::Reopens() const {
    // A line of its own cannot be opened again; a server's connect would hold
    // the loop, and every other port, for its seconds each time.
    return m_ownPort && !IsNetworkPortName(m_portName);
}

void FlashJob::TryReopen() {
    // Only once the name is there again: a failed open can take a while.
    if (!CComPort::Present(m_portName) || m_port.Open(m_portName) != CComPort::kOpened) {
        m_port.Close();
        return;
    }
    m_reopen->Stop();
    WaitForDevice();
}

void FlashJob::StopWith(FlashOutcome outcome) {
    if (Done()) return;
    m_session.Stop();  // sends nothing; the outcome is the one named here
    Finish(outcome);
}

double FlashJob::Seconds() const {
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - m_startedAt).count();
}

double FlashJob::TransferSeconds() const {
    if (!m_started) return 0;
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - m_transferAt).count();
}

void FlashJob::DeviceReady(int) {
    m_started = true;
    m_transferAt = Clock::now();
    m_waitLimit->Stop();
    m_observer.Started(*this);
}

void FlashJob::BlockAccepted(int accepted, int) {
    m_accepted = accepted;
    m_observer.Progress(*this);
}

void FlashJob::Notice(const ReplyNotice& notice) {
    // A reply that arrives after the outcome is no part of this update.
    if (Done()) return;
    // A flood must not become thousands of lines: the rest is counted, and told at the end.
    if (m_errorLines + 1 < kMaxErrorLines) {
        ++m_errorLines;
        m_observer.BlockError(*this, ToUtf8(NoticeText(notice)));
    } else {
        ++m_errorLinesLeftOut;
    }
}

void FlashJob::LineGone() {
    m_lineGone = true;
    // Waiting, requests would go into nothing for ever. A transfer under way
    // ends by the reply time-out, as it always has.
    if (m_session.Controller().Phase() != UpdatePhase::Waiting) return;
    if (m_station) {
        LosePort();
        return;
    }
    m_portError = "the port is gone: " + m_portName;
    StopWith(FlashOutcome::PortGone);
}

void FlashJob::Ended(EndReason reason) {
    switch (reason) {
        case EndReason::ErrorLimit:
            Finish(FlashOutcome::DeviceErrors);
            break;
        case EndReason::TimedOut:
            Finish(FlashOutcome::TimedOut);
            break;
        case EndReason::Completed:
            Finish(FlashOutcome::Success);
            break;
        case EndReason::Stopped:
            break;  // asked for by StopWith, which names the outcome
    }
}

void FlashJob::Finish(FlashOutcome outcome) {
    if (Done()) return;
    m_outcome = outcome;
    m_endedAt = Clock::now();
    m_waitLimit->Stop();
    // What was sent leaves before the port closes.
    m_session.FlushLine();
    if (m_ownPort && !m_station) m_port.Close();
    if (m_errorLinesLeftOut > 0)
        m_observer.BlockError(*this, "... and " + std::to_string(m_errorLinesLeftOut) + " more error lines");
    // Only a device that answered counts as one.
    if (m_started) {
        ++m_outcomes[outcome];
        ++m_devicesEnded;
    }
    m_observer.Finished(*this);
    if (m_station && m_started && !m_retired && m_signal == 0) {
        m_next->Start(0);
    } else {
        End();
    }
}

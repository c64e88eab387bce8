#include "flash_job.h"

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
}

FlashJob::~FlashJob() = default;

void FlashJob::Start(int waitSeconds) {
    m_startedAt = Clock::now();
    m_waitSeconds = waitSeconds;
    if (m_ownPort && m_port.Open(m_portName) != CComPort::kOpened) {
        m_portError = m_port.OpenError();
        m_port.Close();
        Finish(FlashOutcome::PortFailed);
        return;
    }
    m_observer.Waiting(*this);
    m_session.Start();
    if (waitSeconds > 0) m_waitLimit->Start(waitSeconds * 1000);
}

void FlashJob::Interrupt(int signal) {
    if (Done()) return;
    m_signal = signal;
    StopWith(FlashOutcome::Interrupted);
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
    // Waiting, requests would go into nothing for ever. A transfer under way
    // ends by the reply time-out, as it always has.
    if (m_session.Controller().Phase() != UpdatePhase::Waiting) return;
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
    if (m_ownPort) m_port.Close();
    if (m_errorLinesLeftOut > 0)
        m_observer.BlockError(*this, "... and " + std::to_string(m_errorLinesLeftOut) + " more error lines");
    m_observer.Finished(*this);
}

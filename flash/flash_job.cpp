#include "flash_job.h"

#include "text.h"

FlashJob::FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, FlashObserver& observer,
                   UpdateLine* line)
    : m_portName(std::move(port)),
      m_image(image),
      m_loop(loop),
      m_observer(observer),
      m_ownPort(line == nullptr),
      m_session(image, loop, line ? *line : m_portLine, *this) {
    m_waitLimit = loop.CreateTimer(0, [this] {
        m_waitLimit->Stop();
        if (m_session.Controller().Waiting()) StopWith(FlashOutcome::NoAnswer);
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
    m_session.OnStartStop();
    if (waitSeconds > 0) m_waitLimit->Start(waitSeconds * 1000);
}

void FlashJob::Interrupt(int signal) {
    if (Done()) return;
    m_signal = signal;
    // Past the last acceptance the device has everything: that is a success.
    StopWith(m_session.Controller().Finishing() ? FlashOutcome::Success : FlashOutcome::Interrupted);
}

void FlashJob::StopWith(FlashOutcome outcome) {
    if (Done()) return;
    m_stopMeans = outcome;
    if (m_session.Controller().Running()) {
        m_session.OnStartStop();  // the Stop branch sends nothing
    } else {
        Finish(outcome);
    }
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

void FlashJob::BlockAccepted(int accepted) {
    m_accepted = accepted;
    m_observer.Progress(*this);
}

void FlashJob::ErrorListed(std::u16string_view line) {
    // A reply that arrives after the outcome is no part of this update.
    if (!Done()) m_observer.BlockError(*this, ToUtf8(line));
}

void FlashJob::LastBlockAccepted() {
    // The device has it all. The window would now slide its banner for six
    // seconds; a terminal has no need to wait for that. Stopped from the loop,
    // not from inside the controller's own call.
    m_endedAt = Clock::now();
    m_loop.Post([self = std::weak_ptr<FlashJob*>(m_self)] {
        if (const auto job = self.lock()) (*job)->StopWith(FlashOutcome::Success);
    });
}

void FlashJob::LineGone() {
    // Waiting, requests would go into nothing for ever. A transfer under way
    // ends by the reply time-out, as it always has.
    if (!m_session.Controller().Waiting()) return;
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
            Finish(m_stopMeans);
            break;
    }
}

void FlashJob::Finish(FlashOutcome outcome) {
    if (Done()) return;
    m_outcome = outcome;
    if (outcome != FlashOutcome::Success || m_endedAt == Clock::time_point{}) m_endedAt = Clock::now();
    m_waitLimit->Stop();
    // What was sent leaves before the port closes.
    m_session.FlushLine();
    if (m_ownPort) m_port.Close();
    m_observer.Finished(*this);
}

/*
 * Runs one device's update on the thread's event loop, between the port, the controller and an
 * observer. Received bytes are posted to the job as events, event() feeds them to the controller,
 * and the controller answers through the host methods, which write frames, count resends and
 * report progress. An end goes through Finish, where the first outcome wins and the port is
 * closed.
 */
#include "flash_job.h"

#include <QCoreApplication>
#include <QString>

#include "frame_pause.h"

FlashJob::FlashJob(std::string port, const FirmwareImage& image, FlashObserver& observer)
    : m_portName(std::move(port)), m_image(image), m_observer(observer) {
    m_waitLimit.setSingleShot(true);
    connect(&m_waitLimit, &QTimer::timeout, this, [this] {
        if (m_controller.Waiting()) StopWith(FlashOutcome::NoAnswer);
    });
    m_port.SetReceiveSink([this](const std::uint8_t* bytes, std::size_t count) {
        // The event carries its own copy of the bytes, and postEvent takes ownership of it, so the
        // controller is only fed from the job's event loop.
        QCoreApplication::postEvent(this, new ComReceivedEvent(bytes, count));
    });
}

FlashJob::~FlashJob() { m_port.SetReceiveSink(nullptr); }

void FlashJob::Start(int waitSeconds) {
    m_startedAt = Clock::now();
    m_waitSeconds = waitSeconds;
    if (m_port.Open(m_portName) != CComPort::kOpened) {
        m_portError = m_port.OpenError();
        m_port.Close();
        Finish(FlashOutcome::PortFailed);
        return;
    }
    m_observer.Waiting(*this);
    m_controller.OnStartStop();
    if (waitSeconds > 0) m_waitLimit.start(std::chrono::seconds(waitSeconds));
}

void FlashJob::Interrupt() {
    if (Done()) return;
    // Past the last acceptance the device has everything: that is a success.
    StopWith(m_controller.Finishing() ? FlashOutcome::Success : FlashOutcome::Interrupted);
}

void FlashJob::StopWith(FlashOutcome outcome) {
    // Set before the controller is told to stop, because UpdateEnded reads it when the reason is
    // Stopped.
    m_stopMeans = outcome;
    if (m_controller.Running()) {
        m_controller.OnStartStop();  // the Stop branch sends nothing
    } else {
        Finish(outcome);
    }
}

double FlashJob::Seconds() const {
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - m_startedAt).count();
}

double FlashJob::TransferSeconds() const {
    // Without a ready reply m_transferAt was never set, so there is no span to measure.
    if (!m_started) return 0;
    const auto end = Done() ? m_endedAt : Clock::now();
    return std::chrono::duration<double>(end - m_transferAt).count();
}

bool FlashJob::event(QEvent* event) {
    if (event->type() == WM_COM_RECEIVED) {
        const auto* received = static_cast<ComReceivedEvent*>(event);
        if (!Done()) m_controller.OnComReceived(received->Bytes(), received->Count());
        return true;
    }
    return QObject::event(event);
}

void FlashJob::Send(const std::uint8_t* bytes, std::size_t count) {
    if (count == kBlockSize) {
        const int block = m_controller.BlockIndex();
        // A full frame for the same block as the last one is a resend: blocks 0, 1, 1, 2 count
        // one. The initial -1 keeps the first frame of block 0 out.
        if (block == m_lastFrameBlock) ++m_resends;
        m_lastFrameBlock = block;
    }
    m_port.Write(bytes, static_cast<int>(count));
}

void FlashJob::PauseBeforeFrame() { SleepBeforeFrame(); }

void FlashJob::AddErrorLine(std::u16string_view line) { m_observer.BlockError(*this, ToQString(line).toStdString()); }

void FlashJob::SetProgressRange(int, int) {
    // Called once, on the device's ready reply.
    m_started = true;
    m_transferAt = Clock::now();
    m_waitLimit.stop();
    m_observer.Started(*this);
}

void FlashJob::ShowBannerAt(int, int, int, int) {
    // The last block is accepted: the device has it all. The window would now
    // slide its banner for six seconds; a terminal has no need to wait for that.
    if (m_controller.Finishing() && !Done()) {
        m_endedAt = Clock::now();
        // Queued, so the controller's current call returns before StopWith enters it again.
        QMetaObject::invokeMethod(
            this, [this] { StopWith(FlashOutcome::Success); }, Qt::QueuedConnection);
    }
}

void FlashJob::UpdateEnded(EndReason reason) {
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
    // A success keeps the end time ShowBannerAt took at the last acceptance; a failure, or a
    // success with no time yet, ends now.
    if (outcome != FlashOutcome::Success || m_endedAt == Clock::time_point{}) m_endedAt = Clock::now();
    m_waitLimit.stop();
    m_port.Close();
    m_observer.Finished(*this);
}

#include "flash_job.h"

#include "network_port.h"

FlashJob::FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop,
                   std::vector<FlashObserver*> observers, UpdateLine* line)
    : m_portName(std::move(port)),
      m_observers(std::move(observers)),
      m_ownPort(line == nullptr),
      m_engine(image, loop, m_port, line ? *line : m_portLine) {
    m_engine.AddObserver(*this);
    // A line of its own cannot be opened again; a server's connect would hold
    // the loop, and every other port, for its seconds each time.
    m_engine.SetReopens(m_ownPort && !IsNetworkPortName(m_portName));
    m_waitLimit = loop.CreateTimer(0, [this] {
        m_waitLimit->Stop();
        if (m_engine.State() == JobState::Waiting) m_engine.Stop(UpdateOutcome::NoAnswer);
    });
}

FlashJob::~FlashJob() = default;

void FlashJob::Start(int waitSeconds) {
    m_waitSeconds = waitSeconds;
    if (!m_ownPort) {
        m_engine.UseOwnLine(m_portName);
    } else if (const CComPort::OpenResult opened = m_engine.Open(m_portName); !opened.Opened()) {
        m_engine.FailToOpen(opened.reason);
        return;
    }
    m_engine.Start();
    if (waitSeconds > 0 && !Over()) m_waitLimit->Start(waitSeconds * 1000);
}

void FlashJob::Interrupt(int signal) {
    if (Over()) return;
    m_signal = signal;
    m_engine.Stop(UpdateOutcome::Interrupted, signal);
}

void FlashJob::Started(const StationEngine&) {
    m_waitLimit->Stop();
    Tell(&FlashObserver::Started);
}

void FlashJob::AttemptEnded(const StationEngine&, const DeviceAttempt& attempt) {
    m_waitLimit->Stop();
    if (Tally().Devices() != m_devicesSeen) {
        m_devicesSeen = Tally().Devices();
        if (Outcome() == UpdateOutcome::Success) {
            m_failuresInRow = 0;
        } else if (Outcome() != UpdateOutcome::Interrupted) {
            ++m_failuresInRow;
        }
    }
    Tell(&FlashObserver::AttemptEnded, attempt);
}

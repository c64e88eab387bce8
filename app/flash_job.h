#pragma once
// One device's update without a window: its own port, controller and timers
// on the thread's event loop, reporting to an observer. The headless updater
// runs one job per --port, side by side.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <string>

#include "com_port.h"
#include "qt_events.h"
#include "update_controller.h"

enum class FlashOutcome { Pending, Success, DeviceErrors, TimedOut, NoAnswer, Interrupted, PortFailed };

class FlashJob;

class FlashObserver {
public:
    virtual ~FlashObserver() = default;
    virtual void Waiting(const FlashJob&) {}
    virtual void Started(const FlashJob&) {}
    virtual void Progress(const FlashJob&) {}
    virtual void BlockError(const FlashJob&, const std::string& /*line*/) {}
    virtual void Finished(const FlashJob&) {}
};

class FlashJob : public QObject, public UpdateHost {
public:
    using Clock = std::chrono::steady_clock;

    FlashJob(std::string port, const FirmwareImage& image, FlashObserver& observer);
    ~FlashJob() override;

    // Opens the port and presses Start; waitSeconds > 0 gives up on a device
    // that has not answered by then. A port that cannot be opened ends the job at once.
    void Start(int waitSeconds);
    // Ctrl+C: stops the update where it is; nothing more is sent.
    void Interrupt();

    const std::string& Port() const { return m_portName; }
    FlashOutcome Outcome() const { return m_outcome; }
    bool Done() const { return m_outcome != FlashOutcome::Pending; }
    // The port's failure, for PortFailed.
    const std::string& PortError() const { return m_portError; }
    int BlockCount() const { return m_image.iLength; }
    int BlocksAccepted() const { return m_started ? m_controller.BlockIndex() : 0; }
    int Resends() const { return m_resends; }
    int WaitSeconds() const { return m_waitSeconds; }
    // From the ready reply to the end (or to now while running).
    double TransferSeconds() const;
    // From Start to the end (or to now).
    double Seconds() const;

    void Send(const std::uint8_t* bytes, std::size_t count) override;
    void PauseBeforeFrame() override;
    void SetTimer(int id, int periodMs) override { m_timers.SetTimer(id, periodMs); }
    void KillTimer(int id) override { m_timers.KillTimer(id); }
    void SetStartText(std::u16string_view) override {}
    void EnableStart(bool) override {}
    void EnablePortList(bool) override {}
    void ShowErrorList(bool) override {}
    void AddErrorLine(std::u16string_view line) override;
    void ShowProgress(bool) override {}
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int) override {}
    void StepProgress() override { m_observer.Progress(*this); }
    void SetPaneText(std::u16string_view) override {}
    void SetBannerText(std::u16string_view) override {}
    void ShowBannerAt(int x, int y, int width, int height) override;
    void HideBanner() override {}
    void UpdateEnded(EndReason reason) override;

protected:
    bool event(QEvent* event) override;

private:
    void StopWith(FlashOutcome outcome);
    void Finish(FlashOutcome outcome);

    std::string m_portName;
    const FirmwareImage& m_image;
    FlashObserver& m_observer;
    CComPort m_port;
    UpdateController m_controller{m_image, *this};
    WindowTimers m_timers{[this](int id) { m_controller.OnTimer(id); }};
    QTimer m_waitLimit;

    FlashOutcome m_outcome = FlashOutcome::Pending;
    // What a Stop branch that the job itself asks for means.
    FlashOutcome m_stopMeans = FlashOutcome::Interrupted;
    std::string m_portError;
    bool m_started = false;
    int m_lastFrameBlock = -1;
    int m_resends = 0;
    int m_waitSeconds = 0;
    Clock::time_point m_startedAt;
    Clock::time_point m_transferAt;
    Clock::time_point m_endedAt;
};

#pragma once
// One device's update without a window: its own port and update session on
// the program's event loop, reporting to an observer. The headless updater
// runs one job per --port, side by side.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "com_port.h"
#include "port_line.h"
#include "update_session.h"

enum class FlashOutcome { Pending, Success, DeviceErrors, TimedOut, NoAnswer, Interrupted, PortFailed, PortGone };

class FlashJob;

class FlashObserver {
public:
    virtual ~FlashObserver() = default;
    virtual void Waiting(const FlashJob&) {}
    virtual void Started(const FlashJob&) {}
    virtual void Progress(const FlashJob&) {}
    virtual void BlockError(const FlashJob&, const std::string& /*line*/) {}
    virtual void Finished(const FlashJob&) {}
    // Station: the port went away while waiting; it is looked for until it is back.
    virtual void PortLost(const FlashJob&) {}
    // The job takes no more devices: after its one update, or a station's end.
    virtual void Over(const FlashJob&) {}
};

class FlashJob final : private UpdateEvents {
public:
    using Clock = std::chrono::steady_clock;
    // Error lines one update prints and records at most, the last of them
    // counting those left out.
    static constexpr int kMaxErrorLines = 50;
    // How often a station looks for a port that went away.
    static constexpr int kReopenMs = 500;

    // line: where the update goes; null for the named port itself.
    FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, FlashObserver& observer,
             UpdateLine* line = nullptr);
    ~FlashJob() override;

    // Opens the port and presses Start; waitSeconds > 0 gives up on a device
    // that has not answered by then. A port that cannot be opened ends the job at once.
    void Start(int waitSeconds);
    // Ctrl+C, or another signal that ends the program: stops the update where
    // it is; nothing more is sent.
    void Interrupt(int signal);

    // A station: device after device on the port, which stays open between
    // them, until Interrupt or Retire. Before Start; not with a wait limit.
    void SetStation(bool station) { m_station = station; }
    // Station: the device under way is finished, and no other is waited for.
    void Retire();
    bool Over() const { return m_over; }
    // Station: whether a port that went away is looked for until it is back
    // (a serial port); otherwise it takes no more devices.
    bool Reopens() const;
    // Station: the device now waited for or updated, from 1.
    int Device() const { return m_device; }
    // Station: how many devices ended with each outcome so far.
    int Count(FlashOutcome outcome) const;
    int Updated() const { return Count(FlashOutcome::Success); }
    // Station: how the device before this one ended (Pending for the first).
    FlashOutcome LastOutcome() const { return m_lastOutcome; }
    int Failed() const { return m_devicesEnded - Updated(); }

    const std::string& Port() const { return m_portName; }
    FlashOutcome Outcome() const { return m_outcome; }
    bool Done() const { return m_outcome != FlashOutcome::Pending; }
    // The port's failure, for PortFailed.
    const std::string& PortError() const { return m_portError; }
    int BlockCount() const { return m_image.iLength; }
    int BlocksAccepted() const { return m_accepted; }
    int Resends() const { return m_resends; }
    int WaitSeconds() const { return m_waitSeconds; }
    // The signal that interrupted the update.
    int Signal() const { return m_signal; }
    // From the ready reply to the end (or to now while running).
    double TransferSeconds() const;
    // From Start to the end (or to now).
    double Seconds() const;

private:
    void DeviceReady(int blockCount) override;
    void BlockAccepted(int accepted, int blockCount) override;
    void BlockResent(int) override { ++m_resends; }
    void Notice(const ReplyNotice& notice) override;
    void Delivered() override { Finish(FlashOutcome::Success); }
    void Ended(EndReason reason) override;
    void LineGone() override;

    void StopWith(FlashOutcome outcome);
    void Finish(FlashOutcome outcome);
    void NextDevice();
    void WaitForDevice();
    void LosePort();
    void TryReopen();
    void End();

    std::string m_portName;
    const FirmwareImage& m_image;
    FlashObserver& m_observer;
    CComPort m_port;
    PortLine m_portLine{m_port};
    bool m_ownPort;
    UpdateSession m_session;
    std::unique_ptr<SessionTimer> m_waitLimit;
    std::unique_ptr<SessionTimer> m_next;    // station: the next device, once this one has ended
    std::unique_ptr<SessionTimer> m_reopen;  // station: the port, while it is gone

    bool m_station = false;
    bool m_retired = false;
    bool m_over = false;
    bool m_lineGone = false;  // reported by the port since it was opened
    int m_device = 0;
    int m_devicesEnded = 0;
    std::map<FlashOutcome, int> m_outcomes;
    FlashOutcome m_lastOutcome = FlashOutcome::Pending;

    FlashOutcome m_outcome = FlashOutcome::Pending;
    std::string m_portError;
    bool m_started = false;
    int m_accepted = 0;
    int m_resends = 0;
    int m_errorLines = 0;
    long long m_errorLinesLeftOut = 0;
    int m_waitSeconds = 0;
    int m_signal = 0;
    Clock::time_point m_startedAt;
    Clock::time_point m_transferAt;
    Clock::time_point m_endedAt;
};

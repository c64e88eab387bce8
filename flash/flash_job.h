#pragma once
// One device's update without a window: its own port and update session on
// the program's event loop, reporting to an observer. The headless updater
// runs one job per --port, side by side; in a station each job goes on
// device after device.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "com_port.h"
#include "error_line_cap.h"
#include "next_device.h"
#include "port_keeper.h"
#include "port_line.h"
#include "station_tally.h"
#include "update_outcome.h"
#include "update_session.h"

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
    // Station: a ready byte that only silence followed was line noise, not a
    // device; the same device is waited for again.
    virtual void LineNoise(const FlashJob&) {}
    // The job takes no more devices: after its one update, or a station's end.
    virtual void Over(const FlashJob&) {}
};

// Where a job is. Every change goes through FlashJob::Enter, which holds the
// one table of the changes allowed:
//   Ready   -> Waiting (the port is open) | Over (it cannot be opened)
//   Waiting -> Sending (the device answered) | Ended (no answer, a stop, the
//              port gone) | Lost (station: the port gone) | Over (station:
//              stopped with no device to tell of)
//   Sending -> Ended (any outcome)
//   Ended   -> Waiting (station: the next device, or the same one after
//              line noise, once the line is quiet) | Lost (station: the line
//              went away under the last device) | Over
//   Lost    -> Waiting (the port is back) | Over (stopped, or a port that
//              is not looked for)
enum class JobState { Ready, Waiting, Sending, Ended, Lost, Over };

class FlashJob final : private UpdateEvents {
public:
    using Clock = std::chrono::steady_clock;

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

    JobState State() const { return m_state; }
    bool Over() const { return m_state == JobState::Over; }
    // Station: whether a port that went away is looked for until it is back
    // (a serial port); otherwise it takes no more devices.
    bool Reopens() const;
    // Station: the device now waited for or updated, from 1.
    int Device() const { return m_device; }
    // Station: this port's devices so far.
    const StationTally& Tally() const { return m_tally; }
    int Count(UpdateOutcome outcome) const { return m_tally.Count(outcome); }
    int Updated() const { return m_tally.Updated(); }
    int Failed() const { return m_tally.Failed(); }
    // Station: how the device before this one ended (Pending for the first).
    UpdateOutcome LastOutcome() const { return m_lastOutcome; }

    const std::string& Port() const { return m_portName; }
    UpdateOutcome Outcome() const { return m_outcome; }
    bool Done() const { return m_outcome != UpdateOutcome::Pending; }
    // Whether this device answered: only then is it a device a station counts.
    bool Answered() const { return m_transferAt.has_value(); }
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
    void Delivered() override { Finish(UpdateOutcome::Success); }
    void Ended(EndReason reason) override;
    void LineGone() override;

    void Enter(JobState next);
    void StopWith(UpdateOutcome outcome);
    void Finish(UpdateOutcome outcome);
    void BeginNextDevice();
    void WaitForDevice();
    void LosePort();
    void PortBack(int result);
    void End();

    std::string m_portName;
    const FirmwareImage& m_image;
    FlashObserver& m_observer;
    CComPort m_port;
    PortLine m_portLine{m_port};
    const bool m_ownPort;  // the named port, not a line given
    UpdateSession m_session;
    std::unique_ptr<SessionTimer> m_waitLimit;
    PortKeeper m_keeper;
    NextDevice m_next;

    JobState m_state = JobState::Ready;
    bool m_station = false;
    bool m_retired = false;   // station: no device after the one in hand
    bool m_lineGone = false;  // reported by the port since it was opened
    bool m_noise = false;     // station: what ended was line noise, not a device
    int m_signal = 0;
    StationTally m_tally;
    int m_device = 0;
    UpdateOutcome m_lastOutcome = UpdateOutcome::Pending;

    // The device in hand.
    UpdateOutcome m_outcome = UpdateOutcome::Pending;
    std::string m_portError;
    int m_accepted = 0;
    int m_resends = 0;
    ErrorLineCap m_errorLines;
    int m_waitSeconds = 0;
    Clock::time_point m_startedAt;
    std::optional<Clock::time_point> m_transferAt;  // the ready reply
    Clock::time_point m_endedAt;
};

#pragma once
// Device after device on one port, once for every front end: the port kept
// open and found again, the request, the attempt, the next device from a
// quiet line, the tally. brivane-flash's jobs and the windows' form drive it
// and hear its events through observers.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com_port.h"
#include "device_attempt.h"
#include "next_device.h"
#include "port_keeper.h"
#include "release_gate.h"
#include "station_tally.h"
#include "update_session.h"

class StationEngine;

// The engine's events, of a subject: the engine itself, or what runs it on
// a port of its own (brivane-flash's job), so that every front end hears
// each event under one name.
template <typename Subject>
class StationEvents {
public:
    virtual ~StationEvents() = default;
    // A device is waited for: requests go out.
    virtual void Waiting(const Subject&) {}
    // The device answered; blocks follow.
    virtual void Started(const Subject&) {}
    virtual void Progress(const Subject&) {}
    // One line of the attempt, capped (DeviceAttempt::Line).
    virtual void BlockError(const Subject&, const std::string& /*line*/) {}
    // The attempt has ended; Noise() says it was no device.
    virtual void AttemptEnded(const Subject&, const DeviceAttempt&) {}
    // The port went away; it is looked for where the engine reopens ports.
    virtual void PortLost(const Subject&) {}
    // A try at opening the port again: CComPort::Open's result.
    virtual void PortTried(const Subject&, const CComPort::OpenResult& /*result*/) {}
    // No more devices: after the one update, or a station's end.
    virtual void Over(const Subject&) {}
    // Scanning: the port sends nothing until Arm names the next unit.
    virtual void WantsUnit(const Subject&) {}
    // The gate is shut (or shut for another reason): no new device starts
    // until it opens, and then Waiting or WantsUnit follows by itself.
    virtual void Held(const Subject&) {}
};

using StationObserver = StationEvents<StationEngine>;

// Where an engine is. Every change goes through Enter, which holds the one
// table of the changes allowed (a change outside it is refused and the
// engine ends):
//   Ready   -> Waiting (the port is open) | Scan (it waits for a unit's
//              serial first) | Over (it cannot be opened)
//   Scan    -> Waiting (armed with a unit) | Ended (a window's Stop) | Over
//   Waiting -> Sending (the device answered) | Ended (no answer, a stop, the
//              port gone) | Lost (the port gone) | Over (stopped with no
//              device to tell of)
//   Sending -> Ended (any outcome)
//   Ended   -> Waiting (the next device, the same one after line noise, or
//              a window's next Start) | Scan | Lost (the line went away
//              under the last device) | Over
//   Lost    -> Waiting (the port is back) | Over (stopped, or a port that
//              is not looked for)
//   Held    -> Waiting | Scan (the gate opened) | Ended (a window's Stop) |
//              Lost (the line went away meanwhile) | Over
// and Ready, Scan, Waiting (nothing answered yet), Ended and Lost -> Held
// while the gate is shut: no request goes out.
enum class JobState { Ready, Scan, Waiting, Sending, Ended, Lost, Over, Held };

// Whether the table allows the change.
bool AllowedChange(JobState from, JobState to);

// The timers' ids, where the loop wants them (a window's timers).
struct StationTimerIds {
    UpdateTimerIds session;
    int reopen = 0;
    int next = 0;
};

class StationEngine final : private UpdateEvents {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // All given outlive the engine. port: the serial port the keeper opens
    // (line is it, or a line of its own). The loop's clock times the
    // attempts; wall gives their wall times.
    StationEngine(const FirmwareImage& image, SessionLoop& loop, CComPort& port, UpdateLine& line,
                  StationTimerIds ids = {}, WallClock wall = std::chrono::system_clock::now);
    ~StationEngine() override;

    void AddObserver(StationObserver& observer) { m_observers.push_back(&observer); }
    // Every event of the session too, as it comes (a window's animation).
    void SetView(UpdateEvents* view) { m_view = view; }

    // Device after device, until Stop or Retire.
    void SetStation(bool station) { m_station = station; }
    // A window's form: after an outcome or a stop it waits for the next
    // Start with its port open, instead of being over; a waiting update
    // carries on while a lost port is looked for; a delivered update waits
    // for FinishDelivered (the banner) before the next device.
    void SetWindowed(bool windowed) { m_windowed = windowed; }
    // Whether a port that went away is looked for until it is back.
    void SetReopens(bool reopens) { m_reopens = reopens; }
    // Each device is a unit whose serial the operator scans first: the port
    // sends no request until Arm names it.
    void SetScan(bool scan) { m_scan = scan; }
    // The unit the next device is (one update's --unit); its record names it.
    void SetUnit(std::optional<std::string> unit) { m_unit = std::move(unit); }
    // Scanning: the device now waited for is this unit.
    void Arm(std::string unit);
    // Whether a new device may start, and why not. Shut, a port that is
    // waiting stops requesting, the device in hand is finished; opened, the
    // port goes on by itself.
    void SetGate(const GateVerdict& verdict);
    const GateVerdict& Gate() const { return m_gate; }

    // CComPort::Open's result; a port that cannot be opened is left closed.
    CComPort::OpenResult Open(const std::string& name);
    // The line given is no port: nothing to open or look for.
    void UseOwnLine(const std::string& name);
    void Close();
    // Begins waiting for a device. The port failed to open: over at once.
    void Start();
    // Stops the device in hand (a stop, a signal, the wait limit); nothing
    // more is sent. Waiting in a station or a window, there is no device to
    // tell of; otherwise the attempt ends with `outcome` (and the signal
    // that stopped it, if one did).
    void Stop(UpdateOutcome outcome, int signal = 0);
    // The device under way is finished, and no other is waited for.
    void Retire();
    // Windowed: the banner has run its course; the delivered update ends.
    void FinishDelivered();
    // The port failed to open at the start: the attempt ends so.
    void FailToOpen(std::string error);

    JobState State() const { return m_state; }
    bool Over() const { return m_state == JobState::Over; }
    bool Running() const { return m_session.Controller().Running(); }
    bool NextPending() const { return m_next.Pending(); }
    bool Station() const { return m_station; }
    bool Reopens() const { return m_reopens; }
    bool PortOpen() const { return m_portOpen; }
    bool Scan() const { return m_scan; }
    // The unit the device in hand (or waited for) is, if known.
    const std::optional<std::string>& Unit() const { return m_unit; }
    const std::string& Port() const { return m_portName; }
    int BlockCount() const { return m_image.iLength; }
    const DeviceAttempt& Attempt() const { return m_attempt; }
    const StationTally& Tally() const { return m_tally; }
    // How the device before this one ended (Pending for the first).
    UpdateOutcome LastOutcome() const { return m_lastOutcome; }
    // The number the next device gets.
    int NextNumber() const { return m_tally.Devices() + 1; }
    const UpdateController& Controller() const { return m_session.Controller(); }
    SessionLoop& Loop() const { return m_loop; }

private:
    void WaitingTick() override;
    void Waiting(int blockCount) override;
    void DeviceReady(int blockCount) override;
    void BlockAccepted(int accepted, int blockCount) override;
    void BlockResent(int block) override;
    void Notice(const ReplyNotice& notice) override;
    void Delivered() override;
    void Ended(EndReason reason) override;
    void LineGone() override;

    void Enter(JobState next);
    void Begin();
    void WaitForDevice();
    bool StartNext();
    void BeginNextDevice();
    void EndAttempt(UpdateOutcome outcome);
    void AfterAttempt();
    void LosePort();
    void PortBack(const CComPort::OpenResult& result);
    void TakeNoMore();
    void Hold();
    void Release();
    template <typename Call>
    void Tell(Call call) {
        for (StationObserver* observer : m_observers) call(*observer);
    }

    const FirmwareImage& m_image;
    SessionLoop& m_loop;
    CComPort& m_port;
    WallClock m_wall;
    UpdateSession m_session;
    PortKeeper m_keeper;
    NextDevice m_next;
    std::vector<StationObserver*> m_observers;
    UpdateEvents* m_view = nullptr;

    std::string m_portName;
    bool m_ownLine = false;
    bool m_portOpen = false;
    bool m_station = false;
    bool m_windowed = false;
    bool m_reopens = false;
    bool m_scan = false;
    std::optional<std::string> m_unit;
    JobState m_state = JobState::Ready;
    bool m_lineGone = false;                  // reported by the port since it was opened
    bool m_noMore = false;                    // stopped or retired: no device after the one in hand
    std::optional<UpdateOutcome> m_stopWith;  // the outcome a stop under way names
    DeviceAttempt m_attempt;
    StationTally m_tally;
    UpdateOutcome m_lastOutcome = UpdateOutcome::Pending;
    GateVerdict m_gate;
};

#pragma once
// One port of the headless updater: the station's engine on its own port and
// the program's event loop, with what only brivane-flash has: a limit on the
// wait for a device, and the signals that end the program. It runs one
// device, or in a station device after device, side by side with the others.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "com_port.h"
#include "port_line.h"
#include "station_engine.h"

class FlashJob;

// The engine's events, told of the job whose engine they come from.
using FlashObserver = StationEvents<FlashJob>;

class FlashJob final : private StationObserver {
public:
    // line: where the update goes; null for the named port itself. Each
    // observer hears every event, in the order given; all outlive the job.
    FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, std::vector<FlashObserver*> observers,
             UpdateLine* line = nullptr);
    FlashJob(std::string port, const FirmwareImage& image, SessionLoop& loop, FlashObserver& observer,
             UpdateLine* line = nullptr)
        : FlashJob(std::move(port), image, loop, std::vector<FlashObserver*>{&observer}, line) {}
    ~FlashJob() override;

    // Opens the port and presses Start; waitSeconds > 0 gives up on a device
    // that has not answered by then. A port that cannot be opened ends the job at once.
    void Start(int waitSeconds);
    // Ctrl+C, or another signal that ends the program: stops the update where
    // it is; nothing more is sent.
    void Interrupt(int signal);

    // A station: device after device on the port, which stays open between
    // them, until Interrupt or Retire. Before Start; not with a wait limit.
    void SetStation(bool station) { m_engine.SetStation(station); }
    // Station: the device under way is finished, and no other is waited for.
    void Retire() { m_engine.Retire(); }
    // The same, for a reason of the port's own said in its row and the summary.
    void Retire(std::string reason) {
        m_retiredFor = std::move(reason);
        m_engine.Retire();
    }
    const std::string& RetiredFor() const { return m_retiredFor; }
    // Station: devices that failed one after another on the port up to the
    // last one ended (an interruption neither counts nor breaks the run).
    int FailuresInRow() const { return m_failuresInRow; }
    // Station: each device waits for its unit's serial (Arm) before any request.
    void SetScan(bool scan) { m_engine.SetScan(scan); }
    void Arm(std::string unit) { m_engine.Arm(std::move(unit)); }
    // --approved-only: whether a new device may start, and why not.
    void SetGate(const GateVerdict& verdict) { m_engine.SetGate(verdict); }
    const GateVerdict& Gate() const { return m_engine.Gate(); }
    // One update: the unit the device is.
    void SetUnit(std::optional<std::string> unit) { m_engine.SetUnit(std::move(unit)); }
    // The unit of the device waited for, updated now or last, if known.
    const std::optional<std::string>& Unit() const { return Attempt().Unit(); }
    // The unit the port is armed with until its attempt ends.
    const std::optional<std::string>& ArmedUnit() const { return m_engine.Unit(); }

    const StationEngine& Engine() const { return m_engine; }
    JobState State() const { return m_engine.State(); }
    bool Over() const { return m_engine.Over(); }
    // Station: whether a port that went away is looked for until it is back.
    bool Reopens() const { return m_engine.Reopens(); }
    const DeviceAttempt& Attempt() const { return m_engine.Attempt(); }
    // Station: the device now waited for or updated, from 1.
    int Device() const { return Attempt().Device(); }
    const StationTally& Tally() const { return m_engine.Tally(); }
    int Count(UpdateOutcome outcome) const { return Tally().Count(outcome); }
    int Updated() const { return Tally().Updated(); }
    int Failed() const { return Tally().Failed(); }
    // Station: how the device before this one ended (Pending for the first).
    UpdateOutcome LastOutcome() const { return m_engine.LastOutcome(); }

    const std::string& Port() const { return m_portName; }
    UpdateOutcome Outcome() const { return Attempt().Outcome(); }
    bool Done() const { return Attempt().Ended(); }
    // The port's failure, for PortFailed, PortGone and a lost port.
    const std::string& PortError() const { return Attempt().PortError(); }
    int BlockCount() const { return m_engine.BlockCount(); }
    int BlocksAccepted() const { return Attempt().BlocksAccepted(); }
    int Resends() const { return Attempt().Resends(); }
    int WaitSeconds() const { return m_waitSeconds; }
    // The signal that interrupted the update.
    int Signal() const { return m_signal; }
    // From the ready reply to the end (or to now while running).
    double TransferSeconds() const { return Attempt().TransferSeconds(m_engine.Loop().Now()); }
    // From the start of this device's wait to the end (or to now).
    double Seconds() const { return Attempt().Seconds(m_engine.Loop().Now()); }

private:
    void Waiting(const StationEngine&) override { Tell(&FlashObserver::Waiting); }
    void Started(const StationEngine&) override;
    void Progress(const StationEngine&) override { Tell(&FlashObserver::Progress); }
    void BlockError(const StationEngine&, const std::string& line) override { Tell(&FlashObserver::BlockError, line); }
    void AttemptEnded(const StationEngine&, const DeviceAttempt& attempt) override;
    void PortLost(const StationEngine&) override { Tell(&FlashObserver::PortLost); }
    void PortTried(const StationEngine&, const CComPort::OpenResult& result) override {
        Tell(&FlashObserver::PortTried, result);
    }
    void Over(const StationEngine&) override { Tell(&FlashObserver::Over); }
    void WantsUnit(const StationEngine&) override { Tell(&FlashObserver::WantsUnit); }
    void Held(const StationEngine&) override { Tell(&FlashObserver::Held); }
    template <typename... Args>
    void Tell(void (FlashObserver::*event)(const FlashJob&, Args...), std::type_identity_t<Args>... args) {
        for (FlashObserver* observer : m_observers) (observer->*event)(*this, args...);
    }

    std::string m_portName;
    std::vector<FlashObserver*> m_observers;
    CComPort m_port;
    PortLine m_portLine{m_port};
    const bool m_ownPort;  // the named port, not a line given
    StationEngine m_engine;
    std::unique_ptr<SessionTimer> m_waitLimit;
    int m_waitSeconds = 0;
    int m_signal = 0;
    int m_devicesSeen = 0;  // the tally's devices when the last attempt ended
    int m_failuresInRow = 0;
    std::string m_retiredFor;
};

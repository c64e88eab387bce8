#pragma once
// The update form's logic, below both windows: the start-up steps in their
// order, the port list and the port switch, the indicator's state and its
// reason, finding a port again after its adapter was unplugged, and the
// update session on the chosen line. The window supplies the widgets and the
// session's loop; this decides what they show.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com_port.h"
#include "firmware_image.h"
#include "firmware_resource.h"
#include "form_line.h"
#include "form_widgets.h"
#include "image_release.h"
#include "port_discovery.h"
#include "port_line.h"
#include "record_keeper.h"
#include "station_engine.h"
#include "station_rule.h"
#include "unit_entry.h"
#include "update_presenter.h"

// The window's options: the same on every system.
struct CommandLine {
    std::vector<std::string> ports;  // --port NAME, listed first
    bool demo = false;               // --demo: a simulated device inside the program
    bool version = false;            // --version: say what this build is, and end
    bool help = false;               // --help, -h: say how the program is used, and end
    bool station = false;            // --station: device after device without a click
    std::string logFile;             // --log FILE: the records go here instead of the user's log
    std::string database;            // --db CONNECTION (or BRIVANE_DB): records delivered there too
    std::string stationName;         // --station-name NAME: the records' station
    bool scan = false;               // --scan: each unit's serial is scanned into a field first
    std::string unitPattern;         // --unit-pattern REGEX: what a serial looks like
    bool once = false;               // --once: a unit already updated with this image is refused
    bool approvedOnly = false;       // --approved-only: new devices only while the line approves the release
    bool pilot = false;              // --pilot: releases in testing too
    int ruleMaxAgeHours = 8;         // --rule-max-age HOURS: how long a rule read offline holds
    std::string trustedKeys;         // --trusted-keys DIR: the folder of trusted public keys, or the default
    std::string fileName;            // opened as the document: nothing is read from it
    std::string error;
};

// arguments[0] is the program. Bytes throughout, so that a port or file name
// that is not UTF-8 still names what it named.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// What --version prints: the build, the image, and who signed it, judged by line's trusted keys.
std::string WindowVersionText(const CommandLine& line, const std::string& program);

// What the port list offers: `first` (the demo device, --port names), then
// what enumerate finds. False when there is nothing to offer and the machine's
// ports could not be listed.
using PortDiscovery = std::function<bool(std::vector<std::string>&)>;
bool ListPorts(const std::vector<std::string>& first, const PortDiscovery& enumerate, std::vector<std::string>& names);

// What the system knows of each port, for the list's tooltips: a USB
// adapter's identity, found by its name or its usb:SERIAL name.
std::vector<std::string> DescribePorts(const std::vector<std::string>& names, const std::vector<PortIdentity>& known);
// The identities of the machine's ports, as DescribeComPorts gives them.
using PortDescription = std::function<bool(std::vector<PortIdentity>&)>;

// A port that went away is looked for on timer IDT_REOPEN; in station mode
// the next update begins on timer IDT_RESTART, or as soon as the port is open
// again.
class UpdateForm final : private StationObserver {
public:
    // All three outlive the form. The form is large (it holds the image): make it on the heap.
    UpdateForm(CComPort& port, SessionLoop& loop, FormWidgets& widgets);
    ~UpdateForm() override;

    void SetPortDiscovery(PortDiscovery discovery) { m_discover = std::move(discovery); }
    // What the list's tooltips and the records' adapter serials are read from.
    void SetPortDescription(PortDescription describe) { m_describe = std::move(describe); }
    void SetFirmwareResource(const FirmwareResource& resource) { m_resource = &resource; }
    // A port list entry of this name is a line of its own (the demo device
    // where there are no pseudo-terminals), not a port to open.
    void SetOwnLine(std::string name, UpdateLine* line);

    // The start-up sequence; runs again on every new or open command.
    void OnInitialUpdate();
    void OnPortSelChange();
    // The Start/Stop button: Start when idle, otherwise Stop. In station mode
    // a Start goes on device after device until Stop.
    void OnStartStop();
    void SetStation(bool station);
    // The folder of trusted keys the image is judged by at the start-up (empty: the default).
    void SetTrustedKeys(std::string folder) { m_trustedKeys = std::move(folder); }
    // Who signed the image, and whether it was checked, after the start-up.
    const ImageRelease& Release() const { return m_release; }
    bool Station() const { return m_engine.Station(); }
    // Where each update's record goes (none: not recorded); outlives the form.
    void SetRecordKeeper(RecordKeeper* keeper);
    // No log could be opened: each update's end says why in the list.
    void SetRecordProblem(const std::string& reason);
    // The database's state, from the sender's thread: shown in the status
    // bar's tooltip on the form's own.
    void PostDelivery(const SenderState& state);
    // Station mode between two devices: the next update is about to start.
    bool StationBetweenDevices() const { return m_engine.NextPending(); }
    // Start takes the keyboard focus (the serial's field when scanning):
    // once the window is up, and when help closes.
    void FocusStart();
    // --scan: each device is a unit whose serial is scanned into the field
    // first; the port sends nothing until then.
    void SetScan(UnitPattern pattern);
    // --once, after the start-up: which units this image has updated, from
    // the log and the database the records go to.
    Status ReadUnitsUpdated();
    // Enter in the serial's field: the port is armed with the serial, or it
    // waits for the device in hand, or the list says why it is refused.
    void OnUnitEntered(const std::string& text);
    // --approved-only, after the start-up: the image's stage read from the
    // line's database (at the start and every 30 s) decides whether a new
    // device starts; the rule is kept beside the records' log.
    void FollowReleaseRule(const std::string& database, GatePolicy policy);
    // --once: the database's answer for the serial asked.
    void OnUnitAnswered(const UnitAnswer& answer);

    const UpdateController& Controller() const { return m_engine.Controller(); }
    const FirmwareImage& Image() const { return stData; }
    bool PortOpen() const { return m_bPortOpen != 0; }

private:
    void Waiting(const StationEngine& engine) override;
    void AttemptEnded(const StationEngine& engine, const DeviceAttempt& attempt) override;
    void PortLost(const StationEngine& engine) override;
    void PortTried(const StationEngine& engine, const CComPort::OpenResult& result) override;
    void WantsUnit(const StationEngine& engine) override;
    void Held(const StationEngine& engine) override;
    void RecordNotKept(const std::string& reason);
    // A serial judged: armed, waiting, or refused; byLog: the database could not say.
    void TakeUnit(const std::string& text, bool byLog);
    void LoadImage();
    void FillPortList();
    void OpenPort(const std::string& name);
    void ShowPortState(const std::string& reason);

    CComPort& m_port;
    SessionLoop& m_loop;
    FormWidgets& m_widgets;
    PortLine m_portLine{m_port};
    FormLine m_line;
    int m_bPortOpen = 0;
    FirmwareImage stData;
    UpdatePresenter m_presenter{m_widgets, m_loop};
    std::string m_sha256;  // of the image, for the records
    std::string m_trustedKeys;
    ImageRelease m_release;
    StationEngine m_engine{stData, m_loop, m_port, m_line, {kFormTimerIds, IDT_REOPEN, IDT_RESTART}};
    RecordKeeper* m_keeper = nullptr;
    std::string m_recordProblem;  // why there is no keeper
    std::string m_lineName;       // the port chosen last
    std::string m_portReason;     // what the indicator's tooltip says of it
    std::vector<std::string> m_portNames;
    std::unique_ptr<UnitEntry> m_units;   // --scan
    std::unique_ptr<StationRule> m_rule;  // --approved-only

    PortDiscovery m_discover;
    PortDescription m_describe;
    std::vector<PortIdentity> m_known;    // as the port list was filled
    std::set<std::string> m_latencyTold;  // the ports whose adapter's latency was said
    const FirmwareResource* m_resource = &EmbeddedFirmware();
    std::string m_ownLineName;
    UpdateLine* m_ownLine = nullptr;
    // --once with a database; goes first, and what it posted finds the form gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<UnitAsker> m_asker;
};

#include "update_form.h"

#include <charconv>
#include <ctime>

#include "build_info.h"
#include "command_line.h"
#include "connection_text.h"
#include "image_slot.h"
#include "network_port.h"
#include "open_records.h"
#include "port_discovery.h"
#include "record_subject.h"
#include "sha256.h"
#include "text.h"

namespace {

// What the indicator's tooltip says of the port, in the window's language.
constexpr char kPortOpenText[] = "Порт открыт";
constexpr char kPortGoneText[] = "Порт пропал";
constexpr char kNoPortChosenText[] = "Порт не выбран";

std::string OpenFailureText(const CComPort& port, const CComPort::OpenResult& result) {
    if (result.code == CComPort::kCannotConfigure) return "Порт не принимает настройки линии 19200 8N1";
    if (result.code == CComPort::kCannotStartThread) return "Не удалось начать приём с порта";
    switch (result.fault) {
        case OpenFault::NoSuchPort:
            return "Нет такого порта";
        case OpenFault::Busy:
            return "Порт занят другой программой";
        case OpenFault::NoAccess:
            return "Нет доступа к порту: пользователь не в группе dialout";
        default:
            return IsNetworkPortName(port.PortName()) ? "Нет связи с сервером порта" : "Не удалось открыть порт";
    }
}

// What psql takes (a URI, libpq's key=value) would meet only the driver
// manager's "Data source name not found", long after the window opened.
std::optional<std::string> DatabaseRefusal(const CommandLine& line) {
    if (!line.database.empty()) return NotOdbcConnection("--db", line.database);
    const auto environment = DatabaseFromEnvironment();
    if (line.version || !environment || environment->empty()) return std::nullopt;
    return NotOdbcConnection("BRIVANE_DB", *environment);
}

// --approved-only and what goes with it: a station's, with a database to read.
std::optional<std::string> RuleRefusal(CommandLine& line, const std::string& maxAge) {
    if (!maxAge.empty()) {
        const auto [end, failure] = std::from_chars(maxAge.data(), maxAge.data() + maxAge.size(), line.ruleMaxAgeHours);
        if (failure != std::errc() || end != maxAge.data() + maxAge.size() || line.ruleMaxAgeHours < 1 ||
            line.ruleMaxAgeHours > 8760)
            return "--rule-max-age takes a whole number of hours from 1 to 8760";
    }
    if ((line.pilot || !maxAge.empty()) && !line.approvedOnly)
        return std::string(line.pilot ? "--pilot" : "--rule-max-age") + " goes with --approved-only";
    if (line.approvedOnly && !line.station) return "--approved-only goes with --station";
    if (line.approvedOnly && line.database.empty() && DatabaseFromEnvironment().value_or("").empty())
        return "--approved-only reads the line's database: --db CONNECTION, or BRIVANE_DB";
    return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::vector<std::string> files;
    CommandLineParser parser("brivane");
    CLI::App& app = parser.App();
    app.add_option("--port", line.ports)->expected(1)->take_all();
    app.add_flag("--demo", line.demo);
    app.add_flag("--version", line.version);
    app.add_flag("--help,-h", line.help);
    app.add_flag("--station", line.station);
    app.add_flag("--scan", line.scan);
    app.add_option("--unit-pattern", line.unitPattern);
    app.add_flag("--once", line.once);
    std::string maxAge;
    app.add_flag("--approved-only", line.approvedOnly);
    app.add_flag("--pilot", line.pilot);
    app.add_option("--rule-max-age", maxAge);
    app.add_option("--trusted-keys", line.trustedKeys);
    AddRecordOptions(parser, line.logFile, line.database, line.stationName);
    app.add_option("file", files);
    if (const auto fault = parser.Parse(arguments)) {
        line.error = fault->option == "--port" ? "--port needs a port name, such as ttyUSB0, COM3 or /dev/pts/3"
                                               : fault->option + " needs a value";
        return line;
    }
    if (const auto empty = parser.EmptyValue({"--log", "--db", "--station-name", "--unit-pattern", "--trusted-keys"})) {
        line.error = *empty + " needs a value";
        return line;
    }
    if ((!line.unitPattern.empty() || line.once) && !line.scan) {
        line.error = std::string(line.once ? "--once" : "--unit-pattern") + " goes with --scan";
        return line;
    }
    if (const auto pattern = UnitPattern::Make(line.unitPattern); !pattern) {
        line.error = pattern.Reason();
        return line;
    }
    // What a record cannot keep whole is refused before the window opens.
    if (const Status fits = FitsRecord("--station-name", line.stationName); !fits) {
        line.error = fits.Reason();
        return line;
    }
    for (const auto& extra : parser.Extras()) {
        if (extra.rfind("--", 0) == 0) {
            // A mistyped --db=... may hold a password.
            line.error = "unknown option " + MaskOption(extra) +
                         " (options: --port NAME, --demo, --station, --log FILE, --db CONNECTION, "
                         "--station-name NAME, --scan, --unit-pattern REGEX, --once, --approved-only, --pilot, "
                         "--rule-max-age HOURS, --trusted-keys DIR, --version, --help)";
            return line;
        }
        files.push_back(extra);  // "-x" names a file, as it always has
    }
    if (const auto refused = DatabaseRefusal(line) ? DatabaseRefusal(line) : RuleRefusal(line, maxAge)) {
        line.error = *refused;
        return line;
    }
    if (!files.empty()) line.fileName = files.back();
    return line;
}

std::string WindowVersionText(const CommandLine& line, const std::string& program) {
    const auto release =
        CheckImageRelease(FindFirmwareResource(EmbeddedFirmware()).bytes, ReadStationKeys(line.trustedKeys));
    return VersionText(program) + Printable(ReleaseText(release)) + "\n";
}

bool ListPorts(const std::vector<std::string>& first, const PortDiscovery& enumerate, std::vector<std::string>& names) {
    std::vector<std::string> found;
    const bool listed = enumerate(found);
    if (!listed && first.empty()) return false;
    names = first;
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

UpdateForm::UpdateForm(CComPort& port, SessionLoop& loop, FormWidgets& widgets)
    : m_port(port),
      m_loop(loop),
      m_widgets(widgets),
      m_discover([](std::vector<std::string>& names) { return EnumerateComPorts(names); }),
      m_describe([](std::vector<PortIdentity>& ports) { return DescribeComPorts(ports); }) {
    m_engine.SetWindowed(true);
    m_engine.SetReopens(true);
    m_engine.SetView(&m_presenter);
    m_engine.AddObserver(*this);
    m_presenter.Follow(m_engine);
    m_presenter.SetBannerDone([this] { m_engine.FinishDelivered(); });
}

void UpdateForm::SetStation(bool station) {
    m_engine.SetStation(station);
    if (station) m_widgets.UseStationLayout();
}

void UpdateForm::OnStartStop() {
    if (m_engine.State() == JobState::Scan || m_engine.State() == JobState::Held) {
        m_engine.Stop(UpdateOutcome::Interrupted);
        m_presenter.ScanStopped();
    } else if (m_engine.Running()) {
        m_engine.Stop(UpdateOutcome::Interrupted);
        // No device answered: the next Start waits for a serial scanned anew.
        if (m_units && !m_engine.Running()) m_engine.SetUnit(std::nullopt);
    } else if (m_engine.NextPending()) {
        // Between two devices (the port gone, say): the station stops here.
        m_engine.Stop(UpdateOutcome::Interrupted);
        m_presenter.StationStopped();
    } else if (!m_bPortOpen) {
        // Requests into a port that is not open would wait for ever: say why instead.
        m_presenter.PortNotOpen(
            FromUtf8(m_lineName.empty() ? kNoPortChosenText : "Порт " + m_lineName + " не открыт: " + m_portReason));
    } else {
        m_engine.Start();
    }
}

void UpdateForm::Waiting(const StationEngine& engine) {
    const std::time_t now = std::time(nullptr);
    if (const std::tm* local = std::localtime(&now)) {
        m_presenter.SetRunHeading(RunHeading(local->tm_hour, local->tm_min, local->tm_sec, FromUtf8(m_lineName),
                                             engine.Station() ? engine.Attempt().Device() : 0,
                                             FromUtf8(Printable(engine.Unit().value_or(std::string())))));
    }
}

void UpdateForm::FocusStart() {
    if (m_units) {
        m_widgets.FocusUnitField();
    } else {
        m_widgets.FocusStart();
    }
}

void UpdateForm::SetScan(UnitPattern pattern) {
    m_units = std::make_unique<UnitEntry>(std::move(pattern));
    m_engine.SetScan(true);
    m_widgets.ShowUnitField();
    m_widgets.UseStationLayout();
}

Status UpdateForm::ReadUnitsUpdated() {
    if (!m_units) return Done{};
    if (!m_keeper) return Failed("--once: no log to tell which units were updated: " + m_recordProblem);
    const RecordSettings& records = m_keeper->Settings();
    auto read = ::ReadUnitsUpdated(m_sha256, records.log);
    if (!read) return Failed(read.Reason());
    auto once = std::move(*read);
    m_units->SetOnce(std::move(once));
    // Asked serial by serial, off the window's thread: the window never waits on the database.
    if (!records.database.empty()) {
        m_asker = std::make_unique<UnitAsker>(records.database, [this, alive = m_alive](const UnitAnswer& answer) {
            m_loop.Post([this, alive, answer] {
                if (*alive) OnUnitAnswered(answer);
            });
        });
        m_units->SetAsk([this](const std::string& unit) { m_asker->Ask(unit); });
    }
    return Done{};
}

void UpdateForm::OnUnitEntered(const std::string& text) {
    // A blank line (Enter pressed twice) is no scan.
    if (!m_units || text.empty()) return;
    if (!m_units->Asks(text)) TakeUnit(text, false);
}

void UpdateForm::OnUnitAnswered(const UnitAnswer& answer) {
    if (!m_units) return;
    if (const auto unit = m_units->Answered(answer)) TakeUnit(*unit, !answer.problem.empty());
}

void UpdateForm::TakeUnit(const std::string& text, bool byLog) {
    if (const auto refusal = m_units->Take(text, m_engine.Unit(), byLog)) {
        m_presenter.Say(*refusal);
        return;
    }
    if (byLog) m_presenter.Say(UnitByLogLine(text));
    if (m_engine.State() != JobState::Scan) {
        if (m_engine.Running() || m_engine.NextPending() || m_engine.State() == JobState::Lost) {
            m_presenter.Say(UnitWaitsLine(text));
            return;
        }
        OnStartStop();  // idle: the serial starts its unit's update
    }
    // Serials armed in the order scanned.
    if (m_engine.State() == JobState::Scan) m_engine.Arm(*m_units->Next());
}

void UpdateForm::WantsUnit(const StationEngine&) {
    m_presenter.WantsUnit();
    m_widgets.FocusUnitField();
    // Armed from the loop, not from within the engine's own telling of it.
    m_loop.Post([this] {
        if (m_engine.State() != JobState::Scan) return;
        if (const auto unit = m_units->Next()) m_engine.Arm(*unit);
    });
}

void UpdateForm::AttemptEnded(const StationEngine& engine, const DeviceAttempt& attempt) {
    // Line noise was no device.
    if (attempt.Noise()) return;
    // The next scan lands in the field, whatever the last click was.
    if (m_units) m_widgets.FocusUnitField();
    if (!m_keeper) {
        if (!m_recordProblem.empty()) RecordNotKept(m_recordProblem);
        return;
    }
    const CheckedNames names = NamesToRecord(m_release);
    const auto kept =
        m_keeper->Keep(attempt, SubjectOf(engine.Port(), m_known, stData, m_sha256, {names.release, names.signer}));
    if (!kept) {
        RecordNotKept(kept.Reason());
    } else if (m_units && m_units->Once()) {
        m_units->Once()->Add(*kept);
    }
}

// Said in the list, where the update's own lines are; the update goes on.
void UpdateForm::RecordNotKept(const std::string& reason) { m_presenter.RecordNotKept(FromUtf8(reason)); }

void UpdateForm::SetRecordKeeper(RecordKeeper* keeper) { m_keeper = keeper; }

void UpdateForm::SetRecordProblem(const std::string& reason) { m_recordProblem = reason; }

void UpdateForm::PostDelivery(const SenderState& state) {
    m_loop.Post([this, state] { m_widgets.SetStatusTip(DeliveryTip(state.waiting, state.problem)); });
}

// The engine lets go of the line first, so nothing more is posted to the form.
UpdateForm::~UpdateForm() { *m_alive = false; }

void UpdateForm::SetOwnLine(std::string name, UpdateLine* line) {
    m_ownLineName = std::move(name);
    m_ownLine = line;
}

void UpdateForm::OnInitialUpdate() {
    m_widgets.ResizeParentToFit();
    m_presenter.FormStarting();
    LoadImage();

    FillPortList();

    m_widgets.PrepareStatusBar();
    m_widgets.SetCaption(MainWindowCaption(stData));

    m_widgets.HideBanner();
    m_widgets.SetBannerFont();
}

void UpdateForm::LoadImage() {
    const Status loaded = LoadFirmwareImage(stData, *m_resource);
    if (!loaded) {
        m_widgets.ShowMessage(loaded.Reason());
        return;
    }
    const auto slot = FindFirmwareResource(*m_resource).bytes;
    m_sha256 = Sha256Hex(SlotImage(slot));
    // As an image the limits refuse: Start stays off and the list says why.
    m_release = CheckImageRelease(slot, ReadStationKeys(m_trustedKeys));
    if (m_release.verdict == TrustVerdict::Refused) {
        m_presenter.ImageRefused(FromUtf8(ReleaseTextRu(m_release)));
        return;
    }
    m_presenter.ImageAccepted();
}

std::vector<std::string> DescribePorts(const std::vector<std::string>& names, const std::vector<PortIdentity>& known) {
    std::vector<std::string> descriptions;
    for (const auto& name : names) {
        std::string text;
        if (IsNetworkPortName(name)) text = "a port behind a serial device server";
        if (const auto port = FindPort(name, known)) text = port->Description();
        descriptions.push_back(std::move(text));
    }
    return descriptions;
}

void UpdateForm::FillPortList() {
    if (!m_discover(m_portNames)) return;
    m_known.clear();
    m_describe(m_known);
    m_widgets.SetPortEntries(m_portNames, DescribePorts(m_portNames, m_known));
    if (m_portNames.empty()) return;
    m_widgets.SelectPortEntry(0);
    OpenPort(m_portNames.front());
}

// The adapter was unplugged: red, and looked for until it is back.
void UpdateForm::PortLost(const StationEngine&) {
    m_bPortOpen = 0;
    ShowPortState(kPortGoneText);
}

// The port that went away is there again: open, or still not to be had.
void UpdateForm::PortTried(const StationEngine&, const CComPort::OpenResult& result) {
    m_bPortOpen = result.Opened() ? 1 : 0;
    ShowPortState(m_bPortOpen ? kPortOpenText : OpenFailureText(m_port, result));
}

void UpdateForm::OpenPort(const std::string& name) {
    m_lineName = name;
    const auto port = FindPort(name, m_known);
    if (port && port->latencyTimerMs.value_or(0) >= kLatencyWorthTelling && m_latencyTold.insert(name).second)
        m_presenter.AdapterLatency(name, *port->latencyTimerMs, LatencyCostPercent(*port->latencyTimerMs));
    if (m_ownLine && name == m_ownLineName) {
        m_line.Use(m_ownLine);
        m_engine.UseOwnLine(name);
        m_bPortOpen = 1;
        ShowPortState(kPortOpenText);
        return;
    }
    m_line.Use(&m_portLine);
    PortTried(m_engine, m_engine.Open(name));
}

void UpdateForm::OnPortSelChange() {
    m_engine.Close();
    const int index = m_widgets.SelectedPortEntry();
    if (index >= 0 && static_cast<std::size_t>(index) < m_portNames.size()) {
        OpenPort(m_portNames[static_cast<std::size_t>(index)]);
    } else {
        m_line.Use(nullptr);
        m_lineName.clear();
        m_bPortOpen = 0;
        ShowPortState(kNoPortChosenText);
    }
    m_widgets.FocusForm();
}

void UpdateForm::ShowPortState(const std::string& reason) {
    m_portReason = reason;
    m_widgets.ShowPortState(m_bPortOpen != 0, reason);
}

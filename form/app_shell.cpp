#include "app_shell.h"

#include <algorithm>

#include "build_info.h"
#include "console.h"
#include "demo_device.h"
#include "open_records.h"
#include "port_discovery.h"

WindowPoint HelpWindowPosition(WindowPoint placed, int mainWindowWidth, int dpi) {
    return {placed.x + mainWindowWidth, placed.y - (42 * dpi + 48) / 96};
}

bool CBrivaneDoc::OnNewDocument() {
    m_pathName.clear();
    return true;
}

std::string CBrivaneDoc::Title() const {
    if (m_pathName.empty()) return "Untitled";
    const auto slash = m_pathName.find_last_of("\\/");
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

AppShell::AppShell(ShellToolkit& toolkit, ProfileStore& profile)
    : m_toolkit(toolkit),
      m_profile(profile),
      m_enumerate([](std::vector<std::string>& names) { return EnumerateComPorts(names); }) {}

AppShell::~AppShell() {
    if (m_profileLoaded) m_profile.SaveRecentFiles(m_recentFiles);
}

int AppShell::ExitInstance(int code) {
    // The sender gets at most 2 s to deliver what is left.
    if (m_keeper) EndIfSenderAbandoned(m_keeper->Close(), code);
    return code;
}

void AppShell::OpenRecords(const CommandLine& line, UpdateForm& form) {
    auto opened =
        ::OpenRecords({line.logFile, line.database, line.stationName}, "brivane " + BuildVersion(),
                      UnnamedRecords::UserLog, [&form](const SenderState& state) { form.PostDelivery(state); });
    if (!opened) {
        form.SetRecordProblem(opened.Reason());
        return;
    }
    m_keeper = std::move(*opened);
    form.SetRecordKeeper(m_keeper.get());
}

bool AppShell::InitInstance(const std::vector<std::string>& arguments) {
    m_toolkit.InitCommonControls();
    // OLE has nothing to set up here: no window holds an OLE control.
    const CommandLine line = ParseCommandLine(arguments);
    if (!line.error.empty()) {
        m_toolkit.Refuse(line.error);
        return false;
    }
    m_recentFiles = m_profile.LoadRecentFiles();
    if (m_recentFiles.size() > kRecentFiles) m_recentFiles.resize(kRecentFiles);
    m_profileLoaded = true;

    m_extraPorts = line.ports;
    if (line.demo && !m_demoLine && !StartDemoDevice()) return false;
    if (m_demoLine) m_extraPorts.insert(m_extraPorts.begin(), kDemoPort);

    if (!m_toolkit.CreateWindows({[this] { OnFileNew(); }, [this] { OnFileOpen(); }, [this] { OnFileSave(); },
                                  [this] { OnAppAbout(); }, [this] { return CanClose(); }})) {
        m_toolkit.Refuse("Failed to create empty document.");
        return false;
    }
    UpdateForm& form = m_toolkit.Form();
    form.SetPortDiscovery(
        [this](std::vector<std::string>& names) { return ListPorts(m_extraPorts, m_enumerate, names); });
    if (m_demoLine) form.SetOwnLine(kDemoPort, m_demoLine);
    form.SetStation(line.station);
    form.SetTrustedKeys(line.trustedKeys);
    OpenRecords(line, form);
    if (line.scan) {
        auto pattern = UnitPattern::Make(line.unitPattern);  // checked with the command line
        if (pattern) form.SetScan(std::move(*pattern));
    }

    if (!line.fileName.empty()) {
        if (!m_toolkit.FileExists(line.fileName)) {
            m_toolkit.Refuse("cannot open " + line.fileName + ": no such file");
            return false;
        }
        m_doc.SetPathName(line.fileName);
        AddToRecentFileList(line.fileName);
    } else {
        m_doc.OnNewDocument();
    }
    form.OnInitialUpdate();
    if (line.approvedOnly) {
        form.FollowReleaseRule(line.database.empty() ? DatabaseFromEnvironment().value_or("") : line.database,
                               GatePolicy{line.pilot, std::chrono::hours(line.ruleMaxAgeHours)});
    }
    if (line.once) {
        if (const Status read = form.ReadUnitsUpdated(); !read) {
            m_toolkit.Refuse(read.Reason());
            ExitInstance(1);
            return false;
        }
    }
    m_toolkit.ShowMainWindow();
    form.FocusStart();
    return true;
}

bool AppShell::StartDemoDevice() {
    m_demoDevice = std::make_unique<DemoDevice>();
    if (const Status started = m_demoDevice->Start(); !started) {
        m_toolkit.Refuse("cannot start the demo device: " + started.Reason());
        return false;
    }
    // A pseudo-terminal is a port like any other; where there is none, the
    // device's line is listed under a name of its own.
    if (m_demoDevice->Line()) {
        m_demoLine = m_demoDevice->Line();
    } else {
        m_extraPorts.insert(m_extraPorts.begin(), m_demoDevice->Port());
    }
    return true;
}

void AppShell::AddToRecentFileList(const std::string& path) {
    const std::string full = m_toolkit.FullPath(path);
    std::erase(m_recentFiles, full);
    m_recentFiles.insert(m_recentFiles.begin(), full);
    if (m_recentFiles.size() > kRecentFiles) m_recentFiles.resize(kRecentFiles);
}

void AppShell::OnFileNew() {
    if (UpdateRunning()) return;
    // The document is never modified, so nothing asks to save.
    if (!m_doc.OnNewDocument()) return;
    m_toolkit.Form().OnInitialUpdate();
}

void AppShell::OnFileOpen() {
    if (UpdateRunning()) return;
    const std::string path = m_toolkit.ChooseFile("", false);
    if (path.empty()) return;
    m_doc.SetPathName(path);  // nothing is read from it
    AddToRecentFileList(path);
    m_toolkit.Form().OnInitialUpdate();
}

bool AppShell::CanClose() {
    if (m_toolkit.Form().Controller().Phase() != UpdatePhase::Transferring) return true;
    return m_toolkit.AskYesNo(kCloseMidUpdateQuestion);
}

void AppShell::OnFileSave() {
    std::string path = m_doc.PathName();
    if (path.empty()) path = m_toolkit.ChooseFile(m_doc.Title(), true);
    if (path.empty()) return;
    if (!m_toolkit.WriteEmptyFile(path)) return;  // the document writes nothing
    m_doc.SetPathName(path);
    AddToRecentFileList(path);
}

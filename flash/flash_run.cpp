#include "flash_run.h"

#include <algorithm>
#include <chrono>

#include "build_info.h"
#include "connection_text.h"
#include "firmware_resource.h"
#include "image_file.h"
#include "image_slot.h"
#include "open_records.h"
#include "page_assets.h"
#include "port_listing.h"
#include "record_place.h"
#include "record_subject.h"
#include "sha256.h"
#include "text.h"

namespace {

template <typename Jobs>
bool AllOver(const Jobs& jobs) {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->Over(); });
}

}  // namespace

FlashRun::FlashRun(FlashOptions options)
    : m_options(std::move(options)), m_stationName(RecordStation(m_options.stationName)) {}

// The jobs let go of their lines before the demo device goes.
FlashRun::~FlashRun() {
    // The sender tells the loop of its state: it goes first.
    if (m_keeper) m_keeper->Close(std::chrono::milliseconds(0));
    m_unitAsker.reset();
    m_scan.reset();
    m_jobs.clear();
}

int FlashRun::Run() {
    const bool listed = DescribeComPorts(m_known);
    if (m_options.listPorts) {
        if (!listed) return Refuse("cannot list the serial ports");
        WriteText(stdout, PortList(m_known, m_options.style == ReportStyle::Json));
        return Code(Exit::Success);
    }
    if (m_options.deliver) return Deliver();
    if (const Status loaded = LoadImage(); !loaded) return Refuse(loaded.Reason());

    // From here on the program's signals arrive through the event loop, on
    // this thread; held before any thread starts (the database's sender is
    // the first) so that none of them takes one. Until now they ended the
    // program as usual.
    std::vector<int> signals = StopSignals();
    if (ResizeSignal() != 0) signals.push_back(ResizeSignal());
    HoldSignals(signals);
    m_loop.WatchSignals(signals, [this](int signal) {
        if (signal != ResizeSignal()) {
            Interrupt(signal);
        } else if (m_report) {
            m_report->SetWidth(TerminalWidth());
        }
    });
    if (const Status opened = OpenLog(); !opened) return Refuse(opened.Reason());
    if (const Status read = ReadUnitsUpdated(); !read) return EndAtStart(read.Reason());
    if (const Status chosen = ChoosePorts(); !chosen) return RefuseWithRecordsOpen(chosen.Reason());
    if (const Status serving = ServePage(); !serving) return RefuseWithRecordsOpen(serving.Reason());

    StartReport();
    TellAdapterLatency();
    WatchRule();
    StartJobs();
    if (!AllOver(m_jobs)) m_loop.Run();
    m_rule.reset();
    // The terminal echoes again before the summary, and whatever the exit.
    if (m_scan) m_scan->Stop();
    StopAsking();

    // The sender gets at most 2 s to deliver what is left; what it could not
    // waits in the log for the next run.
    if (m_keeper && !m_keeper->Close()) m_abandoned = true;
    // Its last state, told here: the loop that was told of the others has ended.
    if (m_keeper && m_keeper->Delivery()) DeliveryChanged(*m_keeper->Delivery());
    std::vector<const FlashJob*> order;
    for (const auto& job : m_jobs) order.push_back(job.get());
    m_report->SetRecords({m_options.logFile, m_recordsKept, m_recordsLost});
    m_report->Summary(order);
    if (m_pageServer) m_pageServer->Stop();
    TellRecordsWaiting();
    m_outputHeld = !m_output->Close(std::chrono::seconds(1));
    return ExitCodeAfter();
}

// Printed off the loop's thread, so that a stdout nobody reads holds no port.
void FlashRun::StartReport() {
    m_output = std::make_unique<OutputQueue>("brivane-flash", kOutputBound);
    m_report = FlashReport::Make(m_options.style, stdout);
    m_report->SetTerminal([this](const std::string& text) { return m_output->Put(stdout, text); },
                          TerminalTakesEscapes());
    m_report->SetWidth(TerminalWidth());
    m_report->SetStation(m_options.station, m_options.count);
    m_report->Image(ToUtf8(DeviceTitle(*m_image)), m_image->iLength,
                    m_options.imageFile.empty() ? std::string("built in") : m_options.imageFile);
    if (m_pageServer) m_report->Page(m_pageServer->Url());
}

void FlashRun::TellAdapterLatency() {
    for (const auto& name : m_options.ports) {
        const auto port = FindPort(name, m_known);
        const std::string notice = port ? LatencyNotice(*port) : std::string();
        if (!notice.empty()) m_report->Aside([&] { m_output->Put(stderr, notice); });
    }
}

// The database's sender may be in a driver call: it gets its grace, and the
// program ends as after a run, never with a call cut off by the exit.
int FlashRun::RefuseWithRecordsOpen(const std::string& text) {
    StopAsking();
    if (m_keeper && !m_keeper->Close()) m_abandoned = true;
    return Refuse(text);
}

int FlashRun::Refuse(const std::string& text) {
    WriteText(stderr, "brivane-flash: " + Printable(text) + "\n");
    return Code(Exit::Usage);
}

Status FlashRun::LoadImage() {
    m_image = std::make_unique<FirmwareImage>();
    if (!m_options.imageFile.empty()) {
        const auto loaded = ReadImageFile(m_options.imageFile, *m_image);
        if (!loaded) return Failed(loaded.Reason());
        m_sha256 = loaded->sha256;
    } else if (const Status loaded = LoadFirmwareImage(*m_image, EmbeddedFirmware()); !loaded) {
        return Failed("the built-in image: " + loaded.Reason());
    } else {
        m_sha256 = Sha256Hex(SlotImage(FindFirmwareResource(EmbeddedFirmware()).bytes));
    }
    // Trust is the station's own folder's, checked before any port opens.
    const TrustedKeys keys = ReadStationKeys(m_options.trustedKeys);
    m_release = m_options.imageFile.empty() ? CheckImageRelease(FindFirmwareResource(EmbeddedFirmware()).bytes, keys)
                                            : CheckImageFileRelease(keys);
    if (m_release.verdict == TrustVerdict::Refused) return Failed(m_release.reason + "; nothing was sent");
    // A production line pins the image it signed off.
    if (!m_options.expectedSha256.empty() && m_sha256 != m_options.expectedSha256) {
        return Failed("the image's SHA-256 is " + m_sha256 + ", not " + m_options.expectedSha256 +
                      " as --expect-sha256 asks; nothing was sent");
    }
    return Done{};
}

Status FlashRun::ChoosePorts() {
    if (m_options.demo) {
        m_demo = std::make_unique<DemoDevice>();
        if (const Status started = m_demo->Start(); !started)
            return Failed("cannot start the demo device: " + started.Reason());
        if (!m_demo->Port().empty()) m_options.ports.insert(m_options.ports.begin(), m_demo->Port());
    }
    if (m_options.ports.empty() && !(m_demo && m_demo->Line())) {
        // A built-in UART would be waited on for ever, so only an adapter is taken unnamed.
        const auto port = OnlyUsbAdapter(m_known);
        if (!port) return Failed(port.Reason() + "; name the port with --port (see --list-ports)");
        m_options.ports.push_back(*port);
    }
    // A port named twice would be opened by itself the second time, after the
    // first had written its device: refused before anything is sent.
    std::map<std::string, std::string> named;
    for (const auto& port : m_options.ports) {
        const auto [first, added] = named.emplace(CComPort::Key(port), port);
        if (!added)
            return Failed(first->second == port ? "the port " + port + " is named twice"
                                                : port + " and " + first->second + " name the same port");
    }
    return Done{};
}

Status FlashRun::ServePage() {
    if (!m_options.serve) return Done{};
    PageHeader header;
    header.station = m_stationName;
    header.imageTitle = ToUtf8(DeviceTitle(*m_image));
    header.imageSource = m_options.imageFile.empty() ? std::string("built in") : m_options.imageFile;
    header.sha256 = m_sha256;
    header.release = ReleaseTextRu(m_release);
    header.blocks = m_image->iLength;
    header.count = m_options.count;
    header.started = std::chrono::system_clock::now();
    // The tiles in the jobs' order (StartJobs).
    std::vector<std::string> ports;
    if (m_demo && m_demo->Line()) ports.push_back("DEMO");
    ports.insert(ports.end(), m_options.ports.begin(), m_options.ports.end());
    m_pageState = std::make_unique<PageState>(header, ports);
    if (m_options.scan) m_pageState->SetScanWaiting(0);
    m_pageSource = std::make_unique<PageStateSource>(*m_pageState);
    m_pageServer = std::make_unique<PageServer>(*m_pageSource, StationPage(), "/api/state");
    const std::string& host = m_options.serveHost;
    const std::string address =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(m_options.servePort);
    if (const Status started = m_pageServer->Start(host, m_options.servePort); !started)
        return Failed("cannot serve the station page on " + address + ": " + started.Reason());
    m_pageFeed = std::make_unique<PageFeed>(*m_pageState, m_jobs);
    return Done{};
}

void FlashRun::WatchRule() {
    if (!m_options.approvedOnly) return;
    RuleSettings settings;
    settings.database = m_options.database.empty() ? DatabaseFromEnvironment().value_or("") : m_options.database;
    settings.sha256 = m_sha256;
    settings.log = m_options.logFile;
    settings.policy = GatePolicy{m_options.pilot, std::chrono::hours(m_options.ruleMaxAgeHours)};
    m_rule = std::make_unique<StationRule>(m_loop, settings, [this](const GateVerdict& verdict) {
        for (auto& job : m_jobs) job->SetGate(verdict);
    });
}

void FlashRun::StartJobs() {
    // Each job's events reach the terminal's report, the page and then this
    // run (records, counts), in that order.
    std::vector<FlashObserver*> observers{m_report.get()};
    if (m_pageFeed) observers.push_back(m_pageFeed.get());
    observers.push_back(this);
    if (m_demo && m_demo->Line())
        m_jobs.push_back(std::make_unique<FlashJob>("DEMO", *m_image, m_loop, observers, m_demo->Line()));
    for (const auto& port : m_options.ports)
        m_jobs.push_back(std::make_unique<FlashJob>(port, *m_image, m_loop, observers));
    if (m_options.scan) {
        const auto pattern = UnitPattern::Make(m_options.unitPattern);  // checked with the options
        // Each line is told where it is read: the terminal, and the page's count of serials waiting.
        const auto told = [this](const ScanNews& news) {
            m_report->Scanned(news);
            if (m_pageState) m_pageState->SetScanWaiting(news.waiting);
        };
        StationScan::Ask ask;
        if (m_unitAsker) ask = [this](const std::string& unit) { m_unitAsker->Ask(unit); };
        m_scan = std::make_unique<StationScan>(m_loop, m_jobs, told, pattern ? *pattern : UnitPattern(),
                                               m_unitsUpdated.get(), ask);
    }
    for (auto& job : m_jobs) {
        job->SetStation(m_options.station);
        job->SetScan(m_options.scan);
        job->SetUnit(m_options.unit);
        if (m_rule) job->SetGate(m_rule->Verdict());
        job->Start(m_options.waitSeconds);
    }
    if (m_scan) {
        // The typing is drawn in the table's input row, where no redraw erases it.
        StationScan::Typing typing;
        if (m_report->DrawsTyping()) typing = [this](const std::string& typed) { m_report->Typing(typed); };
        m_scan->Start(std::move(typing));
        m_report->InputRow(m_scan->EchoesTyping());
    }
}

void FlashRun::Interrupt(int signal) {
    if (m_stoppedBy == 0) m_stoppedBy = signal;
    for (auto& job : m_jobs) job->Interrupt(signal);
}

void FlashRun::AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) {
    if (attempt.Noise()) return;
    Record(job);
    if (!m_options.station) return;
    m_stationTally.Ended(job.Outcome(), job.Attempt().BlocksAccepted());
    // A fixture that fails every device would only make more units to rework.
    const int most = m_options.maxFailuresInRow;
    if (most > 0 && job.FailuresInRow() >= most) {
        for (auto& each : m_jobs) {
            if (each.get() == &job)
                each->Retire(std::to_string(most) + (most == 1 ? " failure" : " failures") + " in a row");
        }
    }
    if (job.Outcome() == UpdateOutcome::Success && m_stationTally.Reached(m_options.count)) {
        for (auto& each : m_jobs) each->Retire();
    }
}

void FlashRun::Over(const FlashJob& job) {
    if (m_scan) m_scan->Over(job);
    if (AllOver(m_jobs)) m_loop.Quit();
}

void FlashRun::WantsUnit(const FlashJob& job) {
    if (m_scan) m_scan->WantsUnit(job);
}

int FlashRun::ExitCodeAfter() const {
    if (m_options.station && m_recordsLost > 0) return Code(Exit::RecordLost);
    if (m_options.station) {
        // A port that could not be opened at the start is a failure of its own kind.
        for (const auto& job : m_jobs) {
            if (job->Outcome() == UpdateOutcome::PortFailed) return ExitCode(*job);
        }
        if (m_stationTally.FirstFailure() != UpdateOutcome::Pending) return ExitCode(m_stationTally.FirstFailure(), 0);
        if (m_stoppedBy != 0) return SignalCode(m_stoppedBy);
        // Neither the count, the end of the serials nor a signal: every port went away for good.
        if (!m_stationTally.Reached(m_options.count) && !(m_scan && m_scan->InputEnded())) return Code(Exit::Port);
    } else {
        for (const auto& job : m_jobs) {
            if (job->Outcome() != UpdateOutcome::Success) return ExitCode(*job);
        }
    }
    return Code(m_recordsLost > 0 ? Exit::RecordLost : Exit::Success);
}

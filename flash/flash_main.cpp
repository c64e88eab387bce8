// brivane-flash: the update without a window, for scripts and production lines.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "build_info.h"
#include "console.h"
#include "demo_device.h"
#include "event_loop.h"
#include "firmware_resource.h"
#include "flash_job.h"
#include "flash_report.h"
#include "image_file.h"
#include "image_slot.h"
#include "network_port.h"
#include "port_discovery.h"
#include "sha256.h"
#include "text.h"

namespace {

#ifdef _WIN32
#define BRIVANE_PORT_EXAMPLE "COM3 (COM10 and above too)"
#define BRIVANE_OTHER_STOPS "143  stopped by Ctrl+Break or by closing the console, as Ctrl+C"
#else
#define BRIVANE_PORT_EXAMPLE "ttyUSB0 or any path"
#define BRIVANE_OTHER_STOPS "143  stopped by SIGTERM, 129 by SIGHUP, as Ctrl+C"
#endif

const char kUsage[] =
    R"(usage: brivane-flash [--port NAME]... [--image FILE] [--expect-sha256 HEX] [--wait SECONDS]
                     [--quiet | --json] [--log FILE] [--demo]
       brivane-flash --station [--count N] [--port NAME]... [--image FILE] [--expect-sha256 HEX] ...
       brivane-flash --list-ports [--json]
       brivane-flash --version

Writes the firmware into the device on each port, as the window does: requests
every 100 ms until the device answers (switch it on after starting), then the
blocks, one per acknowledgement. Several --port options update several devices
at once. With no --port, the only USB serial adapter plugged in is used; with
none or several, they are listed and nothing is sent (name one with --port).

  --port NAME      a port such as )" BRIVANE_PORT_EXAMPLE R"(, a USB adapter by its serial number
                   (usb:A50285BI), or a port behind a serial device server (tcp://HOST:PORT,
                   rfc2217://HOST:PORT); repeat for more devices
  --image FILE     send this image file instead of the one built in
  --expect-sha256 HEX
                   refuse (exit 2, before any port is opened) unless the image to be sent, the file
                   or the built-in one, has this SHA-256
  --wait SECONDS   give up on a device that has not answered by then (default: wait until interrupted)
  --quiet          print only the outcome
  --json           print one JSON object per event: waiting, started, block_error, finished, failed
                   (with --station also port_lost and a last summary, and each device's number)
  --log FILE       append one JSON line per device update to FILE (a production record: start
                   and end in UTC, port, adapter serial, image title, blocks and SHA-256,
                   outcome, exit code, resends, errors); FILE is checked before anything is sent
  --version        print the version, the build's commit and the built-in image's title and SHA-256
  --station        update device after device on each port until stopped: when an update ends,
                   the port, still open, waits for the next device to be switched on. A device
                   just updated is not updated twice: it answers only after its next power-up.
                   On a terminal one row a port is redrawn in place; at the end a summary of the
                   shift (updated and failed devices a port, failures by kind)
  --count N        with --station: end once N devices in all have been updated (ports already
                   sending finish their device)
  --demo           add a simulated device (a pseudo-terminal; on Windows inside the program, as DEMO)
  --list-ports     print the ports found, one per line with what the system knows of each
                   (USB ids, maker, product, serial number, stable name), and exit;
                   with --json one JSON object per port

Exit codes:
  0    every update succeeded
  2    bad usage, or an image file that cannot be used
  3    a port cannot be opened, or it went away while waiting for the device
  4    an update ended by device errors (the fourth error, or a write error)
  5    an update ended by the reply time-out (the device fell silent, or the line is gone)
  6    no answer within --wait
  7    every update succeeded, but a record could not be written to the --log file
  130  interrupted (Ctrl+C); nothing more was sent
  )" BRIVANE_OTHER_STOPS R"(
With several ports, the code is that of the first port, in command-line order, that did not succeed.
With --station: 0 when --count was reached with no failure; otherwise the code of the first device
that failed (4 or 5), or, with no failure, that of the signal that stopped the station; 3 when a
port could not be opened at the start, or when every port went away for good (a network port
that closes takes no more devices).
)";

struct Options {
    std::vector<std::string> ports;
    std::string imageFile;
    int waitSeconds = 0;
    ReportStyle style = StdoutIsTerminal() ? ReportStyle::Terminal : ReportStyle::Plain;
    bool listPorts = false;
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string logFile;
    bool station = false;
    int count = 0;               // --count: devices updated before a station ends, or 0
    std::string expectedSha256;  // lower case
};

// A whole number from 1 to most, or false.
bool ParseCount(const std::string& text, int most, int& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && value >= 1 && value <= most;
}

// One clear line and the usage exit code.
int Refuse(const std::string& text) {
    WriteText(stderr, "brivane-flash: " + Printable(text) + "\n");
    return kExitUsage;
}

bool ParseArgs(const std::vector<std::string>& args, Options& options, std::string& error) {
    bool quiet = false, json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The option's value, or false with the error set when it is missing or empty.
        auto value = [&](const char* what, std::string& into) {
            into = i + 1 < args.size() ? args[++i] : "";
            if (into.empty()) error = arg + " needs " + what;
            return !into.empty();
        };
        if (arg == "--port") {
            std::string port;
            if (!value("a port name", port)) return false;
            options.ports.push_back(port);
        } else if (arg == "--image") {
            if (!value("a file name", options.imageFile)) return false;
        } else if (arg == "--wait") {
            std::string text;
            if (!value("a number of seconds", text)) return false;
            if (!ParseCount(text, 86400, options.waitSeconds)) {
                error = "--wait takes a whole number of seconds from 1 to 86400, not '" + text + "'";
                return false;
            }
        } else if (arg == "--station") {
            options.station = true;
        } else if (arg == "--count") {
            std::string text;
            if (!value("a number of devices", text)) return false;
            if (!ParseCount(text, 1000000, options.count)) {
                error = "--count takes a whole number of devices from 1 to 1000000, not '" + text + "'";
                return false;
            }
        } else if (arg == "--expect-sha256") {
            std::string text;
            if (!value("a SHA-256 in hex", text)) return false;
            if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                })) {
                error = "--expect-sha256 takes 64 hex digits, not '" + Printable(text) + "'";
                return false;
            }
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            options.expectedSha256 = text;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--list-ports") {
            options.listPorts = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--log") {
            if (!value("a file name", options.logFile)) return false;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }
    }
    if (quiet && json) {
        error = "--quiet and --json do not go together";
        return false;
    }
    if (options.count > 0 && !options.station) {
        error = "--count goes with --station";
        return false;
    }
    if (options.station && options.waitSeconds > 0) {
        error = "--wait does not go with --station: a station waits for the next device until it is stopped";
        return false;
    }
    // A network name that cannot name a port is bad usage, found before anything is opened.
    for (const auto& port : options.ports) {
        if (!IsNetworkPortName(port)) continue;
        if (const auto address = ParseNetworkPortName(port); !address) {
            error = address.Reason();
            return false;
        }
    }
    if (quiet) options.style = ReportStyle::Quiet;
    if (json) options.style = ReportStyle::Json;
    return true;
}

// The serial number of the USB adapter behind a port, where the system knows it.
std::string AdapterSerial(const std::string& port, const std::vector<PortIdentity>& known) {
    if (port.rfind(kUsbPrefix, 0) == 0) return port.substr(sizeof kUsbPrefix - 1);
    for (const auto& identity : known) {
        if (identity.name == port || "/dev/" + identity.name == port) return identity.serial;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    PrepareOutput();
    Options options;
    std::string error;
    if (!ParseArgs(ProgramArguments(argc, argv), options, error)) return Refuse(error);
    if (options.help) {
        WriteText(stdout, kUsage);
        return kExitSuccess;
    }
    if (options.version) {
        WriteText(stdout, VersionText("brivane-flash"));
        return kExitSuccess;
    }

    std::vector<PortIdentity> found;
    const bool listed = DescribeComPorts(found);
    if (options.listPorts) {
        if (!listed) return Refuse("cannot list the serial ports");
        WriteText(stdout, PortList(found, options.style == ReportStyle::Json));
        return kExitSuccess;
    }

    auto image = std::make_unique<FirmwareImage>();
    std::string sha256;
    if (!options.imageFile.empty()) {
        const auto loaded = ReadImageFile(options.imageFile, *image);
        if (!loaded) return Refuse(loaded.Reason());
        sha256 = loaded->sha256;
    } else if (const Status loaded = LoadFirmwareImage(*image, EmbeddedFirmware()); !loaded) {
        return Refuse("the built-in image: " + loaded.Reason());
    } else {
        sha256 = Sha256Hex(SlotImage(FindFirmwareResource(EmbeddedFirmware()).bytes));
    }
    // A production line pins the image it signed off.
    if (!options.expectedSha256.empty() && sha256 != options.expectedSha256) {
        return Refuse("the image's SHA-256 is " + sha256 + ", not " + options.expectedSha256 +
                      " as --expect-sha256 asks; nothing was sent");
    }
    // The log is checked before anything is sent: a record that cannot be kept stops the run.
    std::optional<LogFile> log;
    if (!options.logFile.empty()) {
        const auto opened = OpenAppendLog(options.logFile);
        if (!opened) return Refuse("cannot write the log " + options.logFile + ": " + opened.Reason());
        log = *opened;
    }

    // From here on the program's signals arrive through the event loop, on
    // this thread; held before any thread starts so that none of them takes
    // one. Until now they ended the program as usual.
    std::vector<int> signals = StopSignals();
    if (ResizeSignal() != 0) signals.push_back(ResizeSignal());
    HoldSignals(signals);

    std::unique_ptr<DemoDevice> demo;
    if (options.demo) {
        demo = std::make_unique<DemoDevice>();
        if (const Status started = demo->Start(); !started)
            return Refuse("cannot start the demo device: " + started.Reason());
        if (!demo->Port().empty()) options.ports.insert(options.ports.begin(), demo->Port());
    }
    if (options.ports.empty() && !(demo && demo->Line())) {
        // A built-in UART would be waited on for ever, so only an adapter is taken unnamed.
        const auto port = OnlyUsbAdapter(found);
        if (!port) return Refuse(port.Reason() + "; name the port with --port (see --list-ports)");
        options.ports.push_back(*port);
    }

    EventLoop loop;
    const std::unique_ptr<FlashReport> printed = FlashReport::Make(options.style, stdout);
    FlashReport& report = *printed;
    report.SetTerminal([](const std::string& text) { return WriteText(stdout, text); }, TerminalTakesEscapes());
    report.SetWidth(TerminalWidth());
    report.SetStation(options.station, options.count);
    std::vector<std::unique_ptr<FlashJob>> jobs;
    // Reports every event, keeps each device's record for the log, counts a
    // station's devices, and ends the loop when the last job is over.
    struct Watcher : FlashObserver {
        FlashReport& report;
        EventLoop& loop;
        std::vector<std::unique_ptr<FlashJob>>& jobs;
        std::optional<LogFile> log;
        std::string logName;
        bool recordLost = false;
        bool station = false;
        int count = 0;
        int firstFailure = 0;  // a station's first failed device's exit code
        UpdateRecord common;
        std::vector<PortIdentity> known;
        std::map<const FlashJob*, UpdateRecord> records;
        Watcher(FlashReport& r, EventLoop& l, std::vector<std::unique_ptr<FlashJob>>& j, std::optional<LogFile> file)
            : report(r), loop(l), jobs(j), log(file) {}
        // Each device's record starts when its port begins to wait for it (or
        // fails to open).
        void Begin(const FlashJob& job) {
            UpdateRecord& record = records[&job];
            record = common;
            record.port = job.Port();
            record.adapterSerial = AdapterSerial(job.Port(), known);
            record.start = std::chrono::system_clock::now();
        }
        void Waiting(const FlashJob& job) override {
            Begin(job);
            report.Waiting(job);
        }
        void Started(const FlashJob& job) override { report.Started(job); }
        void Progress(const FlashJob& job) override { report.Progress(job); }
        void BlockError(const FlashJob& job, const std::string& line) override {
            report.BlockError(job, line);
            records[&job].errors.push_back(line);
        }
        void PortLost(const FlashJob& job) override { report.PortLost(job); }
        void Finished(const FlashJob& job) override {
            report.Finished(job);
            if (log) Record(job);
            if (!station) return;
            if (job.Outcome() == FlashOutcome::Success) {
                if (Totals(jobs).updated == count) {
                    for (auto& each : jobs) each->Retire();
                }
            } else if (firstFailure == 0 && job.Outcome() != FlashOutcome::Interrupted) {
                firstFailure = ExitCode(job);
            }
        }
        void Over(const FlashJob& job) override {
            report.Over(job);
            if (std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->Over(); })) loop.Quit();
        }
        void Record(const FlashJob& job) {
            UpdateRecord& record = records[&job];
            record.end = std::chrono::system_clock::now();
            record.outcome = job.Outcome();
            record.exitCode = job.Outcome() == FlashOutcome::Success ? kExitSuccess : ExitCode(job);
            record.blocksAccepted = job.BlocksAccepted();
            record.resends = job.Resends();
            if (const Status kept = AppendWhole(*log, RecordJson(record)); !kept) {
                // Said where it cannot be missed; the update's own outcome is printed all the same.
                report.Aside([&] {
                    WriteText(stderr, "brivane-flash: the record could not be written to " + Printable(logName) + ": " +
                                          kept.Reason() + "\n");
                });
                recordLost = true;
            }
        }
    } watcher(report, loop, jobs, log);
    watcher.logName = options.logFile;
    watcher.station = options.station;
    watcher.count = options.count;
    watcher.known = found;
    watcher.common.imageTitle = ToUtf8(DeviceTitle(*image));
    watcher.common.blocks = image->iLength;
    watcher.common.sha256 = sha256;

    report.Image(ToUtf8(DeviceTitle(*image)), image->iLength,
                 options.imageFile.empty() ? std::string("built in") : options.imageFile);

    std::vector<const FlashJob*> order;
    if (demo && demo->Line()) {
        jobs.push_back(std::make_unique<FlashJob>("DEMO", *image, loop, watcher, demo->Line()));
        order.push_back(jobs.back().get());
    }
    for (const auto& port : options.ports) {
        jobs.push_back(std::make_unique<FlashJob>(port, *image, loop, watcher));
        order.push_back(jobs.back().get());
    }

    int stoppedBy = 0;
    loop.WatchSignals(signals, [&](int signal) {
        if (signal == ResizeSignal()) {
            report.SetWidth(TerminalWidth());
            return;
        }
        if (stoppedBy == 0) stoppedBy = signal;
        for (auto& job : jobs) job->Interrupt(signal);
    });

    for (auto& job : jobs) {
        watcher.Begin(*job);
        job->SetStation(options.station);
        job->Start(options.waitSeconds);
    }
    if (!std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->Over(); })) loop.Run();

    report.Summary(order);
    if (log) CloseLog(*log);
    if (options.station) {
        // A port that could not be opened at the start is a failure of its own kind.
        for (const FlashJob* job : order) {
            if (job->Outcome() == FlashOutcome::PortFailed) return ExitCode(*job);
        }
        if (watcher.firstFailure != 0) return watcher.firstFailure;
        if (stoppedBy != 0) return 128 + stoppedBy;
        // Neither the count nor a signal: every port went away for good.
        if (options.count == 0 || Totals(jobs).updated < options.count) return 3;
    } else {
        for (const FlashJob* job : order) {
            if (job->Outcome() != FlashOutcome::Success) return ExitCode(*job);
        }
    }
    return watcher.recordLost ? kExitRecordLost : kExitSuccess;
}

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
    R"(usage: brivane-flash [--port NAME]... [--image FILE] [--wait SECONDS] [--quiet | --json] [--log FILE] [--demo]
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
  --wait SECONDS   give up on a device that has not answered by then (default: wait until interrupted)
  --quiet          print only the outcome
  --json           print one JSON object per event: waiting, started, block_error, finished, failed
  --log FILE       append one JSON line per device update to FILE (a production record: start
                   and end in UTC, port, adapter serial, image title, blocks and SHA-256,
                   outcome, exit code, resends, errors); FILE is checked before anything is sent
  --version        print the version, the build's commit and the built-in image's title and SHA-256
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
)";

// Firmware images are under 300 KiB; anything far larger is no image.
constexpr std::size_t kMaxImageFile = 16 * 1024 * 1024;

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
};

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
            int seconds = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (failure != std::errc() || end != text.data() + text.size() || seconds <= 0 || seconds > 86400) {
                error = "--wait takes a whole number of seconds from 1 to 86400, not '" + text + "'";
                return false;
            }
            options.waitSeconds = seconds;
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

// The image file, checked whole before anything is sent, and its SHA-256.
Result<std::string> LoadImageFile(const std::string& path, FirmwareImage& image) {
    using Sha256 = Result<std::string>;
    const std::string shown = Printable(path);
    const auto bytes = ReadRegularFile(path, kMaxImageFile);
    if (!bytes) return Sha256::Failure("cannot read " + shown + ": " + bytes.Reason());
    const std::size_t size = bytes->size();
    if (size > static_cast<std::size_t>(kMaxImageFile))
        return Sha256::Failure(shown + " is too large to be a firmware image (over 16 MiB)");
    image.deviceTitle = u"xxx";
    switch (ParseFirmwareImage(*bytes, image)) {
        case ParseResult::Accepted:
            return Sha256Hex(*bytes);
        case ParseResult::TooShort:
            return Sha256::Failure(shown + " is not a firmware image: " + std::to_string(size) +
                                   " bytes, shorter than its 32-byte header");
        case ParseResult::TooManyBlocks:
            return Sha256::Failure(shown + " holds " + std::to_string(image.iLength) + " blocks; at most " +
                                   std::to_string(kMaxBlocks) + " are allowed");
        case ParseResult::Truncated:
            return Sha256::Failure(shown + " is truncated: its " + std::to_string(image.iLength) + " blocks need " +
                                   std::to_string(ImageSizeFor(static_cast<std::size_t>(image.iLength))) +
                                   " bytes, it has " + std::to_string(size));
    }
    return Sha256::Failure(shown + " cannot be used");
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
        const auto loaded = LoadImageFile(options.imageFile, *image);
        if (!loaded) return Refuse(loaded.Reason());
        sha256 = *loaded;
    } else if (const Status loaded = LoadFirmwareImage(*image, EmbeddedFirmware()); !loaded) {
        return Refuse("the built-in image: " + loaded.Reason());
    } else {
        sha256 = Sha256Hex(FindFirmwareResource(EmbeddedFirmware()).bytes);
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
    std::vector<std::unique_ptr<FlashJob>> jobs;
    auto allDone = [&] { return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->Done(); }); };
    // Reports every event, keeps each job's record for the log, and ends the
    // loop when the last job has its outcome.
    struct Watcher : FlashObserver {
        FlashReport& report;
        EventLoop& loop;
        std::function<bool()> allDone;
        std::optional<LogFile> log;
        std::string logName;
        bool recordLost = false;
        UpdateRecord common;
        std::map<const FlashJob*, UpdateRecord> records;
        Watcher(FlashReport& r, EventLoop& l, std::function<bool()> done, std::optional<LogFile> file)
            : report(r), loop(l), allDone(std::move(done)), log(file) {}
        void Waiting(const FlashJob& job) override { report.Waiting(job); }
        void Started(const FlashJob& job) override { report.Started(job); }
        void Progress(const FlashJob& job) override { report.Progress(job); }
        void BlockError(const FlashJob& job, const std::string& line) override {
            report.BlockError(job, line);
            records[&job].errors.push_back(line);
        }
        void Finished(const FlashJob& job) override {
            report.Finished(job);
            if (log) {
                UpdateRecord& record = records[&job];
                record.end = std::chrono::system_clock::now();
                record.outcome = job.Outcome();
                record.exitCode = job.Outcome() == FlashOutcome::Success ? kExitSuccess : ExitCode(job);
                record.blocksAccepted = job.BlocksAccepted();
                record.resends = job.Resends();
                if (const Status kept = AppendWhole(*log, RecordJson(record)); !kept) {
                    // Said where it cannot be missed; the update's own outcome is printed all the same.
                    WriteText(stderr, "brivane-flash: the record could not be written to " + Printable(logName) + ": " +
                                          kept.Reason() + "\n");
                    recordLost = true;
                }
            }
            if (allDone()) loop.Quit();
        }
    } watcher(report, loop, allDone, log);
    watcher.logName = options.logFile;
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

    loop.WatchSignals(signals, [&](int signal) {
        if (signal == ResizeSignal()) {
            report.SetWidth(TerminalWidth());
            return;
        }
        for (auto& job : jobs) job->Interrupt(signal);
    });

    for (auto& job : jobs) {
        UpdateRecord& record = watcher.records[job.get()];
        record = watcher.common;
        record.port = job->Port();
        record.adapterSerial = AdapterSerial(job->Port(), found);
        record.start = std::chrono::system_clock::now();
        job->Start(options.waitSeconds);
    }
    if (!allDone()) loop.Run();

    report.Summary(order);
    if (log) CloseLog(*log);
    for (const FlashJob* job : order) {
        if (job->Outcome() != FlashOutcome::Success) return ExitCode(*job);
    }
    return watcher.recordLost ? kExitRecordLost : kExitSuccess;
}

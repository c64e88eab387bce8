// Runs the delivered image through what ships (the update session and event
// loop on a real port, and brivane-flash itself) against simulated devices,
// which run as their own processes so that the CPU time measured here is the
// updater's alone, and prints the figures.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com_port.h"
#include "device_process.h"
#include "device_simulator.h"
#include "event_loop.h"
#include "firmware_resource.h"
#include "flash_job.h"
#include "flooded_line.h"
#include "memory_line.h"
#include "port_line.h"
#include "protocol.h"
#include "ser2net.h"
#include "update_session.h"
#include "user_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The port's line, timing every frame write and every pause before one.
class TimedLine : public UpdateLine {
public:
    explicit TimedLine(CComPort& port) : m_line(port) {}
    std::vector<Clock::time_point> frameSent;
    std::vector<Ms> pauses;

    // From the moment the update asked for it.
    void PauseBeforeFrame(Clock::time_point from) override {
        m_line.PauseBeforeFrame(from);
        pauses.push_back(Clock::now() - from);
    }
    void Write(const std::uint8_t* bytes, std::size_t count) override {
        if (count > 1) frameSent.push_back(Clock::now());
        m_line.Write(bytes, count);
    }
    void SetReceiver(Receiver receiver) override { m_line.SetReceiver(std::move(receiver)); }

private:
    PortLine m_line;
};

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measured {
    bool ok = false;
    Ms wall{};
    double cpu = 0;
    std::vector<Ms> beyondPause;
    std::vector<Ms> pauses;
};

struct LastAcceptance : UpdateEvents {
    bool reached = false;
    bool ended = false;
    void Delivered() override { reached = true; }
    void Ended(EndReason) override { ended = true; }
};

// One update through the session and loop that ship, from the Start press to
// the last acceptance (the banner's time left out).
Measured RunUpdate(const FirmwareImage& image, const std::string& port) {
    Measured result;
    CComPort line;
    if (const CComPort::OpenResult opened = line.Open(port); !opened.Opened()) {
        std::cerr << "cannot open " << port << ": " << opened.reason << '\n';
        return result;
    }
    TimedLine timed(line);
    EventLoop loop;
    LastAcceptance events;
    {
        UpdateSession session(image, loop, timed, events);
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        session.Start();
        result.ok =
            loop.RunUntil([&] { return events.reached || events.ended; }, std::chrono::minutes(2)) && events.reached;
        result.wall = Clock::now() - start;
        result.cpu = CpuSeconds() - cpuStart;
    }
    // Between two frames: the reply's round trip plus the pause; keep what is beyond the pause.
    for (std::size_t i = 1; i < timed.frameSent.size() && i < timed.pauses.size(); ++i) {
        result.beyondPause.push_back(Ms(timed.frameSent[i] - timed.frameSent[i - 1]) - timed.pauses[i]);
    }
    result.pauses = timed.pauses;
    return result;
}

// Devices on in-memory lines, every job on one loop as brivane-flash runs
// them; the wall time until the last one has its outcome.
bool RunMemoryJobs(const FirmwareImage& image, int devices, std::chrono::nanoseconds drainPerByte, double& wallMs) {
    std::vector<std::unique_ptr<MemoryLine>> lines;
    for (int i = 0; i < devices; ++i) lines.push_back(std::make_unique<MemoryLine>(DeviceOptions{}, drainPerByte));
    EventLoop loop;
    FlashObserver quiet;
    std::vector<std::unique_ptr<FlashJob>> jobs;
    for (int i = 0; i < devices; ++i) {
        jobs.push_back(std::make_unique<FlashJob>("memory" + std::to_string(i), image, loop, quiet, lines[i].get()));
    }
    const auto start = Clock::now();
    for (auto& job : jobs) job->Start(0);
    const bool done =
        loop.RunUntil([&] { return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->Done(); }); },
                      std::chrono::minutes(3));
    wallMs = Ms(Clock::now() - start).count();
    return done &&
           std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->Outcome() == UpdateOutcome::Success; });
}

// brivane-flash on these ports in a child process: its wall time and CPU time.
bool RunFlash(const std::vector<std::string>& ports, double& wallMs, double& cpuMs) {
    std::vector<std::string> args{BRIVANE_FLASH_PATH, "--quiet"};
    for (const auto& port : ports) {
        args.push_back("--port");
        args.push_back(port);
    }
    const auto start = Clock::now();
    std::fflush(stdout);  // or the child would print what is still buffered here
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(BRIVANE_FLASH_PATH, argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    wallMs = Ms(Clock::now() - start).count();
    cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
            1e3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ChildFigures {
    int exitCode = -1;
    double peakMb = 0;
    int outputLines = 0;
};

// A program in a child process with its output counted; stopped with SIGTERM
// after stopAfter if it has not ended by then.
ChildFigures RunChild(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                      std::chrono::seconds stopAfter) {
    ChildFigures figures;
    char outPath[] = "/tmp/brivane-bench-XXXXXX";
    const int out = ::mkstemp(outPath);
    if (out < 0) return figures;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    const auto end = Clock::now() + stopAfter;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGTERM);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    figures.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (FILE* f = std::fopen(outPath, "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) figures.outputLines += c == '\n';
        std::fclose(f);
    }
    ::close(out);
    ::unlink(outPath);
    return figures;
}

Ms Percentile(std::vector<Ms> values, double p) {
    if (values.empty()) return Ms(0);
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The line's own limit: every frame and reply byte at 10 bits, 19200 baud, plus the pauses.
double LineLimitMs(int blocks) { return blocks * 69 * 10 * 1000.0 / 19200 + blocks * 1.0; }

bool InstantUpdate(const FirmwareImage& image, const std::string& devsim) {
    DeviceProcess device(devsim, {});
    const Measured r = RunUpdate(image, device.Port());
    if (!r.ok) return false;
    std::printf("instant device: whole update %.1f ms\n", r.wall.count());
    std::printf(
        "instant device: per-block time beyond the 1 ms pause: median %.3f ms, p99 %.3f ms (goal: median <= 0.3 "
        "ms)\n",
        Percentile(r.beyondPause, 0.5).count(), Percentile(r.beyondPause, 0.99).count());
    return true;
}

bool PacedUpdate(const FirmwareImage& image, const std::string& devsim, double limitMs) {
    DeviceProcess device(devsim, {"--paced"});
    const Measured r = RunUpdate(image, device.Port());
    if (!r.ok) return false;
    std::printf("paced 19200 baud: whole update %.0f ms, line limit %.0f ms, ratio %.3f (goal: <= 1.02)\n",
                r.wall.count(), limitMs, r.wall.count() / limitMs);
    std::printf("paced 19200 baud: per block: pause median %.3f ms, frame-to-frame beyond the pause median %.3f ms\n",
                Percentile(r.pauses, 0.5).count(), Percentile(r.beyondPause, 0.5).count());
    std::printf("paced 19200 baud: updater CPU %.0f ms of %.0f ms wall = %.2f%% (goal: <= 1%%)\n", r.cpu * 1000,
                r.wall.count(), 100.0 * r.cpu * 1000 / r.wall.count());
    return true;
}

// The same paced device behind Debian's ser2net on loopback, as behind a serial device server.
bool NetworkUpdates(const FirmwareImage& image, const std::string& devsim, double limitMs) {
    for (const bool rfc2217 : {false, true}) {
        DeviceProcess device(devsim, {"--paced"});
        Ser2net server({{device.Port(), rfc2217}});
        if (!server.Ready()) {
            std::printf("ser2net did not start (is it installed?): network figures left out\n");
            return true;
        }
        const Measured r = RunUpdate(image, server.Port(0));
        if (!r.ok) return false;
        std::printf(
            "paced 19200 baud through ser2net, %s: whole update %.0f ms, ratio %.3f (goal: <= 1.15); CPU %.2f%%\n",
            rfc2217 ? "rfc2217://" : "tcp://", r.wall.count(), r.wall.count() / limitMs,
            100.0 * r.cpu * 1000 / r.wall.count());
    }
    return true;
}

// A UART that takes its real time for every byte written: 0.52 ms a byte at
// 19200 baud, 35.4 ms a frame. Four jobs on one loop must not wait for each
// other's drains.
bool DrainingLines(const FirmwareImage& image) {
    const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / 19200);
    double one = 0, four = 0;
    if (!RunMemoryJobs(image, 1, byteTime, one) || !RunMemoryJobs(image, 4, byteTime, four)) return false;
    std::printf(
        "in-memory lines draining 35.4 ms a frame: one device %.0f ms; four at once %.0f ms, ratio %.3f "
        "(goal: <= 1.10)\n",
        one, four, four / one);
    return true;
}

// An unplugged adapter: the port's receive thread must stop watching the
// hung-up line and wait, not spin.
bool HungUpPort() {
    DeviceSimulator device;
    CComPort port;
    if (!device.Start() || !port.Open(device.PortPath()).Opened()) return false;
    device.HangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("hung-up port: CPU %.1f ms over 1 s while its receive thread waits (goal: about 0)\n",
                (CpuSeconds() - before) * 1000);
    return true;
}

// brivane-flash on this many devices at once, each run with deviceArgs.
bool FlashDevices(const std::string& devsim, int count, const std::vector<std::string>& deviceArgs, double& wallMs,
                  double& cpuMs) {
    std::vector<std::unique_ptr<DeviceProcess>> devices;
    std::vector<std::string> ports;
    for (int i = 0; i < count; ++i) {
        devices.push_back(std::make_unique<DeviceProcess>(devsim, deviceArgs));
        ports.push_back(devices.back()->Port());
    }
    return RunFlash(ports, wallMs, cpuMs);
}

// brivane-flash itself: instant devices, one and then sixteen at once.
bool FlashInstant(const std::string& devsim) {
    double oneWall = 0, oneCpu = 0, manyWall = 0, manyCpu = 0;
    if (!FlashDevices(devsim, 1, {}, oneWall, oneCpu) || !FlashDevices(devsim, 16, {}, manyWall, manyCpu)) return false;
    std::printf("brivane-flash instant: one device %.0f ms; sixteen at once %.0f ms, ratio %.2f (goal: <= 2)\n",
                oneWall, manyWall, manyWall / oneWall);
    return true;
}

// brivane-flash, one paced device and then four at once.
bool FlashPaced(const std::string& devsim) {
    double oneWall = 0, oneCpu = 0, fourWall = 0, fourCpu = 0;
    if (!FlashDevices(devsim, 1, {"--paced"}, oneWall, oneCpu) ||
        !FlashDevices(devsim, 4, {"--paced"}, fourWall, fourCpu))
        return false;
    std::printf(
        "brivane-flash paced: one device %.0f ms; four at once %.0f ms, ratio %.3f; CPU %.0f ms = %.2f%% of wall\n",
        oneWall, fourWall, fourWall / oneWall, fourCpu, 100.0 * fourCpu / fourWall);
    return true;
}

// 15 s of random bytes on the line (never the ready reply): brivane-flash
// waiting with --wait 15, and the window idle on the port.
void Floods() {
    constexpr auto kFlood = std::chrono::seconds(15);
    {
        FloodedLine line(REPLY_OK);
        const auto flash = RunChild({BRIVANE_FLASH_PATH, "--port", line.Path(), "--wait", "15"}, {},
                                    kFlood + std::chrono::seconds(10));
        std::printf(
            "flood of %.1f MB over 15 s while waiting: brivane-flash exit %d, peak %.1f MB resident, %d lines "
            "of output (goal: < 30 MB, at most 50 error lines)\n",
            static_cast<double>(line.Bytes()) / 1e6, flash.exitCode, flash.peakMb, flash.outputLines);
    }
    {
        FloodedLine line(REPLY_OK);
        const auto window =
            RunChild({BRIVANE_WINDOW_PATH, "--port", line.Path()}, {"QT_QPA_PLATFORM=offscreen"}, kFlood);
        std::printf("flood of %.1f MB over 15 s on the idle window's port: peak %.1f MB resident (goal: < 30 MB)\n",
                    static_cast<double>(line.Bytes()) / 1e6, window.peakMb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ScratchUserState state;  // brivane-flash's records of the simulated devices
    // The simulated device's program stands beside this one in the build.
    const std::string devsim = argc > 1 ? argv[1] : std::string(BRIVANE_DEVSIM_PATH);
    auto image = std::make_unique<FirmwareImage>();
    if (!LoadFirmwareImage(*image, EmbeddedFirmware()).Ok()) return 1;
    std::printf("image: %d blocks\n", image->iLength);
    const double limitMs = LineLimitMs(image->iLength);
    if (!InstantUpdate(*image, devsim) || !PacedUpdate(*image, devsim, limitMs) ||
        !NetworkUpdates(*image, devsim, limitMs) || !DrainingLines(*image) || !HungUpPort() || !FlashInstant(devsim) ||
        !FlashPaced(devsim))
        return 1;
    Floods();
    return 0;
}

// What a flood between devices costs a station: brivane-flash --station
// updates a simulated device, then a device left switched on floods the line
// with a fixed number of random bytes as fast as the line takes them, then the
// next device comes. For each flood prints the station's peak resident memory
// before and after it, and whether the next device was updated; never fails.
//
//   brivane-flood-bench [MEGABYTES...]   (default: 64 256 1024)

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "device_simulator.h"
#include "user_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// The process's peak resident memory so far (VmHWM), in MB; 0 if unknown.
double PeakMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Until the station has said this, or a minute has gone.
bool WaitForOutput(const ChildProgram& program, const std::string& text) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (program.OutSoFar().find(text) == std::string::npos) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

DeviceOptions StationDevice() {
    DeviceOptions options;
    options.offAfterUpdate = true;
    return options;
}

void Flood(double megabytes) {
    DeviceSimulator device(StationDevice());
    if (!device.Start()) {
        std::printf("cannot start the simulated device: %s\n", device.Error().c_str());
        return;
    }
    ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--port", device.PortPath()});
    if (!WaitForOutput(flash, "device 1: update complete")) {
        std::printf("the first device was not updated:\n%s%s", flash.OutSoFar().c_str(), flash.ErrSoFar().c_str());
        return;
    }
    const double before = PeakMb(flash.Pid());

    // Large writes, as a device's UART would be read in a burst.
    std::mt19937 random(2026);
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
    const auto bytes = static_cast<std::uint64_t>(megabytes * 1e6);
    const auto started = Clock::now();
    std::uint64_t sent = 0;
    while (sent < bytes) {
        device.Inject(chunk);
        sent += chunk.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    device.Reconfigure(StationDevice());
    const bool next = WaitForOutput(flash, "device 2: update complete");
    const double after = PeakMb(flash.Pid());
    flash.Signal(SIGINT);
    flash.Wait(std::chrono::seconds(30));
    std::printf(
        "flood of %.0f MB between devices in %.1f s (%.0f MB/s): station peak resident %.1f MB before it, %.1f MB "
        "after; next device %s\n",
        static_cast<double>(sent) / 1e6, seconds, static_cast<double>(sent) / 1e6 / seconds, before, after,
        next ? "updated" : "NOT updated");
    if (!next) std::printf("%s%s", flash.OutSoFar().c_str(), flash.ErrSoFar().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const ScratchUserState state;  // the station's records of the simulated devices
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
    if (sizes.empty()) sizes = {64, 256, 1024};
    for (const double megabytes : sizes) Flood(megabytes);
    return 0;
}

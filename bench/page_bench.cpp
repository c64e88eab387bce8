// What the station page costs the station: brivane-flash --station on paced
// simulated devices (real 19200-baud timing), the same shift without --serve,
// with --serve and 8 page clients reading its events, and with 8 clients that
// open the stream and never read. Prints the wall time of each against the
// line's own limit; never fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_process.h"
#include "free_port.h"
#include "user_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// A page client: connects (again and again until the station listens), asks
// for the event stream, and reads it to its end, or never reads at all.
void PageClient(int port, bool reads, const std::atomic<bool>& over, std::atomic<long>& bytes) {
    int fd = -1;
    while (!over) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return;
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[16384];
    while (!over) {
        pollfd ready{fd, POLLIN, 0};
        if (!reads) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        bytes += count;
    }
    ::close(fd);
}

struct Shift {
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
    long pageBytes = 0;
};

// One shift of `devices` paced devices, `count` updates in all; clients < 0: no --serve.
Shift RunShift(int devices, int clients, bool reading) {
    std::vector<std::unique_ptr<DeviceProcess>> sims;
    std::vector<std::string> args{BRIVANE_FLASH_PATH, "--station", "--quiet", "--count", std::to_string(devices)};
    for (int i = 0; i < devices; ++i) {
        sims.push_back(std::make_unique<DeviceProcess>(BRIVANE_DEVSIM_PATH,
                                                       std::vector<std::string>{"--paced", "--off-after-update"}));
        args.insert(args.end(), {"--port", sims.back()->Port()});
    }
    const int port = FreePort();
    if (clients >= 0) args.insert(args.end(), {"--serve", "127.0.0.1:" + std::to_string(port)});
    std::atomic<bool> over{false};
    std::atomic<long> bytes{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) readers.emplace_back(PageClient, port, reading, std::cref(over), std::ref(bytes));
    Shift shift;
    const auto start = Clock::now();
    std::fflush(stdout);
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
    shift.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    shift.cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
                  1e3;
    over = true;
    for (auto& reader : readers) reader.join();
    shift.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    shift.pageBytes = bytes;
    return shift;
}

}  // namespace

int main(int argc, char** argv) {
    const ScratchUserState state;  // the stations' records of the simulated devices
    const int devices = argc > 1 ? std::atoi(argv[1]) : 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    // Every frame and reply byte at 10 bits, 19200 baud, plus the 1 ms pauses, for 645 blocks.
    const double limitMs = 645 * 69 * 10 * 1000.0 / 19200 + 645 * 1.0;
    std::printf("station page bench: %d paced devices a shift, line limit %.0f ms a device\n", devices, limitMs);
    struct Run {
        const char* name;
        int clients;
        bool reading;
    };
    const Run runs[] = {{"without --serve", -1, false},
                        {"--serve, 8 clients reading the events", 8, true},
                        {"--serve, 8 clients that never read", 8, false}};
    for (int round = 0; round < rounds; ++round) {
        for (const Run& run : runs) {
            const Shift shift = RunShift(devices, run.clients, run.reading);
            if (!shift.ok) {
                std::printf("%-40s the shift failed\n", run.name);
                continue;
            }
            std::printf("%-40s wall %.0f ms, ratio %.3f; CPU %.0f ms = %.2f%%", run.name, shift.wallMs,
                        shift.wallMs / limitMs, shift.cpuMs, 100.0 * shift.cpuMs / shift.wallMs);
            if (run.reading) std::printf("; %.0f KB of events read", static_cast<double>(shift.pageBytes) / 1024);
            std::printf("\n");
        }
    }
    return 0;
}

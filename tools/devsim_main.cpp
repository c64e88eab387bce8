// brivane-devsim: a simulated device on a pseudo-terminal. Prints the port's
// path, then serves updates until interrupted.
//
//   brivane-devsim [--paced] [--power-on-delay MS] [--reply BLOCK:HEX]...
//                  [--silent-from N] [--double-at N] [--hang-up-at N]

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "device_simulator.h"

namespace {

bool ParseNumber(const char* text, long& value, int base = 10) {
    char* end = nullptr;
    value = std::strtol(text, &end, base);
    return end != text && *end == '\0' && value >= 0;
}

bool ParseArgs(int argc, char** argv, DeviceOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--paced") {
            options.paced = true;
            continue;
        }
        if (!value) return false;
        ++i;
        if (arg == "--reply") {
            const std::string text = value;
            const auto colon = text.find(':');
            long block = 0, code = 0;
            if (colon == std::string::npos || !ParseNumber(text.substr(0, colon).c_str(), block) ||
                !ParseNumber(text.substr(colon + 1).c_str(), code, 16) || code > 0xFF) {
                return false;
            }
            options.replies[static_cast<int>(block)].push_back(static_cast<std::uint8_t>(code));
        } else if (!ParseNumber(value, n) || n > 1'000'000) {
            return false;
        } else if (arg == "--power-on-delay") {
            options.powerOnDelay = std::chrono::milliseconds(n);
        } else if (arg == "--silent-from") {
            options.silentFrom = static_cast<int>(n);
        } else if (arg == "--double-at") {
            options.doubleReplyAt = static_cast<int>(n);
        } else if (arg == "--hang-up-at") {
            options.hangUpAt = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    DeviceOptions options;
    if (!ParseArgs(argc, argv, options)) {
        std::cerr << "usage: brivane-devsim [--paced] [--power-on-delay MS] [--reply BLOCK:HEX]...\n"
                     "                      [--silent-from N] [--double-at N] [--hang-up-at N]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the device's thread starts

    DeviceSimulator device(options);
    if (!device.Start()) {
        std::cerr << "brivane-devsim: " << device.Error() << '\n';
        return 1;
    }
    std::cout << device.PortPath() << std::endl;

    int signal = 0;
    sigwait(&signals, &signal);
    std::cerr << "brivane-devsim: served " << device.UpdatesStarted() << " update(s); the last one delivered "
              << device.ReceivedBlocks().size() << " block(s)\n";
    return 0;
}

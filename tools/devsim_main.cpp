// brivane-devsim: a simulated device on a pseudo-terminal. Prints the port's
// path, then serves updates until interrupted.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "device_simulator.h"

namespace {

// Printed as it stands by --help; bad usage gets one line from Refuse instead.
const char kUsage[] = R"(usage: brivane-devsim [--paced] [--power-on-delay MS] [--reply BLOCK:HEX]...
                      [--silent-from N] [--double-at N] [--hang-up-at N]
                      [--off-after-update]

Opens a pseudo-terminal, prints its path and behaves behind it as the device's
boot code does; point brivane or brivane-flash at the path with --port. Serves
until Ctrl+C or SIGTERM.

  --paced              hold each byte for its time on a 19200-baud line
  --power-on-delay MS  switched on this many milliseconds after the first
                       request it hears
  --reply BLOCK:HEX    answer the first arrival of block BLOCK with the byte
                       HEX (81 CRC, 42 address, 24 write, 18 signature error),
                       then accept it; repeat for more replies
  --silent-from N      from block N on, answer nothing
  --double-at N        accept block N with two acknowledgements in one write
  --hang-up-at N       hang the line up when block N arrives
  --off-after-update   once its update has ended, answer nothing more (a
                       station's device, done and not yet swapped)

Exit codes: 0 stopped by a signal; 1 no pseudo-terminal; 2 bad usage.

Examples:
  brivane-devsim --paced --power-on-delay 2000
  brivane-devsim --reply 200:81 --silent-from 400
)";

// Bounds every number on the command line, block numbers and milliseconds alike. It fits an int,
// so the casts further down lose nothing.
constexpr long kMaxNumber = 1'000'000;

// Prints the message and hands back the bad-usage exit code, so that ParseArgs can report and
// leave in one statement.
int Refuse(const std::string& text) {
    std::cerr << "brivane-devsim: " << text << '\n';
    return 2;
}

// strtol stops at the first character it cannot use, so anything but the terminator at end means
// trailing text: "12x" is refused. Empty text needs its own test, as strtol would give 0 for it.
// An overflowing number comes back as the largest or smallest long and falls to the range check.
std::optional<long> ParseNumber(const std::string& text, int base = 10) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || value < 0 || value > kMaxNumber) return std::nullopt;
    return value;
}

// "BLOCK:HEX" into the device's replies; false when it is not that.
bool AddReply(const std::string& text, DeviceOptions& options) {
    // Splits at the first colon: "200:81" gives block 200 and byte 0x81, while "5:81:42" fails
    // because "81:42" is not a number.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const auto block = ParseNumber(text.substr(0, colon));
    const auto code = ParseNumber(text.substr(colon + 1), 16);
    if (!block || !code || *code > 0xFF) return false;
    // The list is created at a block's first mention and grows with repeats, so 5:81 followed by
    // 5:42 answers two arrivals of block 5 in that order.
    options.replies[static_cast<int>(*block)].push_back(static_cast<std::uint8_t>(*code));
    return true;
}

// Fills options from the command line, or gives the exit code when there is
// nothing more to do (help, bad usage: said in one line).
std::optional<int> ParseArgs(int argc, char** argv, DeviceOptions& options) {
    CLI::App app;
    // Removes CLI11's own help, which would print generated text; -h and --help become a plain
    // flag that prints kUsage. Extras are allowed for a similar reason: they are collected and
    // refused below.
    app.set_help_flag();
    app.allow_extras();
    bool help = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--paced", options.paced);
    app.add_flag("--off-after-update", options.offAfterUpdate);
    // Values as text, refused below in our words rather than CLI11's.
    std::vector<std::string> replies;
    // TakeAll keeps every --reply in the order given. The numeric options use TakeLast, so a
    // repeated one replaces its earlier value.
    app.add_option("--reply", replies)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The positions here are the indices into values below, so a change of order must be made in
    // both places. The parser writes into these strings, which therefore have to outlive the parse
    // call.
    std::pair<const char*, std::string> numbers[] = {
        {"--power-on-delay", {}}, {"--silent-from", {}}, {"--double-at", {}}, {"--hang-up-at", {}}};
    for (auto& [name, text] : numbers)
        app.add_option(name, text)->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return Refuse(std::string(error.what()) + " (see --help)");
    }
    // Comes before the checks on leftovers and values, so help is shown even beside a malformed
    // number.
    if (help) {
        std::cout << kUsage;
        return 0;
    }
    for (const auto& extra : app.remaining()) {
        if (extra != "--") return Refuse("unknown argument '" + extra + "' (see --help)");
    }
    for (const auto& reply : replies) {
        if (!AddReply(reply, options)) return Refuse("--reply needs BLOCK:HEX, such as 200:81, not '" + reply + "'");
    }
    std::optional<long> values[std::size(numbers)];
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        const auto& [name, text] = numbers[i];
        // An absent option keeps the default from DeviceOptions; one that is present but has no
        // valid number is refused.
        if (app.count(name) == 0) continue;
        values[i] = ParseNumber(text);
        if (!values[i]) return Refuse(std::string(name) + " needs a number from 0 to 1000000, not '" + text + "'");
    }
    if (values[0]) options.powerOnDelay = std::chrono::milliseconds(*values[0]);
    if (values[1]) options.silentFrom = static_cast<int>(*values[1]);
    if (values[2]) options.doubleReplyAt = static_cast<int>(*values[2]);
    if (values[3]) options.hangUpAt = static_cast<int>(*values[3]);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    DeviceOptions options;
    if (const auto exit = ParseArgs(argc, argv, options)) return *exit;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the mask of the one that creates it. With both signals blocked
    // everywhere they stay pending until sigwait takes them, instead of ending the process before
    // the summary.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the device's thread starts

    DeviceSimulator device(options);
    if (!device.Start()) {
        std::cerr << "brivane-devsim: " << device.Error() << '\n';
        return 1;
    }
    // Flushed at once: a script reading this through a pipe needs the path while the program keeps
    // running.
    std::cout << device.PortPath() << std::endl;

    int signal = 0;
    sigwait(&signals, &signal);
    // Goes to stderr, leaving the port's path as the only line on stdout.
    std::cerr << "brivane-devsim: served " << device.UpdatesStarted() << " update(s); the last one delivered "
              << device.ReceivedBlocks().size() << " block(s)\n";
    return 0;
}

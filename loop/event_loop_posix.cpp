// The event loop's waiting on POSIX: poll on an eventfd that posting and Quit
// write to, and on a signalfd for the signals the program takes as events.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "loop_waiter.h"

struct LoopWaiter::Native {
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int signals = -1;
};

LoopWaiter::LoopWaiter() : m_native(std::make_unique<Native>()) {}

LoopWaiter::~LoopWaiter() {
    if (m_native->signals >= 0) ::close(m_native->signals);
    if (m_native->wake >= 0) ::close(m_native->wake);
}

void LoopWaiter::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_native->wake, &one, sizeof one);
}

bool LoopWaiter::WatchSignals(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signals) sigaddset(&set, s);
    m_native->signals = ::signalfd(m_native->signals, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    return m_native->signals >= 0;
}

std::vector<int> LoopWaiter::Wait(int timeoutMs) {
    pollfd watched[2] = {{m_native->wake, POLLIN, 0}, {m_native->signals, POLLIN, 0}};
    const nfds_t count = m_native->signals >= 0 ? 2 : 1;
    std::vector<int> received;
    if (::poll(watched, count, timeoutMs) <= 0) return received;
    if (watched[0].revents) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto n = ::read(m_native->wake, &value, sizeof value);
    }
    if (count == 2 && watched[1].revents) {
        signalfd_siginfo info{};
        while (::read(m_native->signals, &info, sizeof info) == sizeof info) {
            received.push_back(static_cast<int>(info.ssi_signo));
        }
    }
    return received;
}

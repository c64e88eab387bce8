// The event loop's waiting on POSIX: poll on an eventfd that posting and Quit
// write to, and on a signalfd for the signals the program takes as events.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "event_loop.h"

class EventLoop::Waiter {
public:
    Waiter() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Waiter() {
        if (m_signals >= 0) ::close(m_signals);
        if (m_wake >= 0) ::close(m_wake);
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    bool WatchSignals(std::initializer_list<int> signals) {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : signals) sigaddset(&set, s);
        m_signals = ::signalfd(m_signals, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        return m_signals >= 0;
    }

    // Waits up to timeoutMs (-1: no limit); returns the signals that came.
    std::vector<int> Wait(int timeoutMs) {
        pollfd watched[2] = {{m_wake, POLLIN, 0}, {m_signals, POLLIN, 0}};
        const nfds_t count = m_signals >= 0 ? 2 : 1;
        std::vector<int> received;
        if (::poll(watched, count, timeoutMs) <= 0) return received;
        if (watched[0].revents) {
            std::uint64_t value = 0;
            [[maybe_unused]] auto n = ::read(m_wake, &value, sizeof value);
        }
        if (count == 2 && watched[1].revents) {
            signalfd_siginfo info{};
            while (::read(m_signals, &info, sizeof info) == sizeof info)
                received.push_back(static_cast<int>(info.ssi_signo));
        }
        return received;
    }

private:
    int m_wake;
    int m_signals = -1;
};

EventLoop::EventLoop(const LoopClock& clock) : m_clock(clock), m_waiter(std::make_unique<Waiter>()) {}

EventLoop::~EventLoop() = default;

void EventLoop::Post(std::function<void()> work) {
    {
        std::lock_guard lock(m_postedMutex);
        m_posted.push_back(std::move(work));
    }
    m_waiter->Wake();
}

void EventLoop::Quit() {
    m_quit = true;
    m_waiter->Wake();
}

bool EventLoop::WatchSignals(std::initializer_list<int> signals, std::function<void(int)> onSignal) {
    m_onSignal = std::move(onSignal);
    return m_waiter->WatchSignals(signals);
}

void EventLoop::Wait(std::optional<LoopClock::TimePoint> until) {
    int timeoutMs = -1;
    if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - m_clock.Now()).count();
        timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    }
    for (const int signal : m_waiter->Wait(timeoutMs)) {
        if (m_onSignal) m_onSignal(signal);
    }
}

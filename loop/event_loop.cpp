#include "event_loop.h"

#include <algorithm>
#include <vector>

#include "loop_waiter.h"

const SteadyLoopClock EventLoop::s_steadyClock;

EventLoop::EventLoop(const LoopClock& clock) : m_clock(clock), m_waiter(std::make_unique<LoopWaiter>()) {}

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

bool EventLoop::WatchSignals(const std::vector<int>& signals, std::function<void(int)> onSignal) {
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

// The handle a session holds; the loop keeps the state.
class EventLoop::Timer final : public SessionTimer {
public:
    Timer(EventLoop& loop, int handle) : m_loop(loop), m_handle(handle) {}
    ~Timer() override { m_loop.RemoveTimer(m_handle); }
    void Start(int periodMs) override { m_loop.StartTimer(m_handle, periodMs); }
    void Stop() override { m_loop.StopTimer(m_handle); }

private:
    EventLoop& m_loop;
    int m_handle;
};

std::unique_ptr<SessionTimer> EventLoop::CreateTimer(int /*id*/, std::function<void()> onTick) {
    const int handle = m_nextHandle++;
    m_timers[handle].onTick = std::move(onTick);
    return std::make_unique<Timer>(*this, handle);
}

void EventLoop::StartTimer(int handle, int periodMs) {
    TimerState& timer = m_timers.at(handle);
    // A period of 0 would tick without end within one turn of the loop.
    timer.period = std::chrono::milliseconds(std::max(periodMs, 1));
    timer.due = m_clock.Now() + timer.period;
    timer.running = true;
}

void EventLoop::StopTimer(int handle) { m_timers.at(handle).running = false; }

void EventLoop::RemoveTimer(int handle) { m_timers.erase(handle); }

std::optional<LoopClock::TimePoint> EventLoop::NextDue() const {
    std::optional<LoopClock::TimePoint> next;
    for (const auto& [handle, timer] : m_timers) {
        if (timer.running && (!next || timer.due < *next)) next = timer.due;
    }
    return next;
}

bool EventLoop::RunPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_postedMutex);
        batch.swap(m_posted);
    }
    for (auto& work : batch) work();
    return !batch.empty();
}

bool EventLoop::FireOneDueTimer() {
    const auto now = m_clock.Now();
    int earliest = 0;
    const TimerState* found = nullptr;
    for (const auto& [handle, timer] : m_timers) {
        if (timer.running && timer.due <= now && (!found || timer.due < found->due)) {
            earliest = handle;
            found = &timer;
        }
    }
    if (!found) return false;
    TimerState& timer = m_timers[earliest];
    // Ticks missed while the loop was busy are not made up, as with window timers.
    do {
        timer.due += timer.period;
    } while (timer.due <= now);
    // A copy: the tick may stop, restart or remove its own timer.
    const auto onTick = timer.onTick;
    onTick();
    return true;
}

void EventLoop::DispatchDue() {
    RunPosted();
    // One tick at a time: each may start, stop or remove others.
    while (FireOneDueTimer()) RunPosted();
}

void EventLoop::Run() {
    m_quit = false;
    while (!m_quit) {
        DispatchDue();
        if (m_quit) break;
        Wait(NextDue());
    }
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = m_clock.Now() + timeout;
    for (;;) {
        DispatchDue();
        if (done()) return true;
        if (m_clock.Now() >= end) return false;
        const auto next = NextDue();
        Wait(next && *next < end ? *next : end);
    }
}

void AdvanceLoop(ManualClock& clock, EventLoop& loop, std::chrono::milliseconds by) {
    const auto target = clock.Now() + by;
    loop.DispatchDue();
    for (auto next = loop.NextDue(); next && *next <= target; next = loop.NextDue()) {
        clock.Set(*next);
        loop.DispatchDue();
    }
    clock.Set(target);
    loop.DispatchDue();
}

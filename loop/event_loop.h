#pragma once
// A small event loop for programs without a window: work posted from any
// thread, timers by id as window timers behave (periodic; starting a running
// one restarts it), and POSIX signals or console events delivered as events.
// Posted work runs before timer ticks, as posted messages come before
// WM_TIMER. One source per operating system provides the waiting.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "loop_clock.h"
#include "session_loop.h"

class EventLoop final : public SessionLoop {
public:
    explicit EventLoop(const LoopClock& clock = s_steadyClock);
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void Post(std::function<void()> work) override;
    std::unique_ptr<SessionTimer> CreateTimer(int id, std::function<void()> onTick) override;
    LoopClock::TimePoint Now() const override { return m_clock.Now(); }

    // Delivers these signals (Ctrl+C's SIGINT, SIGTERM, SIGHUP) to onSignal on
    // the loop's thread. The caller blocks them in every thread first.
    bool WatchSignals(const std::vector<int>& signals, std::function<void(int)> onSignal);

    // Waits for and runs events until Quit.
    void Run();
    // Runs events until done() holds or the clock has moved on by timeout; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Ends Run at its next turn. Safe from any thread.
    void Quit();

    // Runs the posted work and every timer due by the clock's time, without waiting.
    void DispatchDue();
    // When the next timer is due, if one runs.
    std::optional<LoopClock::TimePoint> NextDue() const;

private:
    class Timer;
    struct TimerState {
        std::function<void()> onTick;
        std::chrono::milliseconds period{0};
        LoopClock::TimePoint due{};
        bool running = false;
    };

    void StartTimer(int handle, int periodMs);
    void StopTimer(int handle);
    void RemoveTimer(int handle);
    bool RunPosted();
    bool FireOneDueTimer();
    // Waits until woken, a signal, or the deadline.
    void Wait(std::optional<LoopClock::TimePoint> until);

    static const SteadyLoopClock s_steadyClock;

    const LoopClock& m_clock;
    std::unique_ptr<class LoopWaiter> m_waiter;  // the operating system's part
    std::function<void(int)> m_onSignal;

    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
    std::atomic<bool> m_quit{false};

    std::map<int, TimerState> m_timers;  // by handle, loop thread only
    int m_nextHandle = 1;
};

// Moves a manual clock on by `by`, stopping at each timer's due time on the
// way to fire it, as real time passing would.
void AdvanceLoop(ManualClock& clock, EventLoop& loop, std::chrono::milliseconds by);

#pragma once
// Where an event loop reads the time. Tests give a manual clock and move it
// on themselves, so timers fire exactly when the test says and never by sleeping.
// Now may be read from any thread.

#include <atomic>
#include <chrono>

class LoopClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~LoopClock() = default;
    virtual TimePoint Now() const = 0;
};

class SteadyLoopClock final : public LoopClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

class ManualClock final : public LoopClock {
public:
    TimePoint Now() const override { return m_now.load(); }
    void Set(TimePoint now) { m_now.store(now); }
    void Advance(std::chrono::milliseconds by) { m_now.store(m_now.load() + by); }

private:
    std::atomic<TimePoint> m_now{TimePoint{}};
};

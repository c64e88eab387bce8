#pragma once
// The controller's whole world for tests: every write with the time it left,
// the two timers on an event loop whose clock moves only when the test
// advances it, and every event the update told. The loop is the host's own,
// or one that outlives many hosts (the fuzzer's, made once).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "event_loop.h"
#include "session_record.h"
#include "update_link.h"

struct SentBytes {
    long timeMs;
    std::vector<std::uint8_t> bytes;
};

class FakeUpdateHost : public UpdateLink, public SessionRecord {
public:
    FakeUpdateHost()
        : m_ownClock(std::make_unique<ManualClock>()),
          m_ownLoop(std::make_unique<EventLoop>(*m_ownClock)),
          clock(*m_ownClock),
          loop(*m_ownLoop) {}
    FakeUpdateHost(ManualClock& sharedClock, EventLoop& sharedLoop) : clock(sharedClock), loop(sharedLoop) {}
    FakeUpdateHost(const FakeUpdateHost&) = delete;
    FakeUpdateHost& operator=(const FakeUpdateHost&) = delete;

private:
    std::unique_ptr<ManualClock> m_ownClock;
    std::unique_ptr<EventLoop> m_ownLoop;

public:
    ManualClock& clock;
    EventLoop& loop;

    // Timer ticks go here; set before advancing time.
    std::function<void(UpdateTimer)> onTimer;

    std::vector<SentBytes> sent;
    int pauses = 0;

    // Milliseconds since the host was made.
    long Now() const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - m_start).count());
    }
    // Moves the clock on by ms, firing each due timer at its time, as real time passing would.
    void Advance(long ms) { AdvanceLoop(clock, loop, std::chrono::milliseconds(ms)); }
    bool TimerRunning(UpdateTimer timer) const { return m_running.count(timer) != 0; }

    void Send(const std::uint8_t* bytes, std::size_t count) override {
        sent.push_back({Now(), std::vector<std::uint8_t>(bytes, bytes + count)});
    }
    void PauseBeforeFrame() override { ++pauses; }
    void SetTimer(UpdateTimer timer, int periodMs) override {
        auto& made = m_timers[timer];
        if (!made) {
            made = loop.CreateTimer(0, [this, timer] {
                if (onTimer) onTimer(timer);
            });
        }
        made->Start(periodMs);
        m_running.insert(timer);
    }
    void KillTimer(UpdateTimer timer) override {
        if (auto it = m_timers.find(timer); it != m_timers.end()) it->second->Stop();
        m_running.erase(timer);
    }

private:
    std::chrono::steady_clock::time_point m_start = clock.Now();
    std::map<UpdateTimer, std::unique_ptr<SessionTimer>> m_timers;
    std::set<UpdateTimer> m_running;
};

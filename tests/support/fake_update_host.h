#pragma once
// The controller's whole world for tests: what the form would show, every
// write with the time it left, timers that fire only when the test advances
// time, and how each update ended.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "form_recorder.h"
#include "update_events.h"
#include "update_link.h"

struct SentBytes {
    long timeMs;
    std::vector<std::uint8_t> bytes;
};

class FakeUpdateHost : public FormRecorder, public UpdateLink, public UpdateEvents {
public:
    // Timer ticks go here; set before advancing time.
    std::function<void(int id)> onTimer;

    long now = 0;
    std::vector<SentBytes> sent;
    int pauses = 0;
    std::vector<EndReason> ended;
    std::map<int, long> timerPeriod;  // running timers
    std::map<int, long> timerDue;

    void Send(const std::uint8_t* bytes, std::size_t count) override {
        sent.push_back({now, std::vector<std::uint8_t>(bytes, bytes + count)});
    }
    void PauseBeforeFrame() override { ++pauses; }
    void SetTimer(int id, int periodMs) override {
        timerPeriod[id] = periodMs;
        timerDue[id] = now + periodMs;
    }
    void KillTimer(int id) override {
        timerPeriod.erase(id);
        timerDue.erase(id);
    }
    void Ended(EndReason reason) override { ended.push_back(reason); }
    bool TimerRunning(int id) const { return timerPeriod.count(id) != 0; }

    // Moves the clock on by ms, firing each due timer in time order (ties by id),
    // rescheduling it by its period as a periodic window timer does.
    void Advance(long ms) {
        const long target = now + ms;
        for (;;) {
            int next = 0;
            long nextDue = target + 1;
            for (const auto& [id, due] : timerDue) {
                if (due < nextDue) {
                    next = id;
                    nextDue = due;
                }
            }
            if (nextDue > target) break;
            now = nextDue;
            timerDue[next] = now + timerPeriod[next];
            if (onTimer) onTimer(next);
        }
        now = target;
    }
};

#pragma once
// A recording UpdateHost with a fake clock: what the form would show, every
// write with the time it left, and timers that fire only when the test
// advances time.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "update_host.h"

struct SentBytes {
    long timeMs;
    std::vector<std::uint8_t> bytes;
};

class FakeUpdateHost : public UpdateHost {
public:
    // Timer ticks go here; set before advancing time.
    std::function<void(int id)> onTimer;

    long now = 0;
    std::vector<SentBytes> sent;
    int pauses = 0;
    std::map<int, long> timerPeriod;  // running timers
    std::map<int, long> timerDue;

    std::u16string startText = u"Start";
    bool startEnabled = true;
    bool portListEnabled = true;
    bool errorListVisible = false;
    std::vector<std::u16string> errorLines;
    bool progressVisible = false;
    int progressLower = 0, progressUpper = 100, progressStep = 10, progressPos = 0;
    std::u16string pane1 = u" ";
    std::vector<std::u16string> paneHistory;
    std::u16string bannerText;
    bool bannerVisible = false;
    int bannerX = 0, bannerY = 0, bannerWidth = 0, bannerHeight = 0;
    std::vector<EndReason> ended;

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
    void SetStartText(std::u16string_view text) override { startText = text; }
    void EnableStart(bool enabled) override { startEnabled = enabled; }
    void EnablePortList(bool enabled) override { portListEnabled = enabled; }
    void ShowErrorList(bool visible) override { errorListVisible = visible; }
    void AddErrorLine(std::u16string_view line) override { errorLines.emplace_back(line); }
    void ShowProgress(bool visible) override { progressVisible = visible; }
    void SetProgressRange(int lower, int upper) override {
        progressLower = lower;
        progressUpper = upper;
        progressPos = lower;
    }
    void SetProgressStep(int step) override { progressStep = step; }
    void StepProgress() override { progressPos += progressStep; }
    void SetPaneText(std::u16string_view text) override {
        pane1 = text;
        paneHistory.emplace_back(text);
    }
    void SetBannerText(std::u16string_view text) override { bannerText = text; }
    void ShowBannerAt(int x, int y, int width, int height) override {
        bannerVisible = true;
        bannerX = x;
        bannerY = y;
        bannerWidth = width;
        bannerHeight = height;
    }
    void HideBanner() override { bannerVisible = false; }
    void UpdateEnded(EndReason reason) override { ended.push_back(reason); }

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

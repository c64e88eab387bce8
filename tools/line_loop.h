#pragma once
// A small event loop that runs the update controller against a real CComPort
// without a window: received chunks and timer ticks are dispatched one at a
// time on the thread that calls Run, as the window's message loop would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "com_port.h"
#include "form_recorder.h"
#include "update_controller.h"

class LineLoop : public FormRecorder {
public:
    using Clock = std::chrono::steady_clock;

    explicit LineLoop(CComPort& port);
    ~LineLoop() override;

    void Attach(UpdateController& controller) { m_controller = &controller; }

    // Dispatches events until done() holds or the time runs out; returns done().
    bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    void Send(const std::uint8_t* bytes, std::size_t count) override;
    void PauseBeforeFrame() override;
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;

private:
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds period;
    };

    CComPort& m_port;
    UpdateController* m_controller = nullptr;
    std::map<int, Timer> m_timers;

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::vector<std::uint8_t>> m_chunks;
};

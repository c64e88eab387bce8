/*
 * Turns bytes from the port's receive sink and periodic deadlines into controller calls on the
 * thread inside Run. The sink queues copies under the mutex and signals; each pass of Run delivers
 * one chunk or one tick, sleeping no longer than the nearest deadline. The timer map has no lock,
 * so SetTimer and KillTimer belong on Run's thread.
 */
#include "line_loop.h"

#include "frame_pause.h"

LineLoop::LineLoop(CComPort& port) : m_port(port) {
    // Copied on arrival: the loop may lag behind the receive area.
    m_port.SetReceiveSink([this](const std::uint8_t* bytes, std::size_t count) {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.emplace_back(bytes, bytes + count);
        }
        m_arrived.notify_one();
    });
}

// The sink captures this, so it is taken off before the queue and mutex go.
LineLoop::~LineLoop() { m_port.SetReceiveSink(nullptr); }

bool LineLoop::Run(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= end) return false;

        auto wakeAt = end;
        for (const auto& [id, timer] : m_timers) wakeAt = std::min(wakeAt, timer.due);

        std::vector<std::uint8_t> chunk;
        bool haveChunk = false;
        {
            std::unique_lock lock(m_mutex);
            m_arrived.wait_until(lock, wakeAt, [&] { return !m_chunks.empty(); });
            if (!m_chunks.empty()) {
                chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
                haveChunk = true;
            }
        }
        if (haveChunk) {
            if (m_controller) m_controller->OnComReceived(chunk.data(), chunk.size());
            // Queued chunks go ahead of due timers.
            continue;
        }
        // The earliest due timer; a tick may kill or restart others.
        const auto due = Clock::now();
        for (auto& [id, timer] : m_timers) {
            if (timer.due > due) continue;
            // Rescheduled before the callback, which may erase this entry; the break then avoids a
            // stale iterator. With due 1000, period 100 and now 1250, the next due time is 1250.
            timer.due = std::max(timer.due + timer.period, due);
            if (m_controller) m_controller->OnTimer(id);
            break;
        }
    }
    return true;
}

void LineLoop::Send(const std::uint8_t* bytes, std::size_t count) { m_port.Write(bytes, static_cast<int>(count)); }

void LineLoop::PauseBeforeFrame() { SleepBeforeFrame(); }

void LineLoop::SetTimer(int id, int periodMs) {
    const std::chrono::milliseconds period(periodMs);
    m_timers[id] = {Clock::now() + period, period};
}

void LineLoop::KillTimer(int id) { m_timers.erase(id); }

#pragma once
// The receive side that every platform shares: the 10240-byte area that
// received bytes land in, with its wrap rule, and the hand-off of each chunk
// to whoever listens. The platform's receive thread uses these; they never
// call back into the port.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ChunkHandOff {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
    using GoneSink = std::function<void()>;

    // After either returns, the old sink is never called again: a call in
    // progress on another thread is waited for. A sink may set sinks itself.
    void Set(Sink sink) {
        std::unique_lock lock(m_mutex);
        m_sink = std::make_shared<const Sink>(std::move(sink));
        WaitForCall(lock);
    }
    void SetGone(GoneSink gone) {
        std::unique_lock lock(m_mutex);
        m_gone = std::make_shared<const GoneSink>(std::move(gone));
        WaitForCall(lock);
    }
    void Deliver(const std::uint8_t* bytes, std::size_t count) { Call(m_sink, bytes, count); }
    // The line is gone (adapter unplugged): nothing more will arrive.
    void ReportGone() { Call(m_gone); }

private:
    // The sink runs without the lock held, so that it may take locks of its
    // own, or set sinks, without a deadlock.
    template <typename Function, typename... Args>
    void Call(const std::shared_ptr<const Function>& which, Args... args) {
        std::shared_ptr<const Function> function;
        {
            std::lock_guard lock(m_mutex);
            if (!which || !*which) return;
            function = which;
            m_caller = std::this_thread::get_id();
        }
        (*function)(args...);
        {
            std::lock_guard lock(m_mutex);
            m_caller = {};
        }
        m_called.notify_all();
    }
    void WaitForCall(std::unique_lock<std::mutex>& lock) {
        if (m_caller == std::this_thread::get_id()) return;
        m_called.wait(lock, [this] { return m_caller == std::thread::id{}; });
    }

    std::mutex m_mutex;
    std::condition_variable m_called;
    std::thread::id m_caller;  // the receive thread while it calls a sink
    std::shared_ptr<const Sink> m_sink;
    std::shared_ptr<const GoneSink> m_gone;
};

class RxArea {
public:
    static constexpr std::size_t kSize = 10240;
    static constexpr int kWrapAt = 10000;

    // Reads up to count bytes that are already waiting into dest; returns how many came.
    using Reader = std::function<std::size_t(std::uint8_t* dest, std::size_t count)>;

    void Clear();
    // Lands `waiting` bytes at the index in pieces that never pass the area's
    // end, handing each piece over; past kWrapAt the next piece starts at 0.
    // Stops early when the reader brings fewer than asked.
    void Receive(std::size_t waiting, const Reader& read, ChunkHandOff& handOff);

    const std::uint8_t* Data() const { return m_bytes; }
    int Index() const { return m_index; }

private:
    std::uint8_t m_bytes[kSize] = {};
    int m_index = 0;
};

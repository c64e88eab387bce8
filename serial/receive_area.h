#pragma once
// The receive side that every platform shares: the 10240-byte area that
// received bytes land in, with its wrap rule, and the hand-off of each chunk
// to whoever listens. The platform's receive thread uses these; they never
// call back into the port.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

class ChunkHandOff {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
    using GoneSink = std::function<void()>;

    // After either returns, the old sink is never called again.
    void Set(Sink sink) {
        std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    void SetGone(GoneSink gone) {
        std::lock_guard lock(m_mutex);
        m_gone = std::move(gone);
    }
    void Deliver(const std::uint8_t* bytes, std::size_t count) {
        std::lock_guard lock(m_mutex);
        if (m_sink) m_sink(bytes, count);
    }
    // The line is gone (adapter unplugged): nothing more will arrive.
    void ReportGone() {
        std::lock_guard lock(m_mutex);
        if (m_gone) m_gone();
    }

private:
    std::mutex m_mutex;
    Sink m_sink;
    GoneSink m_gone;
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

#include "memory_line.h"

#include <thread>

MemoryLine::MemoryLine(DeviceOptions options, std::chrono::nanoseconds drainPerByte)
    : SimulatedDevice(std::move(options)), m_drainPerByte(drainPerByte) {}

void MemoryLine::Write(const std::uint8_t* bytes, std::size_t count) {
    if (m_drainPerByte.count() > 0) std::this_thread::sleep_for(m_drainPerByte * static_cast<long>(count));
    {
        std::lock_guard lock(m_receiverMutex);
        if (m_gone) return;
    }
    const auto out = Feed(bytes, count, DeviceModel::Clock::now());
    for (const auto& reply : out.replies) {
        std::this_thread::sleep_until(reply.at);
        std::lock_guard lock(m_receiverMutex);
        if (!m_gone && m_receiver) m_receiver(reply.bytes.data(), reply.bytes.size());
    }
    if (out.hangUp) HangUp();
}

void MemoryLine::PauseBeforeFrame(std::chrono::steady_clock::time_point from) {
    std::this_thread::sleep_until(from + std::chrono::milliseconds(1));
}

void MemoryLine::SetReceiver(Receiver receiver) {
    std::lock_guard lock(m_receiverMutex);
    m_receiver = std::move(receiver);
}

void MemoryLine::HangUp() {
    std::lock_guard lock(m_receiverMutex);
    m_gone = true;
}

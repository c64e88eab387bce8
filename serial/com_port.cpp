#include "com_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>

CComPort g_comPort;

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

int CComPort::Open(const std::string& name) {
    // Close first, so the old receive thread has ended before the area is cleared
    // and before any handle is reused.
    Close();
    m_rxIndex = 0;
    std::memset(m_rxArea, 0, sizeof m_rxArea);
    m_portName = name;
    m_openError.clear();

    if (!OpenDevice(name)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!OpenDevice(name)) return kCannotOpen;
        m_openError.clear();
    }
    if (!ConfigureLine()) return kCannotConfigure;
    if (!CreateStopEvent()) {
        m_openError = "cannot start the receive thread";
        return kCannotStartThread;
    }
    try {
        m_thread = std::thread(&CComPort::ComReceiveThread, this);
    } catch (const std::system_error&) {
        m_openError = "cannot start the receive thread";
        return kCannotStartThread;
    }
    return kOpened;
}

void CComPort::Close() {
    if (!IsOpen()) return;
    if (m_thread.joinable()) {
        SignalStop();
        m_thread.join();
    }
    CloseDevice();
}

int CComPort::Write(const std::uint8_t* bytes, int count) {
    if (!IsOpen()) return 0;
    return WriteAll(bytes, count);
}

void CComPort::SetReceiveSink(ChunkSink sink) {
    std::lock_guard lock(m_sinkMutex);
    m_sink = std::move(sink);
}

void CComPort::ReceiveWaiting(std::size_t waiting) {
    while (waiting > 0) {
        // Never past the area's end: read what fits, hand it over, go on at 0.
        const auto room = kRxAreaSize - static_cast<std::size_t>(m_rxIndex);
        const auto want = static_cast<std::uint32_t>(std::min(waiting, room));
        std::uint32_t got = 0;
        std::uint8_t* at = m_rxArea + m_rxIndex;
        ReadAvailable(want, at, &got);
        Deliver(at, got);
        m_rxIndex += static_cast<int>(got);
        if (m_rxIndex > kRxWrapAt) m_rxIndex = 0;
        if (got < want) return;  // the next wake-up tells what is left
        waiting -= got;
    }
}

void CComPort::Deliver(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(m_sinkMutex);
    if (m_sink) m_sink(bytes, count);
}

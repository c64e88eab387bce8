#include "next_device.h"

NextDevice::NextDevice(SessionLoop& loop, int timerId, std::function<bool()> start)
    : m_start(std::move(start)), m_timer(loop.CreateTimer(timerId, [this] { Tick(); })) {}

void NextDevice::Schedule() {
    m_pending = true;
    m_timer->Start(kQuietMs);
}

void NextDevice::Heard() {
    if (m_pending) m_timer->Start(kQuietMs);
}

void NextDevice::Cancel() {
    m_pending = false;
    m_timer->Stop();
}

void NextDevice::Tick() {
    if (!m_pending) return;
    // Stopped first: start may schedule the device after this one.
    m_timer->Stop();
    m_pending = false;
    if (!m_start()) Schedule();
}

#include "form_line.h"

void FormLine::Use(UpdateLine* line) {
    std::lock_guard lock(m_mutex);
    if (line == m_line) return;
    if (m_line) {
        m_line->SetReceiver(nullptr);
        m_line->SetGoneReceiver(nullptr);
    }
    m_line = line;
    if (m_line) {
        m_line->SetReceiver(m_receiver);
        m_line->SetGoneReceiver(m_gone);
    }
}

void FormLine::Write(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (m_line) m_line->Write(bytes, count);
}

void FormLine::PauseBeforeFrame(std::chrono::steady_clock::time_point from) {
    UpdateLine* line = nullptr;
    {
        std::lock_guard lock(m_mutex);
        line = m_line;
    }
    // The pause holds no lock: a switch meanwhile only makes it pointless.
    if (line) line->PauseBeforeFrame(from);
}

void FormLine::SetReceiver(Receiver receiver) {
    std::lock_guard lock(m_mutex);
    m_receiver = std::move(receiver);
    if (m_line) m_line->SetReceiver(m_receiver);
}

void FormLine::SetGoneReceiver(std::function<void()> gone) {
    std::lock_guard lock(m_mutex);
    m_gone = std::move(gone);
    if (m_line) m_line->SetGoneReceiver(m_gone);
}

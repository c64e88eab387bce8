#include "update_session.h"

UpdateSession::UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateView& view,
                             UpdateEvents& events)
    : m_controller(image, *this, view, events), m_loop(loop), m_line(line), m_writer(line) {
    m_line.SetReceiver([this](const std::uint8_t* bytes, std::size_t count) { Receive(bytes, count); });
    m_line.SetGoneReceiver([this, &events] {
        m_loop.Post([self = std::weak_ptr<UpdateSession*>(m_self), &events] {
            if (self.lock()) events.LineGone();
        });
    });
}

UpdateSession::UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateEvents& events)
    : UpdateSession(image, loop, line, m_noView, events) {}

UpdateSession::~UpdateSession() {
    m_line.SetReceiver(nullptr);
    m_line.SetGoneReceiver(nullptr);
}

void UpdateSession::OnStartStop() {
    m_pauseFrom = std::chrono::steady_clock::now();
    m_controller.OnStartStop();
    m_writer.Commit();
}

void UpdateSession::SetTimer(int id, int periodMs) {
    auto& timer = m_timers[id];
    if (!timer) {
        timer = m_loop.CreateTimer(id, [this, id] {
            m_pauseFrom = std::chrono::steady_clock::now();
            m_controller.OnTimer(id);
            m_writer.Commit();
        });
    }
    timer->Start(periodMs);
}

void UpdateSession::KillTimer(int id) {
    if (auto it = m_timers.find(id); it != m_timers.end()) it->second->Stop();
}

void UpdateSession::Receive(const std::uint8_t* bytes, std::size_t count) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_inbox.mutex);
        wasEmpty = m_inbox.chunks.empty();
        m_inbox.chunks.push_back({{bytes, bytes + count}, std::chrono::steady_clock::now()});
    }
    // One hand-off wakes the loop for everything that arrives before it runs.
    if (wasEmpty) {
        m_loop.Post([self = std::weak_ptr<UpdateSession*>(m_self)] {
            if (const auto session = self.lock()) (*session)->DeliverInbox();
        });
    }
}

void UpdateSession::DeliverInbox() {
    for (;;) {
        Chunk chunk;
        {
            std::lock_guard lock(m_inbox.mutex);
            if (m_inbox.chunks.empty()) return;
            chunk = std::move(m_inbox.chunks.front());
            m_inbox.chunks.pop_front();
        }
        // Each chunk is a reply of its own, as each was a message of its own.
        m_pauseFrom = chunk.arrived;
        m_controller.OnComReceived(chunk.bytes.data(), chunk.bytes.size());
        m_writer.Commit();
    }
}

#include "update_session.h"

#include <utility>

UpdateSession::UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateEvents& events,
                             UpdateTimerIds ids)
    : m_controller(image, *this, events), m_ids(ids), m_loop(loop), m_line(line), m_writer(line) {
    m_line.SetReceiver([this](const std::uint8_t* bytes, std::size_t count) { Receive(bytes, count); });
    m_line.SetGoneReceiver([this, &events] {
        m_loop.Post([self = std::weak_ptr<UpdateSession*>(m_self), &events] {
            if (self.lock()) events.LineGone();
        });
    });
}

UpdateSession::~UpdateSession() {
    m_line.SetReceiver(nullptr);
    m_line.SetGoneReceiver(nullptr);
}

void UpdateSession::SetTimer(UpdateTimer which, int periodMs) {
    auto& timer = m_timers[which];
    if (!timer) {
        const int id = which == UpdateTimer::Request ? m_ids.request : m_ids.reply;
        timer = m_loop.CreateTimer(id, [this, which] { OnTimer(which); });
    }
    timer->Start(periodMs);
    if (which == UpdateTimer::Reply) {
        m_replyDue = m_loop.Now() + std::chrono::milliseconds(periodMs);
        m_replyGraced = false;
        ++m_replyArmings;
    }
}

void UpdateSession::OnTimer(UpdateTimer which) {
    // A reply that reached the line in time but waits behind the loop's other
    // work (many ports on a busy computer) is heard before the time-out is
    // judged; the time-out stands only if it did not answer the request.
    if (which == UpdateTimer::Reply && ReplyArrivedInTime()) {
        const unsigned armed = m_replyArmings;
        DeliverInbox();
        if (m_replyArmings != armed || !m_controller.Running()) return;
    }
    if (which == UpdateTimer::Reply && !m_replyGraced && m_loop.Now() - m_replyDue > kLateTick) {
        m_replyGraced = true;
        m_timers[which]->Start(kReplyGraceMs);
        return;
    }
    Act([this, which] { m_controller.OnTimer(which); });
}

void UpdateSession::KillTimer(UpdateTimer which) {
    if (auto it = m_timers.find(which); it != m_timers.end()) it->second->Stop();
    if (which == UpdateTimer::Reply) ++m_replyArmings;
}

bool UpdateSession::ReplyArrivedInTime() {
    std::lock_guard lock(m_inbox.mutex);
    return !m_inbox.chunks.empty() && m_inbox.chunks.front().arrived <= m_replyDue;
}

void UpdateSession::Receive(const std::uint8_t* bytes, std::size_t count) {
    bool handOff = false;
    {
        std::lock_guard lock(m_inbox.mutex);
        if (m_inbox.bytes + count > kMaxInboxBytes || m_inbox.chunks.size() >= kMaxInboxChunks) return;
        m_inbox.chunks.push_back({{bytes, bytes + count}, m_loop.Now(), std::chrono::steady_clock::now()});
        m_inbox.bytes += count;
        handOff = !std::exchange(m_inbox.handedOff, true);
    }
    // One hand-off wakes the loop for everything that arrives before it runs.
    if (handOff) PostDelivery();
}

void UpdateSession::PostDelivery() {
    m_loop.Post([self = std::weak_ptr<UpdateSession*>(m_self)] {
        if (const auto session = self.lock()) (*session)->DeliverInbox();
    });
}

void UpdateSession::DeliverInbox() {
    // What waits now, and no more: a line that floods faster than this takes
    // its chunks must not hold the loop, and every other port on it, for good.
    std::size_t waiting = 0;
    {
        std::lock_guard lock(m_inbox.mutex);
        waiting = m_inbox.chunks.size();
        m_inbox.handedOff = false;
    }
    for (; waiting > 0; --waiting) {
        Chunk chunk;
        {
            std::lock_guard lock(m_inbox.mutex);
            if (m_inbox.chunks.empty()) return;
            chunk = std::move(m_inbox.chunks.front());
            m_inbox.chunks.pop_front();
            m_inbox.bytes -= chunk.bytes.size();
        }
        // Each chunk is a reply of its own, as each was a message of its own.
        m_pauseFrom = chunk.reachedLine;
        m_controller.OnComReceived(chunk.bytes.data(), chunk.bytes.size());
        m_writer.Commit();
    }
    // What came meanwhile is handed over again, behind the loop's other work.
    bool handOff = false;
    {
        std::lock_guard lock(m_inbox.mutex);
        handOff = !m_inbox.chunks.empty() && !std::exchange(m_inbox.handedOff, true);
    }
    if (handOff) PostDelivery();
}

/*
 * Holds the page's current state and passes changes to connected clients without making the
 * setters wait for a slow one. One mutex guards the tiles, the totals and the clients' queues and
 * flags. Final tiles are queued one by one; other changes only raise a flag, and the newest value
 * is read when it is sent. Client::Next waits on m_wake, lets TakeDue collect what may go out, and
 * formats it as server-sent events after unlocking.
 */
#include "page_state.h"

#include <algorithm>
#include <utility>

#include "page_json.h"

namespace {

using Clock = PageState::Clock;
// The shortest time between two coalesced writes of one tile to a client, used for the totals too.
// At 4 per second it would be 1000 / 4 = 250 ms.
constexpr auto kPortInterval = std::chrono::milliseconds(1000 / PageState::kPortsPerSecond);
constexpr auto kGoneCheck = std::chrono::seconds(1);

}  // namespace

PageState::PageState(PageHeader header, const std::vector<std::string>& ports, Clock::time_point now)
    : m_header(std::move(header)), m_startedAt(now) {
    for (const auto& name : ports) {
        PagePort port;
        port.port = name;
        port.device = 1;
        port.blocks = m_header.blocks;
        m_ports.push_back(port);
    }
}

void PageState::SetPort(std::size_t index, const PagePort& port, bool final) {
    std::lock_guard lock(m_mutex);
    if (index >= m_ports.size()) return;
    m_ports[index] = port;
    Changed(index, final);
}

void PageState::SetProgress(std::size_t index, int blocksAccepted, std::optional<double> secondsLeft) {
    std::lock_guard lock(m_mutex);
    if (index >= m_ports.size()) return;
    m_ports[index].blocksAccepted = blocksAccepted;
    m_ports[index].secondsLeft = secondsLeft;
    Changed(index, false);
}

void PageState::SetTotals(int updated, int failed) {
    std::lock_guard lock(m_mutex);
    m_updated = updated;
    m_failed = failed;
    HeaderChanged();
}

void PageState::SetRecordsWaiting(std::optional<std::size_t> waiting) {
    std::lock_guard lock(m_mutex);
    m_recordsWaiting = waiting;
    HeaderChanged();
}

void PageState::SetScanWaiting(std::optional<std::size_t> waiting) {
    std::lock_guard lock(m_mutex);
    // Told after every scan, a refused one too: the clients hear of changes only.
    if (waiting == m_scanWaiting) return;
    m_scanWaiting = waiting;
    HeaderChanged();
}

void PageState::Close() {
    std::lock_guard lock(m_mutex);
    // Set under the mutex before the wake-up, so a woken Next sees it; TakeDue then drops the
    // pacing and what is left goes out at once.
    m_closed = true;
    for (const auto& weak : m_clients) {
        if (const auto client = weak.lock()) client->m_wake.notify_all();
    }
}

// Under the mutex: each client learns of the change, and is woken only when it
// has something new to wait for.
void PageState::Changed(std::size_t index, bool final) {
    std::erase_if(m_clients, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : m_clients) {
        const auto client = weak.lock();
        if (!client || client->m_dropped) continue;
        if (final) {
            // A final state is written whole; progress before it is old news.
            client->m_dirty[index] = false;
            // Queued as a copy of the tile as it is now, so a later change cannot replace an
            // outcome the client has not been sent yet.
            client->m_finals.push_back({index, m_ports[index]});
            // A client that falls too far behind is cut off instead of letting its queue grow; the
            // wake-up below lets its waiting Next return.
            if (client->m_finals.size() > std::max(kMaxQueued, kQueuedPerPort * m_ports.size())) {
                client->m_dropped = true;
                client->m_finals.clear();
            }
        } else if (client->m_dirty[index]) {
            continue;  // already due; the newest wins when it is written
        } else {
            client->m_dirty[index] = true;
        }
        client->m_wake.notify_all();
    }
}

void PageState::HeaderChanged() {
    for (const auto& weak : m_clients) {
        const auto client = weak.lock();
        if (!client || client->m_header) continue;
        client->m_header = true;
        client->m_wake.notify_all();
    }
}

std::shared_ptr<PageState::Client> PageState::Connect() {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_clients, [](const auto& weak) { return weak.expired(); });
    std::shared_ptr<Client> client(new Client(*this, m_ports.size()));
    m_clients.push_back(client);
    return client;
}

PageState::Snapshot PageState::SnapshotLocked(Clock::time_point now) const {
    Snapshot snapshot;
    snapshot.header = m_header;
    snapshot.uptimeSeconds = std::chrono::duration<double>(now - m_startedAt).count();
    snapshot.updated = m_updated;
    snapshot.failed = m_failed;
    snapshot.recordsWaiting = m_recordsWaiting;
    snapshot.scanWaiting = m_scanWaiting;
    snapshot.ports = m_ports;
    return snapshot;
}

std::string PageState::StateJson() const {
    Snapshot snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot = SnapshotLocked(Clock::now());
    }
    return ::StateJson(snapshot);
}

PageState::Client::Client(PageState& state, std::size_t ports)
    : m_state(state), m_dirty(ports, false), m_sent(ports, Clock::time_point{}) {}

bool PageState::Client::Dropped() const {
    std::lock_guard lock(m_state.m_mutex);
    return m_dropped;
}

// Call with the mutex held. nextDue is only moved earlier, to the first moment when something held
// back may go out.
PageState::Client::Batch PageState::Client::TakeDue(Clock::time_point now, Clock::time_point& nextDue) {
    Batch batch;
    const bool all = m_state.m_closed;  // the last of it, without waiting
    // The snapshot already contains what was queued or marked, so both are cleared; sending the
    // queue afterwards would take the page back to older tiles.
    if (m_whole) {
        m_whole = m_header = false;
        m_finals.clear();
        std::fill(m_dirty.begin(), m_dirty.end(), false);
        std::fill(m_sent.begin(), m_sent.end(), now);
        m_headerSent = now;
        batch.whole = m_state.SnapshotLocked(now);
        return batch;
    }
    // Finals go first and ignore the interval. A coalesced change to the same port is read from
    // m_ports below, so it follows the outcome and, until Close, waits a full interval after it.
    for (auto& final : m_finals) {
        m_sent[final.index] = now;
        batch.ports.push_back(std::move(final));
    }
    m_finals.clear();
    for (std::size_t i = 0; i < m_dirty.size(); ++i) {
        if (!m_dirty[i]) continue;
        if (!all && now - m_sent[i] < kPortInterval) {
            nextDue = std::min(nextDue, m_sent[i] + kPortInterval);
            continue;
        }
        m_dirty[i] = false;
        m_sent[i] = now;
        batch.ports.push_back({i, m_state.m_ports[i]});
    }
    if (m_header) {
        if (!all && now - m_headerSent < kPortInterval) {
            nextDue = std::min(nextDue, m_headerSent + kPortInterval);
        } else {
            m_header = false;
            m_headerSent = now;
            Snapshot totals = m_state.SnapshotLocked(now);
            totals.ports.clear();
            batch.totals = std::move(totals);
        }
    }
    return batch;
}

std::string PageState::Client::Next(std::chrono::milliseconds idle, const std::function<bool()>& gone) {
    std::unique_lock lock(m_state.m_mutex);
    const auto idleEnd = Clock::now() + idle;
    Batch batch;
    for (;;) {
        if (m_dropped || m_ended) return {};
        const auto now = Clock::now();
        auto nextDue = idleEnd;
        batch = TakeDue(now, nextDue);
        if (!batch.Empty()) break;
        // Tested only once TakeDue has found nothing, so the last changes are delivered before the
        // stream ends; m_ended makes later calls return at once.
        if (m_state.m_closed) {
            m_ended = true;
            return {};
        }
        if (now >= idleEnd) return ": still here\n\n";  // keeps proxies and dead peers honest
        if (gone) {
            // Asked without the mutex: the station must never wait for a socket.
            m_wake.wait_until(lock, std::min(nextDue, now + kGoneCheck));
            lock.unlock();
            // A change made while the mutex is free finds nobody waiting on m_wake. It is not
            // lost: its mark stays, and the loop calls TakeDue again before the next wait.
            const bool left = gone();
            lock.lock();
            if (left) return {};
        } else {
            m_wake.wait_until(lock, nextDue);
        }
    }
    lock.unlock();
    // Written outside the mutex: the station never waits for this.
    std::string text;
    // The retry field sets the client's reconnect delay to 2000 ms. A blank line ends each event,
    // so the JSON must stay on one line: a raw line break would cut its data field.
    if (batch.whole) text += "retry: 2000\nevent: state\ndata: " + ::StateJson(*batch.whole) + "\n\n";
    for (const auto& final : batch.ports) text += "event: port\ndata: " + PortJson(final.index, final.port) + "\n\n";
    if (batch.totals) text += "event: totals\ndata: " + TotalsJson(*batch.totals) + "\n\n";
    return text;
}

// The stream owns its client while PageState keeps a weak pointer, so letting go of the stream
// disconnects it; the dead entry is removed at a later Connect or Changed. The PageState must
// outlive the stream, whose client refers back to it.
std::shared_ptr<EventStream> PageStateSource::Connect() {
    struct Stream final : EventStream {
        std::shared_ptr<PageState::Client> client;
        std::string Next(std::chrono::milliseconds idle, const std::function<bool()>& gone) override {
            return client->Next(idle, gone);
        }
    };
    auto stream = std::make_shared<Stream>();
    stream->client = m_state.Connect();
    return stream;
}

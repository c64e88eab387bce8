#pragma once
// What the station page shows, between the station's thread and the page
// server's threads. The station writes plain values under one mutex, never
// waiting for a client; each client has a bounded queue of its own that the
// server's thread for it drains and writes. A port's progress is coalesced
// (the newest wins, at most kPortsPerSecond a port), while whatever is final
// (an outcome, a port gone or closed) is queued and always delivered; a client
// whose queue overflows is dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "page_json.h"
#include "page_source.h"

class PageState {
public:
    static constexpr int kPortsPerSecond = 4;
    // Final events a client may have unwritten: this many a port, and at least kMaxQueued.
    static constexpr std::size_t kMaxQueued = 64;
    static constexpr std::size_t kQueuedPerPort = 4;

    using Clock = std::chrono::steady_clock;

    // The ports in command-line order; their tiles start waiting.
    PageState(PageHeader header, const std::vector<std::string>& ports, Clock::time_point now = Clock::now());

    // The station's side: none of these waits for a client.
    void SetPort(std::size_t index, const PagePort& port, bool final);
    void SetProgress(std::size_t index, int blocksAccepted, std::optional<double> secondsLeft = std::nullopt);
    void SetTotals(int updated, int failed);
    // How many records wait to be delivered to a database; shown only when set.
    void SetRecordsWaiting(std::optional<std::size_t> waiting);
    // --scan: how many serials wait for a port; shown only when set.
    void SetScanWaiting(std::optional<std::size_t> waiting);
    // Ends every client's stream; new clients get the last state and end at once.
    void Close();

    // The server's side.
    class Client;
    std::shared_ptr<Client> Connect();
    // The whole state as /api/state gives it.
    std::string StateJson() const;

    // Everything at one moment, copied out from under the mutex.
    using Snapshot = PageSnapshot;

private:
    Snapshot SnapshotLocked(Clock::time_point now) const;
    void Changed(std::size_t index, bool final);
    void HeaderChanged();

    mutable std::mutex m_mutex;
    PageHeader m_header;
    Clock::time_point m_startedAt;
    int m_updated = 0;
    int m_failed = 0;
    std::optional<std::size_t> m_recordsWaiting;
    std::optional<std::size_t> m_scanWaiting;
    std::vector<PagePort> m_ports;
    std::vector<std::weak_ptr<Client>> m_clients;
    bool m_closed = false;
};

// The station page as its server reads it.
class PageStateSource final : public PageSource {
public:
    explicit PageStateSource(PageState& state) : m_state(state) {}
    std::string StateJson() override { return m_state.StateJson(); }
    std::shared_ptr<EventStream> Connect() override;
    void Close() override { m_state.Close(); }

private:
    PageState& m_state;
};

// One client of /api/events: its own queue, drained by the server's thread for it.
class PageState::Client {
public:
    // What to write next, as Server-Sent Events text: the whole state first,
    // then what changed, and a comment line when nothing has for `idle`.
    // Empty once the stream is to end (the station closed, the client was
    // dropped for falling behind, or gone() said it has gone, which is asked
    // every second while nothing is due).
    std::string Next(std::chrono::milliseconds idle, const std::function<bool()>& gone = {});
    bool Dropped() const;

private:
    friend class PageState;
    struct Final {
        std::size_t index;
        PagePort port;
    };

    // What is due, copied out under the state's mutex and written after.
    struct Batch {
        std::optional<Snapshot> whole;
        std::vector<Final> ports;
        std::optional<Snapshot> totals;  // its header and counts only
        bool Empty() const { return !whole && ports.empty() && !totals; }
    };

    explicit Client(PageState& state, std::size_t ports);
    // Under the state's mutex: what is due now (everything once the station
    // has closed), and when the next of what waits is due.
    Batch TakeDue(Clock::time_point now, Clock::time_point& nextDue);

    PageState& m_state;
    std::condition_variable m_wake;
    bool m_whole = true;                    // the whole state is yet to be sent
    bool m_header = false;                  // the totals changed
    std::vector<bool> m_dirty;              // a port's progress changed
    std::vector<Clock::time_point> m_sent;  // when each port was last sent
    Clock::time_point m_headerSent{};
    std::deque<Final> m_finals;
    bool m_dropped = false;
    bool m_ended = false;
};

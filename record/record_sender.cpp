#include "record_sender.h"

#include <algorithm>
#include <optional>

#include "held_records.h"
#include "log_cursor.h"

namespace {

// How often an idle sender looks at the log: another program may append to it.
constexpr std::chrono::seconds kIdleLook{5};

}  // namespace

struct RecordSender::Shared {
    std::string log;
    std::unique_ptr<RecordStore> store;
    Changed changed;
    SenderPauses pauses;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::mutex telling;     // held while `changed` runs, so that Stop can take it away
    bool draining = false;  // delivering what is left, then ending
    bool stopping = false;  // ending after the call in hand
    bool woken = false;
    bool finished = false;
    SenderState state;
    // The store call under way, if any, and whether its silence was told;
    // how far the log was counted when it began, and what waited then.
    std::optional<std::chrono::steady_clock::time_point> callSince;
    bool silenceTold = false;
    std::uint64_t countedTo = 0;
    std::size_t countedWaiting = 0;

    void Publish(const std::function<void(SenderState&)>& change) {
        SenderState now;
        {
            std::lock_guard lock(mutex);
            change(state);
            now = state;
        }
        std::lock_guard told(telling);
        if (changed) changed(now);
    }
    std::string Problem() const {
        std::lock_guard lock(mutex);
        return state.problem;
    }
    bool Stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }
    bool Draining() const {
        std::lock_guard lock(mutex);
        return draining || stopping;
    }
    // Runs one store call, watched (Watch), the cursor as it stands.
    template <typename Call>
    Status Calling(const LogCursor& cursor, Call call) {
        {
            std::lock_guard lock(mutex);
            callSince = std::chrono::steady_clock::now();
            silenceTold = false;
            countedTo = cursor.Counted();
            countedWaiting = cursor.Waiting();
        }
        wake.notify_all();
        Status result = call();
        std::lock_guard lock(mutex);
        callSince.reset();
        return result;
    }
    // Until woken (only when asked) or told to end.
    void WaitFor(std::chrono::milliseconds pause, bool wakeable) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, pause, [&] { return stopping || draining || (wakeable && woken); });
        woken = false;
    }
};

RecordSender::RecordSender(std::string logPath, std::unique_ptr<RecordStore> store, Changed changed,
                           SenderPauses pauses)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->log = std::move(logPath);
    m_shared->store = std::move(store);
    m_shared->changed = std::move(changed);
    m_shared->pauses = pauses;
    m_thread = std::thread(Deliver, m_shared);
    m_watch = std::thread(Watch, m_shared);
}

RecordSender::~RecordSender() { Stop(std::chrono::seconds(2)); }

std::string RecordSender::ProgressPath(const std::string& logPath) { return LogCursor::ProgressPath(logPath); }

void RecordSender::Wake() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->woken = true;
    }
    m_shared->wake.notify_all();
}

SenderState RecordSender::State() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state;
}

bool RecordSender::Stop(std::chrono::milliseconds grace) {
    if (!m_thread.joinable()) return true;
    std::unique_lock lock(m_shared->mutex);
    m_shared->draining = true;
    m_shared->wake.notify_all();
    const bool finished = m_shared->wake.wait_for(lock, grace, [&] { return m_shared->finished; });
    m_shared->stopping = true;
    m_shared->wake.notify_all();
    lock.unlock();
    // The watch never waits on the store: it always ends.
    if (m_watch.joinable()) m_watch.join();
    {
        // Whoever was told is about to go.
        std::lock_guard told(m_shared->telling);
        m_shared->changed = nullptr;
    }
    // The thread owns what it uses, so it may outlive this object.
    if (finished) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
    return finished;
}

// One run of delivery: the log's cursor, the store's connection, and the pause
// before the store is tried again.
class RecordSender::Delivery {
public:
    explicit Delivery(Shared& shared) : m_shared(shared), m_cursor(shared.log), m_pause(shared.pauses.first) {}
    void Run();

private:
    bool Failed(const std::string& reason);
    void Refused(const std::string& reason);
    // Whether a line of part (read from `from`) was dealt with.
    bool Send(const std::string& part, std::uint64_t from);
    bool Release();
    void Forget();
    void TellHeld();
    // Records waiting, less those delivered past the ones held.
    std::size_t Waiting() const { return m_held.Waiting(m_cursor); }

    Shared& m_shared;
    LogCursor m_cursor;
    std::chrono::milliseconds m_pause;
    bool m_connected = false;
    bool m_refused = false;     // the store refused the record at the cursor
    bool m_sendFailed = false;  // a connection that failed an insert answers again only by taking one
    bool m_lastTry = false;     // the try under way began after the run's end
    bool m_over = false;        // that try failed: delivery ends
    HeldRecords m_held;
};

void RecordSender::Deliver(const std::shared_ptr<Shared>& shared) {
    Delivery(*shared).Run();
    {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
    }
    shared->wake.notify_all();
}

// While a store call holds the sender, this tells of it once it has gone
// unanswered too long, and keeps counting what the log gains meanwhile.
void RecordSender::Watch(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    std::uint64_t readTo = 0;
    std::size_t gained = 0;
    while (!shared->stopping) {
        if (!shared->callSince) {
            shared->wake.wait(lock);
            continue;
        }
        if (!shared->silenceTold) {
            const auto since = *shared->callSince;
            if (shared->wake.wait_until(lock, since + shared->pauses.noAnswer) != std::cv_status::timeout) continue;
            if (shared->callSince != since) continue;
            shared->silenceTold = true;
            readTo = shared->countedTo;
            gained = 0;
        } else if (shared->wake.wait(lock); !shared->callSince || !shared->silenceTold) {
            continue;
        }
        const std::size_t before = shared->countedWaiting;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(shared->pauses.noAnswer).count();
        lock.unlock();
        gained += CountLogLines(shared->log, readTo);
        shared->Publish([&](SenderState& state) {
            state.reached = false;
            state.problem = "the database has not answered for " + std::to_string(seconds) + " s";
            state.waiting = before + gained;
        });
        lock.lock();
    }
}

void RecordSender::Delivery::Run() {
    while (!m_over && !m_shared.Stopping()) {
        m_lastTry = m_shared.Draining();
        // Nothing is sent while how far it got cannot be kept: the whole log waits.
        if (const Status usable = m_cursor.Usable(); !usable) {
            const std::size_t waiting = m_cursor.Look();
            m_shared.Publish([&](SenderState& state) { state.waiting = waiting; });
            if (!Failed(usable.Reason())) break;
            continue;
        }
        // Read before counting: the log only grows, so the count is never
        // less than what was read.
        std::uint64_t from = 0;
        const std::string part = m_held.Ahead(m_cursor, m_shared.log, from);
        m_cursor.Look();
        if (!m_held.Fits(m_cursor)) {
            Forget();
            continue;
        }
        const std::size_t waiting = Waiting();
        m_shared.Publish([&](SenderState& state) { state.waiting = waiting; });
        // Connected at once even with nothing to send, so that a wrong
        // password is told when the program starts, not after a shift.
        if (waiting == 0 && (m_connected || m_shared.Draining())) {
            if (m_shared.Draining()) break;
            m_shared.WaitFor(kIdleLook, true);
            continue;
        }
        if (!m_connected) {
            if (const Status made = m_shared.Calling(m_cursor, [&] { return m_shared.store->Connect(); }); !made) {
                if (!Failed(made.Reason())) break;
                continue;
            }
            m_connected = true;
            // A refusal is told until the record is taken, not each time the store answers.
            m_shared.Publish([&](SenderState& state) {
                state.reached = true;
                if (!m_refused && !m_sendFailed) state.problem = m_held.Reason();
            });
        }
        if (m_held.Any() && m_held.Due(std::chrono::steady_clock::now()) && !Release()) continue;
        if (Send(part, from) || !m_held.Any() || !m_connected || m_refused) continue;
        // Nothing new while records are held: until the next try, or a record comes.
        if (m_shared.Draining()) break;
        m_shared.WaitFor(m_held.UntilRetry(kIdleLook), true);
    }
    if (m_connected) m_shared.store->Disconnect();
    // What is left, counted last: records may have come while it paused.
    m_cursor.Look();
    if (!m_held.Fits(m_cursor)) m_held.Forget();
    const std::size_t left = Waiting();
    m_shared.Publish([&](SenderState& state) { state.waiting = left; });
}

// Told, then waited out, each time longer; false when the sender is to end
// instead. The run's end cuts a pause short for one last try within its grace.
bool RecordSender::Delivery::Failed(const std::string& reason) {
    m_connected = false;
    m_shared.Publish([&](SenderState& state) {
        state.reached = false;
        state.problem = reason;
    });
    m_over = m_lastTry;
    if (m_over) return false;
    m_shared.WaitFor(m_pause, false);
    m_pause = std::min(m_pause * 2, m_shared.pauses.longest);
    return true;
}

// The store answers but takes not this record: it waits, told once, and is
// tried again, each time later, with the connection kept.
void RecordSender::Delivery::Refused(const std::string& reason) {
    m_refused = true;
    m_shared.Publish([&](SenderState& state) { state.problem = reason; });
    if (m_shared.Draining()) return;
    m_shared.WaitFor(m_pause, false);
    m_pause = std::min(m_pause * 2, m_shared.pauses.longest);
}

// The whole lines of part, oldest first, until the store fails or the sender stops.
bool RecordSender::Delivery::Send(const std::string& part, std::uint64_t from) {
    bool dealt = false;
    std::size_t at = 0;
    for (std::size_t end; !m_shared.Stopping() && (end = part.find('\n', at)) != std::string::npos; at = end + 1) {
        const auto record = ParseRecord(part.substr(at, end - at));
        if (record) {
            if (m_held.Any() && !m_held.Room()) break;
            const Status stored = m_shared.Calling(m_cursor, [&] { return m_shared.store->Insert(*record); });
            if (!stored && stored.Code() == kRecordWaitsForColumn) {
                // It waits where it is, said once; those after it go on.
                m_held.Hold(from + at, record->id, from + end + 1, stored.Reason(), m_shared.pauses);
                TellHeld();
                dealt = true;
                continue;
            }
            if (!stored && stored.Code() == kRecordRefused) {
                // Nothing goes in past it: --deliver ends with its reason.
                m_shared.Publish([](SenderState& state) { state.held = 0; });
                Refused(stored.Reason());
                break;
            }
            if (!stored) {
                m_sendFailed = true;
                Failed(stored.Reason());
                break;
            }
            m_pause = m_shared.pauses.first;
            m_sendFailed = false;
            if (m_refused || m_shared.Problem() != m_held.Reason()) {
                m_refused = false;
                TellHeld();
            }
        }
        dealt = true;
        if (m_held.Any()) {
            m_held.Dealt(from + end + 1);
        } else {
            m_cursor.Pass(std::string_view(part).substr(at, end + 1 - at), record ? record->id : std::string());
            if (!m_cursor.Usable()) break;
        }
        const std::size_t waiting = Waiting();
        m_shared.Publish([&](SenderState& state) {
            state.waiting = waiting;
            if (!record) ++state.skipped;
        });
    }
    // A line too long to be a record is passed over whole.
    if (at == 0 && !m_held.Any() && part.size() == LogCursor::kLongestLine && part.find('\n') == std::string::npos &&
        m_cursor.PassLongLine()) {
        m_shared.Publish([](SenderState& state) { ++state.skipped; });
        dealt = true;
    }
    return dealt;
}

// The store answers; what waits for the table's owner is said while it does.
void RecordSender::Delivery::TellHeld() {
    const std::size_t waiting = Waiting();
    m_shared.Publish([&](SenderState& state) {
        state.reached = true;
        if (!m_refused) state.problem = m_held.Reason();
        state.held = m_held.Count();
        state.waiting = waiting;
    });
}

// The oldest record held, tried again; false when the connection or what
// was read ahead no longer holds.
bool RecordSender::Delivery::Release() {
    const auto record = m_held.Oldest(m_cursor);
    if (!record) {
        Forget();
        return false;
    }
    const Status stored = m_shared.Calling(m_cursor, [&] { return m_shared.store->Insert(*record); });
    if (!stored && stored.Code() == kRecordWaitsForColumn) {
        m_held.Later(m_shared.pauses);
        return true;
    }
    if (!stored) {
        if (stored.Code() == kRecordRefused) Refused(stored.Reason());
        m_sendFailed = stored.Code() != kRecordRefused;
        if (m_sendFailed) Failed(stored.Reason());
        return false;
    }
    m_sendFailed = false;
    m_held.Released(m_cursor);
    TellHeld();
    return true;
}

// What was kept of the records held no longer fits the log: sent from the cursor again, stored once.
void RecordSender::Delivery::Forget() {
    m_held.Forget();
    m_shared.Publish([](SenderState& state) { state.held = 0; });
}

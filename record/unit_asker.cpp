#include "unit_asker.h"

#include "odbc_store.h"

struct UnitAsker::Shared {
    std::string connection;
    Answered answered;
    std::chrono::milliseconds noAnswer;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> questions;
    std::optional<std::string> asking;  // the question whose call is under way
    std::chrono::steady_clock::time_point since;
    bool silent = false;  // that call was answered "cannot say" already
    bool stopping = false;
    std::mutex telling;  // held while `answered` runs, so that the destructor can take it away

    void Tell(const UnitAnswer& answer) {
        std::lock_guard told(telling);
        if (answered) answered(answer);
    }
    std::string Silence() const {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(noAnswer).count();
        return "the database has not answered for " + std::to_string(seconds) + " s";
    }
};

namespace {

// One question, connecting first where the last call left no connection.
UnitAnswer Answer(OdbcStore& store, bool& connected, const std::string& unit) {
    UnitAnswer answer{unit, std::nullopt, {}};
    if (!connected) {
        if (const Status made = store.Connect(); !made) {
            answer.problem = made.Reason();
            return answer;
        }
        connected = true;
    }
    if (unit.empty()) return answer;
    RecordQuery query;
    query.unit = unit;
    query.latestAttemptOfEachUnit = true;
    const Status read = store.Read(
        query, [&answer](UpdateRecord&& record) { answer.latest = std::move(record); },
        [](std::uint64_t, const std::string&) {});
    if (!read) {
        answer.problem = read.Reason();
        answer.latest.reset();
        store.Disconnect();
        connected = false;
    }
    return answer;
}

}  // namespace

UnitAsker::UnitAsker(std::string connection, Answered answered, std::chrono::milliseconds noAnswer)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->connection = std::move(connection);
    m_shared->answered = std::move(answered);
    m_shared->noAnswer = noAnswer;
    m_thread = std::thread(Serve, m_shared);
    m_watch = std::thread(Watch, m_shared);
}

UnitAsker::~UnitAsker() { Stop(); }

bool UnitAsker::Stop() {
    if (m_stopped) return true;
    m_stopped = true;
    bool inCall = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        inCall = m_shared->asking.has_value();
    }
    m_shared->wake.notify_all();
    m_watch.join();
    {
        std::lock_guard told(m_shared->telling);
        m_shared->answered = nullptr;
    }
    // The thread owns what it uses, so a call that hangs may outlive this object.
    if (inCall) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
    return !inCall;
}

void UnitAsker::Ask(const std::string& unit) {
    std::unique_lock lock(m_shared->mutex);
    // A call that does not return holds the connection: nothing behind it would be answered.
    if (m_shared->silent) {
        const std::string problem = m_shared->Silence();
        lock.unlock();
        m_shared->Tell({unit, std::nullopt, problem});
        return;
    }
    m_shared->questions.push_back(unit);
    lock.unlock();
    m_shared->wake.notify_all();
}

void UnitAsker::Serve(const std::shared_ptr<Shared>& shared) {
    OdbcStore store(shared->connection, TableUse::Read);
    bool connected = false;
    for (;;) {
        std::string unit;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->questions.empty(); });
            if (shared->stopping) break;
            unit = std::move(shared->questions.front());
            shared->questions.pop_front();
            shared->asking = unit;
            shared->since = std::chrono::steady_clock::now();
        }
        shared->wake.notify_all();
        const UnitAnswer answer = Answer(store, connected, unit);
        bool told = false;
        {
            std::lock_guard lock(shared->mutex);
            told = shared->silent;
            shared->asking.reset();
            shared->silent = false;
        }
        // A late answer is not told: the question was answered "cannot say" already.
        if (!told) shared->Tell(answer);
    }
    if (connected) store.Disconnect();
}

// A call that has not returned by noAnswer is told as one that cannot say,
// and so is every question that waits behind it.
void UnitAsker::Watch(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopping) {
        if (!shared->asking || shared->silent) {
            shared->wake.wait(lock);
            continue;
        }
        const auto since = shared->since;
        if (shared->wake.wait_until(lock, since + shared->noAnswer) != std::cv_status::timeout) continue;
        if (!shared->asking || shared->since != since || shared->silent || shared->stopping) continue;
        shared->silent = true;
        std::deque<std::string> waiting{*shared->asking};
        for (auto& queued : shared->questions) waiting.push_back(std::move(queued));
        shared->questions.clear();
        const std::string problem = shared->Silence();
        lock.unlock();
        for (const auto& unit : waiting) shared->Tell({unit, std::nullopt, problem});
        lock.lock();
    }
}

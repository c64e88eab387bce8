#include "record_sender.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// A record is far smaller; a longer "line" is not one, and is passed over.
constexpr std::size_t kLongestLine = 1 << 20;
// How often an idle sender looks at the log: another program may append to it.
constexpr std::chrono::seconds kIdleLook{5};

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Up to `size` bytes of the file from `offset`; fewer at its end, none if it cannot be read.
std::string ReadAt(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream file(FilePath(path), std::ios::binary);
    if (!file || !file.seekg(static_cast<std::streamoff>(offset))) return {};
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// Whole lines from offset to the log's end.
std::size_t CountLines(const std::string& path, std::uint64_t offset) {
    std::size_t lines = 0;
    for (std::string part; !(part = ReadAt(path, offset, kLongestLine)).empty(); offset += part.size())
        lines += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
    return lines;
}

// Where delivery got to, and the id of the last record delivered there. Kept
// only if that record is still where it was: a log that was replaced or cut
// is delivered again from its start (a record sent twice is stored once).
std::uint64_t LoadProgress(const std::string& log, const std::string& progress) {
    std::ifstream file(FilePath(progress), std::ios::binary);
    std::uint64_t offset = 0;
    std::string id;
    if (!(file >> offset >> id) || offset == 0) return 0;
    const std::uint64_t from = offset > kLongestLine ? offset - kLongestLine : 0;
    const std::string before = ReadAt(log, from, static_cast<std::size_t>(offset - from));
    if (before.size() != offset - from || before.back() != '\n') return 0;
    if (id == "-") return offset;  // the last line there was not a record
    const auto start = before.find_last_of('\n', before.size() - 2);
    const auto last = ParseRecord(before.substr(start == std::string::npos ? 0 : start + 1));
    return last && last->id == id ? offset : 0;
}

void SaveProgress(const std::string& progress, std::uint64_t offset, const std::string& id) {
    // Not synced: after a crash an older offset only sends records again.
    std::ofstream file(FilePath(progress), std::ios::binary | std::ios::trunc);
    file << offset << ' ' << (id.empty() ? "-" : id) << '\n';
}

}  // namespace

struct RecordSender::Shared {
    std::string log, progress;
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
    bool Stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }
    bool Draining() const {
        std::lock_guard lock(mutex);
        return draining || stopping;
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
    m_shared->progress = ProgressPath(logPath);
    m_shared->log = std::move(logPath);
    m_shared->store = std::move(store);
    m_shared->changed = std::move(changed);
    m_shared->pauses = pauses;
    m_thread = std::thread(Deliver, m_shared);
}

RecordSender::~RecordSender() { Stop(std::chrono::seconds(2)); }

std::string RecordSender::ProgressPath(const std::string& logPath) { return logPath + ".delivered"; }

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
    lock.unlock();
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

void RecordSender::Deliver(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::uint64_t offset = LoadProgress(s.log, s.progress);
    std::chrono::milliseconds pause = s.pauses.first;
    bool connected = false;
    // A failure: told, then waited out, each time longer; false when the
    // sender is to end instead.
    const auto failed = [&](const std::string& reason) {
        connected = false;
        s.Publish([&](SenderState& state) {
            state.reached = false;
            state.problem = reason;
        });
        if (s.Draining()) return false;
        s.WaitFor(pause, false);
        pause = std::min(pause * 2, s.pauses.longest);
        return !s.Draining();
    };
    while (!s.Stopping()) {
        // Read before counting: the log only grows, so the count is never
        // less than what was read.
        const std::string part = ReadAt(s.log, offset, kLongestLine);
        const std::size_t waiting = CountLines(s.log, offset);
        s.Publish([&](SenderState& state) { state.waiting = waiting; });
        // Connected at once even with nothing to send, so that a wrong
        // password is told when the program starts, not after a shift.
        if (waiting == 0 && (connected || s.Draining())) {
            if (s.Draining()) break;
            s.WaitFor(kIdleLook, true);
            continue;
        }
        if (!connected) {
            if (const Status made = s.store->Connect(); !made) {
                if (!failed(made.Reason())) break;
                continue;
            }
            connected = true;
            s.Publish([](SenderState& state) {
                state.reached = true;
                state.problem.clear();
            });
        }
        std::size_t at = 0;
        for (std::size_t end; !s.Stopping() && (end = part.find('\n', at)) != std::string::npos; at = end + 1) {
            const auto record = ParseRecord(part.substr(at, end - at));
            if (record) {
                if (const Status stored = s.store->Insert(*record); !stored) {
                    failed(stored.Reason());
                    break;
                }
                pause = s.pauses.first;
            }
            offset += end + 1 - at;
            SaveProgress(s.progress, offset, record ? record->id : std::string());
            s.Publish([&](SenderState& state) {
                if (state.waiting > 0) --state.waiting;
                if (!record) ++state.skipped;
            });
        }
        // A line too long to be a record is passed over whole.
        if (at == 0 && part.size() == kLongestLine && part.find('\n') == std::string::npos) {
            std::uint64_t end = offset + part.size();
            for (std::string rest; !(rest = ReadAt(s.log, end, kLongestLine)).empty(); end += rest.size()) {
                if (const auto newline = rest.find('\n'); newline != std::string::npos) {
                    offset = end + newline + 1;
                    SaveProgress(s.progress, offset, std::string());
                    s.Publish([](SenderState& state) { ++state.skipped; });
                    break;
                }
            }
        }
    }
    if (connected) s.store->Disconnect();
    // What is left, counted last: records may have come while it paused.
    const std::size_t left = CountLines(s.log, offset);
    s.Publish([&](SenderState& state) { state.waiting = left; });
    {
        std::lock_guard lock(s.mutex);
        s.finished = true;
    }
    s.wake.notify_all();
}

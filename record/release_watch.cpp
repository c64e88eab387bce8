/*
 * Two threads share one block of state: one makes the blocking read once a period and tells what
 * came back, the other times that call and tells a silent database once it lasts past noAnswer.
 * callSince links them: it is set while a call runs, empty between calls, and its value tells one
 * call from the next. Each thread holds the state by shared_ptr, so a call that hangs can outlast
 * the object.
 */
#include "release_watch.h"

#include <condition_variable>
#include <mutex>
#include <optional>

struct ReleaseWatch::Shared {
    Read read;
    Told told;
    std::chrono::milliseconds period;
    std::chrono::milliseconds noAnswer;

    // Guards stopping and callSince. It is released before each Tell, so a slow callback never
    // blocks the timing of a call.
    std::mutex mutex;
    std::condition_variable wake;
    std::mutex telling;  // held while `told` runs, so that the end can take it away
    bool stopping = false;
    std::optional<std::chrono::steady_clock::time_point> callSince;

    void Tell(const StageReading& reading) {
        std::lock_guard lock(telling);
        if (told) told(reading);
    }
};

ReleaseWatch::ReleaseWatch(Read read, Told told, std::chrono::milliseconds period, std::chrono::milliseconds noAnswer)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->read = std::move(read);
    m_shared->told = std::move(told);
    m_shared->period = period;
    m_shared->noAnswer = noAnswer;
    m_reader = std::thread(Reader, m_shared);
    m_watch = std::thread(Watch, m_shared);
}

ReleaseWatch::~ReleaseWatch() {
    bool done = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        // Read under the lock that sets stopping: if no call runs now, the reader sees stopping
        // before it can begin another, and the join below is short.
        done = !m_shared->callSince;
    }
    m_shared->wake.notify_all();
    m_watch.join();
    {
        // Waits for a callback that is already running, so the watch must not be destroyed from
        // inside told.
        std::lock_guard lock(m_shared->telling);
        m_shared->told = nullptr;
    }
    // The reader owns what it uses, so it may outlive this object.
    if (done) {
        m_reader.join();
    } else {
        m_reader.detach();
    }
}

void ReleaseWatch::Reader(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopping) {
        const auto began = std::chrono::steady_clock::now();
        shared->callSince = began;
        lock.unlock();
        shared->wake.notify_all();
        const auto read = shared->read();
        StageReading reading;
        if (read) {
            reading.stage = *read;
        } else {
            reading.problem = read.Reason();
        }
        lock.lock();
        shared->callSince.reset();
        shared->wake.notify_all();
        if (shared->stopping) break;
        lock.unlock();
        // Told even if the watch has already reported silence, so a late reading replaces that
        // report.
        shared->Tell(reading);
        lock.lock();
        // Counted from the start of the call: with a period of 30 s, a read that took 12 s is
        // followed by a wait of 18 s, and one longer than the period by the next read at once.
        shared->wake.wait_until(lock, began + shared->period, [&] { return shared->stopping; });
    }
}

void ReleaseWatch::Watch(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->stopping) {
        if (!shared->callSince) {
            shared->wake.wait(lock);
            continue;
        }
        const auto since = *shared->callSince;
        if (shared->wake.wait_until(lock, since + shared->noAnswer,
                                    [&] { return shared->stopping || shared->callSince != since; }))
            continue;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(shared->noAnswer).count();
        lock.unlock();
        shared->Tell(StageReading{std::nullopt, "the database has not answered for " + std::to_string(seconds) + " s"});
        lock.lock();
        // Told once a call: waits for the call to end.
        shared->wake.wait(lock, [&] { return shared->stopping || shared->callSince != since; });
    }
}

#pragma once
// Writes to a line on a thread of its own, in the order asked, so that a
// write's drain or the pause before a frame never holds up the thread that
// runs the update, nor any other update on it. What one event of the update
// asks for is handed over at once on Commit: one wake-up of the writer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "update_line.h"

class LineWriter {
public:
    explicit LineWriter(UpdateLine& line);
    // Finishes what is queued: a block asked for is never cut short.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Asked for on the update's thread; held until Commit.
    void Write(const std::uint8_t* bytes, std::size_t count);
    // The pause before a frame, ending 1 ms after `from`.
    void Pause(std::chrono::steady_clock::time_point from);
    void Commit();
    // Commits, and returns once everything asked for so far has left.
    void Flush();

private:
    struct Job {
        bool pause = false;
        std::chrono::steady_clock::time_point askedAt;  // a pause's start
        std::vector<std::uint8_t> bytes;
    };

    void Run();

    UpdateLine& m_line;
    std::vector<Job> m_pending;  // the update's thread only
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the rest is ready
};

#include "line_writer.h"

LineWriter::LineWriter(UpdateLine& line) : m_line(line), m_thread(&LineWriter::Run, this) {}

LineWriter::~LineWriter() {
    Commit();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

void LineWriter::Write(const std::uint8_t* bytes, std::size_t count) {
    m_pending.push_back({false, {}, {bytes, bytes + count}});
}

void LineWriter::Pause(std::chrono::steady_clock::time_point from) { m_pending.push_back({true, from, {}}); }

void LineWriter::Commit() {
    if (m_pending.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        for (auto& job : m_pending) m_jobs.push_back(std::move(job));
    }
    m_pending.clear();
    m_queued.notify_one();
}

void LineWriter::Flush() {
    Commit();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
}

void LineWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty()) return;  // stopping, and everything has left
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        if (job.pause) {
            m_line.PauseBeforeFrame(job.askedAt);
        } else {
            m_line.Write(job.bytes.data(), job.bytes.size());
        }
        lock.lock();
        m_busy = false;
        if (m_jobs.empty()) m_idle.notify_all();
    }
}

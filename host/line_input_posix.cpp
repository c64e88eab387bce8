#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "line_input.h"

struct StdinLines::State {
    Take take;
    std::mutex mutex;
    std::condition_variable asked;
    int wanted = 0;
    bool stopping = false;
    int wake[2] = {-1, -1};  // written to on stopping, so that a blocked poll returns
    std::thread reader;

    // Waits until a line is asked for; false when stopping.
    bool WaitForAsk() {
        std::unique_lock lock(mutex);
        asked.wait(lock, [this] { return wanted > 0 || stopping; });
        if (stopping) return false;
        --wanted;
        return true;
    }
    // The next bytes of standard input into cutter; false at its end, on an error or when stopping.
    bool Fill(LineCutter& cutter) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return false;
            if (fds[1].revents != 0) return false;
            if (fds[0].revents == 0) continue;
            char bytes[4096];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) return false;
            cutter.Feed(bytes, static_cast<std::size_t>(got));
            return true;
        }
    }
    void Run() {
        LineCutter cutter;
        while (WaitForAsk()) {
            std::optional<std::string> line;
            bool ended = false;
            while (!(line = cutter.Next()) && !ended) ended = !Fill(cutter);
            if (!line && ended) line = cutter.Rest();
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            take(line);
            if (!line) return;
        }
    }
};

StdinLines::StdinLines(Take take) : m_state(std::make_shared<State>()) {
    m_state->take = std::move(take);
    if (::pipe(m_state->wake) != 0) m_state->wake[0] = m_state->wake[1] = -1;
    m_state->reader = std::thread([state = m_state] { state->Run(); });
}

StdinLines::~StdinLines() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->asked.notify_all();
    if (m_state->wake[1] >= 0) (void)!::write(m_state->wake[1], "x", 1);
    m_state->reader.join();
    for (const int fd : m_state->wake) {
        if (fd >= 0) ::close(fd);
    }
}

void StdinLines::More() {
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->wanted;
    }
    m_state->asked.notify_all();
}

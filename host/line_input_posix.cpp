#include <poll.h>
#include <unistd.h>

#include <thread>

#include "line_input.h"
#include "line_reader.h"

struct StdinLines::State {
    explicit State(Take take) : reader(std::move(take)) {}
    LineReader reader;
    int wake[2] = {-1, -1};  // written to on stopping, so that a blocked poll returns
    std::thread thread;

    bool Fill(LineCutter& cutter) const {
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
};

StdinLines::StdinLines(Take take) : m_state(std::make_shared<State>(std::move(take))) {
    if (::pipe(m_state->wake) != 0) m_state->wake[0] = m_state->wake[1] = -1;
    m_state->thread = std::thread(
        [state = m_state] { state->reader.Run([&state](LineCutter& cutter) { return state->Fill(cutter); }); });
}

StdinLines::~StdinLines() {
    m_state->reader.Stop();
    if (m_state->wake[1] >= 0) (void)!::write(m_state->wake[1], "x", 1);
    m_state->thread.join();
    for (const int fd : m_state->wake) {
        if (fd >= 0) ::close(fd);
    }
}

void StdinLines::More() { m_state->reader.Ask(); }

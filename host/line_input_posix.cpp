#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "line_input.h"
#include "line_reader.h"

namespace {

// The terminal's settings before its echo was taken: one terminal, one process.
termios g_saved{};
std::atomic<bool> g_taken{false};

// Async-signal-safe: tcsetattr is, and nothing here allocates.
void GiveBackTerminal() {
    if (g_taken.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnFatalSignal(int signal) {
    GiveBackTerminal();
    ::raise(signal);  // SA_RESETHAND: now as the system would have it
}

// No canonical line, no echo; signals (Ctrl+C) still come from the keys.
bool TakeTerminal() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    g_taken = true;
    static const bool registered = [] {
        std::atexit(GiveBackTerminal);
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        action.sa_flags = SA_RESETHAND;
        ::sigemptyset(&action.sa_mask);
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
        return true;
    }();
    return registered;
}

}  // namespace

struct StdinLines::State {
    State(Take take, Typed typedLine) : reader(std::move(take)), typed(std::move(typedLine)) {}
    LineReader reader;
    Typed typed;
    bool echoes = false;  // the terminal's echo is taken: the typing goes to typed
    LineEditor editor;
    int wake[2] = {-1, -1};  // written to on stopping, so that a blocked poll returns
    std::thread thread;

    bool Fill(LineCutter& cutter) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return false;
            if (fds[1].revents != 0) return false;
            if (fds[0].revents == 0) continue;
            char bytes[4096];
            const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) return false;
            if (!echoes) {
                cutter.Feed(bytes, static_cast<std::size_t>(got));
                return true;
            }
            const bool more = editor.Feed(bytes, static_cast<std::size_t>(got), cutter);
            typed(editor.Typed());
            return more;
        }
    }
};

StdinLines::StdinLines(Take take, Typed typed) : m_state(std::make_shared<State>(std::move(take), std::move(typed))) {
    if (::pipe(m_state->wake) != 0) m_state->wake[0] = m_state->wake[1] = -1;
    m_state->echoes = m_state->typed && TakeTerminal();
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
    if (m_state->echoes) GiveBackTerminal();
}

void StdinLines::More() { m_state->reader.Ask(); }

bool StdinLines::EchoesTyping() const { return m_state->echoes; }

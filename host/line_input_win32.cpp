#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "line_input.h"
#include "line_reader.h"

struct StdinLines::State {
    explicit State(Take take) : reader(std::move(take)) {}
    LineReader reader;
    HANDLE thread = nullptr;  // the reader's, for CancelSynchronousIo

    static bool Fill(LineCutter& cutter) {
        char bytes[4096];
        DWORD got = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, sizeof bytes, &got, nullptr) || got == 0) return false;
        cutter.Feed(bytes, got);
        return true;
    }
};

// A console keeps its own echo: what it echoes is where the cursor is, so
// the typing is not drawn by the caller.
StdinLines::StdinLines(Take take, Typed) : m_state(std::make_shared<State>(std::move(take))) {
    std::mutex started;
    std::condition_variable ready;
    bool known = false;
    std::thread reader([state = m_state, &started, &ready, &known] {
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        {
            std::lock_guard lock(started);
            state->thread = self;
            known = true;
        }
        ready.notify_all();
        state->reader.Run(&State::Fill);
    });
    std::unique_lock lock(started);
    ready.wait(lock, [&] { return known; });
    // A read blocked on a console cannot always be cancelled: the reader is
    // left to the process's end, holding only its own share of the state.
    reader.detach();
}

StdinLines::~StdinLines() {
    m_state->reader.Stop();
    if (m_state->thread) {
        CancelSynchronousIo(m_state->thread);
        CloseHandle(m_state->thread);
    }
}

void StdinLines::More() { m_state->reader.Ask(); }

bool StdinLines::EchoesTyping() const { return false; }

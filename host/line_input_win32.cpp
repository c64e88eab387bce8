#include <windows.h>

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
    HANDLE thread = nullptr;  // the reader's, for CancelSynchronousIo

    bool WaitForAsk() {
        std::unique_lock lock(mutex);
        asked.wait(lock, [this] { return wanted > 0 || stopping; });
        if (stopping) return false;
        --wanted;
        return true;
    }
    bool Fill(LineCutter& cutter) {
        char bytes[4096];
        DWORD got = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, sizeof bytes, &got, nullptr) || got == 0) return false;
        cutter.Feed(bytes, got);
        return true;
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
        state->Run();
    });
    std::unique_lock lock(started);
    ready.wait(lock, [&] { return known; });
    // A read blocked on a console cannot always be cancelled: the reader is
    // left to the process's end, holding only its own share of the state.
    reader.detach();
}

StdinLines::~StdinLines() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->asked.notify_all();
    if (m_state->thread) {
        CancelSynchronousIo(m_state->thread);
        CloseHandle(m_state->thread);
    }
}

void StdinLines::More() {
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->wanted;
    }
    m_state->asked.notify_all();
}

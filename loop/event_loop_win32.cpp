// The event loop's waiting on Windows: an auto-reset event that posting and
// Quit set, and the console's Ctrl+C (SIGINT), Ctrl+Break and closing
// (SIGTERM) as signals.

#include <windows.h>

#include <csignal>
#include <mutex>

#include "loop_waiter.h"

namespace {

// The console handler runs on a thread of the system's own; it finds the
// watching waiter under this lock.
std::mutex g_consoleMutex;
LoopWaiter::Native* g_watching = nullptr;

}  // namespace

struct LoopWaiter::Native {
    HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<int> watched;
    std::vector<int> received;  // under g_consoleMutex

    static BOOL WINAPI OnConsole(DWORD event) {
        const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
        std::lock_guard lock(g_consoleMutex);
        Native* native = g_watching;
        if (!native) return FALSE;
        for (const int watched : native->watched) {
            if (watched != signal) continue;
            native->received.push_back(signal);
            ::SetEvent(native->wake);
            return TRUE;
        }
        return FALSE;
    }
};

LoopWaiter::LoopWaiter() : m_native(std::make_unique<Native>()) {}

LoopWaiter::~LoopWaiter() {
    {
        std::lock_guard lock(g_consoleMutex);
        if (g_watching == m_native.get()) {
            g_watching = nullptr;
            ::SetConsoleCtrlHandler(&Native::OnConsole, FALSE);
        }
    }
    if (m_native->wake) ::CloseHandle(m_native->wake);
}

void LoopWaiter::Wake() { ::SetEvent(m_native->wake); }

bool LoopWaiter::WatchSignals(const std::vector<int>& signals) {
    std::lock_guard lock(g_consoleMutex);
    m_native->watched = signals;
    g_watching = m_native.get();
    return ::SetConsoleCtrlHandler(&Native::OnConsole, TRUE) != 0;
}

std::vector<int> LoopWaiter::Wait(int timeoutMs) {
    ::WaitForSingleObject(m_native->wake, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    std::lock_guard lock(g_consoleMutex);
    std::vector<int> received;
    received.swap(m_native->received);
    return received;
}

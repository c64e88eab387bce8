// The pause before a frame on Windows. Sleep(1) lasts up to 15.6 ms on a
// default system tick, which would stretch a 645-block update by up to 10 s:
// a high-resolution waitable timer keeps it near 1 ms.

// The other system headers need windows.h first.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include "frame_pause.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

HANDLE PauseTimer() {
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer) return timer;
    // Older systems: a plain timer, with the system tick at 1 ms while the program runs.
    ::timeBeginPeriod(1);
    return ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

}  // namespace

void SleepBeforeFrame(std::chrono::steady_clock::time_point from) {
    thread_local const HANDLE timer = PauseTimer();
    const auto left = from + std::chrono::milliseconds(1) - std::chrono::steady_clock::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
    if (ticks <= 0) return;
    LARGE_INTEGER due{};
    due.QuadPart = -ticks;  // relative, in 100 ns units
    if (timer && ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        ::WaitForSingleObject(timer, INFINITE);
    } else {
        ::Sleep(1);
    }
}

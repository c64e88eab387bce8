#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "frame_pause.h"

void SleepBeforeFrame(std::chrono::steady_clock::time_point from) {
    // The default timer slack (50 us) would stretch every 1 ms pause by about 5%.
    static thread_local const bool tightened = ::prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    (void)tightened;
    // The steady clock is CLOCK_MONOTONIC here.
    const auto end =
        std::chrono::duration_cast<std::chrono::nanoseconds>((from + std::chrono::milliseconds(1)).time_since_epoch())
            .count();
    timespec until{};
    until.tv_sec = static_cast<time_t>(end / 1'000'000'000);
    until.tv_nsec = static_cast<long>(end % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

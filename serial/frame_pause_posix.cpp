#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "frame_pause.h"

void SleepBeforeFrame() {
    // The default timer slack (50 us) would stretch every 1 ms pause by about 5%.
    static thread_local const bool tightened = ::prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    (void)tightened;
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 1'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_nsec -= 1'000'000'000;
        ++until.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Test-only, never shipped: preloaded into Wine so that its serial driver
// works on a pseudo-terminal. A pseudo-terminal has no modem lines and
// refuses their ioctls, on which Wine's EscapeCommFunction,
// GetCommModemStatus and WaitCommEvent fail; here they are answered as a
// line whose DTR, RTS, CTS, DSR and carrier are up and never change.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real) {
        // POSIX's way of turning dlsym's result into a function pointer.
        void* symbol = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&real, &symbol, sizeof real);
    }
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);

    const int result = real(fd, request, arg);
    if (result == 0 || (errno != ENOTTY && errno != EINVAL)) return result;
    switch (request) {
        case TIOCMGET:
            *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
            return 0;
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC:
            return 0;
        case TIOCMIWAIT: {
            // The lines never change: the caller waits, asleep, and asks again.
            const struct timespec second = {1, 0};
            nanosleep(&second, NULL);
            return 0;
        }
        default:
            return result;
    }
}

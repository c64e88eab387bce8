#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareOutput() { ::signal(SIGPIPE, SIG_IGN); }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalWidth() {
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

Result<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, std::size_t limit) {
    using Bytes = Result<std::vector<std::uint8_t>>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Bytes::Failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Bytes::Failure("not a regular file");
    }
    std::vector<std::uint8_t> bytes(limit + 1, 0);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n == 0) break;
        if (n > 0) {
            size += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return Bytes::Failure(std::strerror(error));
        }
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

Result<LogFile> OpenAppendLog(const std::string& path) {
    // Without blocking, so that a FIFO named as the log cannot hold the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return Result<LogFile>::Failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result<LogFile>::Failure("not a regular file");
    }
    return LogFile{fd};
}

bool AppendWhole(LogFile log, const std::string& text) {
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(log), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(text.size());
    }
}

void CloseLog(LogFile log) { ::close(static_cast<int>(log)); }

std::vector<int> StopSignals() { return {SIGINT, SIGTERM, SIGHUP}; }

int ResizeSignal() { return SIGWINCH; }

void HoldSignals(const std::vector<int>& signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : signals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

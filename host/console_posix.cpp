#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "bounded_read.h"
#include "console.h"
#include "text.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool OpenClosedStandardStreams() {
    bool inputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        inputClosed = inputClosed || fd == STDIN_FILENO;
        // The lowest free descriptor: this one, as those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return inputClosed;
}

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
    auto bytes = ReadBounded(static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), limit,
                             [fd](std::uint8_t* into, std::size_t count) -> Result<std::size_t> {
                                 for (;;) {
                                     const ssize_t n = ::read(fd, into, count);
                                     if (n >= 0) return static_cast<std::size_t>(n);
                                     if (errno != EINTR) return Result<std::size_t>::Failure(std::strerror(errno));
                                 }
                             });
    ::close(fd);
    return bytes;
}

Status ReadInPieces(const std::string& path, const TakePiece& take) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failed("not a regular file");
    }
    std::vector<char> piece(kReadPieceSize);
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return Failed(std::strerror(error));
        }
        if (n == 0) break;
        take(piece.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return Done{};
}

Result<InputFile> InputFile::Open(const std::string& path, bool /*shared: always, on POSIX*/) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Result<InputFile>::Failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result<InputFile>::Failure("not a regular file");
    }
    return InputFile(fd, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                     FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size), m_identity(other.m_identity) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(static_cast<int>(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
        m_size = other.m_size;
        m_identity = other.m_identity;
    }
    return *this;
}

InputFile::~InputFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

Result<std::size_t> InputFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(m_handle), into, count, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Result<std::size_t>::Failure(std::strerror(errno));
    }
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

namespace {

// What stands at a name instead of a regular file ("a FIFO"), or empty.
std::string NotAFile(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// A file of this name made for writing. O_EXCL with O_NOFOLLOW opens nothing
// that is already there, not even through a link, and a FIFO is never opened,
// so nothing can hold the program.
Result<int> CreateNew(const std::string& path) {
    for (int tries = 0;; ++tries) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        struct stat st {};
        if (error != EEXIST || ::lstat(path.c_str(), &st) != 0) return Result<int>::Failure(std::strerror(error));
        const std::string inTheWay = Printable(path) + " is in the way: ";
        if (!S_ISREG(st.st_mode)) return Result<int>::Failure(inTheWay + "it is " + NotAFile(st.st_mode));
        // A file left by a run that was killed: its name goes, and with it none of a hard link's bytes.
        if (tries > 0) return Result<int>::Failure(inTheWay + std::strerror(error));
        if (::unlink(path.c_str()) != 0) return Result<int>::Failure(inTheWay + std::strerror(errno));
    }
}

Status WriteAllAt(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failed(std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    return Done{};
}

class FileOutput : public OutputFile {
public:
    explicit FileOutput(int fd) : m_fd(fd) {}
    Status Append(const std::uint8_t* bytes, std::size_t count) override {
        Status written = WriteAllAt(m_fd, m_end, bytes, count);
        if (written) m_end += count;
        return written;
    }
    Status WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
        if (offset > m_end || count > m_end - offset) return Failed("written past its end");
        return WriteAllAt(m_fd, offset, bytes, count);
    }

private:
    int m_fd;
    std::uint64_t m_end = 0;
};

}  // namespace

Status WriteFileWith(const std::string& path, const std::function<Status(OutputFile&)>& write, bool toDisk,
                     const std::string& partialName) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Failed("it is " + NotAFile(st.st_mode));
    } else if (errno != ENOENT) {
        return Failed(std::strerror(errno));
    }
    const std::string partial = partialName.empty() ? path + ".partial" : partialName;
    const auto fd = CreateNew(partial);
    if (!fd) return Failed(fd.Reason());
    FileOutput out(*fd);
    Status written = write(out);
    // On the disk before the name is taken, so that a crash leaves the old file or the new one, whole.
    if (written && toDisk && ::fsync(*fd) != 0) written = Failed(std::strerror(errno));
    if (::close(*fd) != 0 && written) written = Failed(std::strerror(errno));
    // rename replaces the name itself, never what a link there points to.
    if (written && ::rename(partial.c_str(), path.c_str()) != 0) written = Failed(std::strerror(errno));
    if (!written) ::unlink(partial.c_str());
    return written;
}

Status WriteFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool toDisk,
                      const std::string& partial) {
    return WriteFileWith(
        path, [&](OutputFile& out) { return out.Append(bytes.data(), bytes.size()); }, toDisk, partial);
}

Result<LogFile> OpenAppendLog(const std::string& path) {
    // Without blocking, so that a FIFO named as the log cannot hold the program;
    // read too where it may be, to see whether its last line was ended.
    constexpr int kFlags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);
    if (fd < 0) return Result<LogFile>::Failure(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result<LogFile>::Failure("not a regular file");
    }
    return LogFile{fd};
}

namespace {

// Whether the log's last line was ended; a log that cannot be read is taken as it is.
bool EndsLine(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
    char last = '\n';
    return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

}  // namespace

Status AppendWhole(LogFile log, const std::string& record) {
    const int fd = static_cast<int>(log);
    // A line torn by a crash mid-write is ended first, in the same write, so
    // that it stays the only bad line.
    const std::string text = EndsLine(fd) ? record : "\n" + record;
    std::size_t done = 0;
    // The whole record in one write; a second one only learns why the first fell short.
    for (int tries = 0; done < text.size() && tries < 2;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ++tries;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Appending leaves the offset at the end of what was written: half a
            // record would spoil the next one too, so it is taken back.
            if (done > 0) {
                const off_t end = ::lseek(fd, 0, SEEK_CUR);
                if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
                    return Failed(std::string(std::strerror(error)) + "; half of it stays in the file");
                }
            }
            return Failed(std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    return Done{};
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

bool WriteText(std::FILE* stream, const std::string& text) {
    return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
}

bool TerminalTakesEscapes() { return true; }

std::string ProgramPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

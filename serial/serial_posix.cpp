// A serial port on POSIX terminals: termios for the line, poll for the receive
// thread, flock for exclusive access.

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "serial_device.h"

namespace {

// A write that cannot get room in the driver for this long has failed.
constexpr int kWriteStallMs = 2000;

std::string DevicePath(const std::string& name) { return name.find('/') == std::string::npos ? "/dev/" + name : name; }

std::string PermissionText(const std::string& path) {
    std::string text = "permission denied on " + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (const group* g = ::getgrgid(st.st_gid)) {
            text += " (it belongs to group " + std::string(g->gr_name) + "; add your user to that group)";
        }
    }
    return text;
}

Result<std::unique_ptr<SerialDevice>> OpenFailure(int error, const std::string& path) {
    using Opened = Result<std::unique_ptr<SerialDevice>>;
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Opened::Failure("no such port: " + path, static_cast<int>(OpenFault::NoSuchPort));
        case EACCES:
        case EPERM:
            return Opened::Failure(PermissionText(path), static_cast<int>(OpenFault::NoAccess));
        case EBUSY:
            return Opened::Failure(path + " is held by another program", static_cast<int>(OpenFault::Busy));
        default:
            return Opened::Failure("cannot open " + path + ": " + std::strerror(error));
    }
}

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    ~PosixSerialDevice() override {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0) ::close(m_stop);
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(m_fd, TIOCMBIC, &lines);
        ::tcflush(m_fd, TCIOFLUSH);
        // The line as it was found: a terminal opened by mistake is not left raw.
        if (m_configured) ::tcsetattr(m_fd, TCSANOW, &m_found);
        ::close(m_fd);
    }

    Status Configure() override {
        ::tcflush(m_fd, TCIOFLUSH);
        termios tio{};
        if (::tcgetattr(m_fd, &tio) != 0) {
            return Failed("cannot read the line settings of " + m_path + ": " + std::strerror(errno));
        }
        m_found = tio;
        // Raw 8N1 with no flow control of any kind: every byte passes unchanged both ways.
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, B19200);
        ::cfsetospeed(&tio, B19200);
        if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
            return Failed("cannot apply the line settings to " + m_path + ": " + std::strerror(errno));
        }
        m_configured = true;
        // A line without modem lines (a pseudo-terminal) refuses these; that is fine.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(m_fd, TIOCMBIS, &lines);
        // USB adapters otherwise hold received bytes up to their latency timer (16 ms),
        // which would stretch every block's round trip.
        serial_struct serial{};
        if (::ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            ::ioctl(m_fd, TIOCSSERIAL, &serial);
        }
        return Done{};
    }

    bool StartReceiving(RxArea& area, ChunkHandOff& handOff) override {
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stop < 0) return false;
        return StartThread(m_thread, [this, &area, &handOff] { ReceiveThread(area, handOff); });
    }

    int Write(const std::uint8_t* bytes, int count) override {
        int done = 0;
        while (done < count) {
            const ssize_t n = ::write(m_fd, bytes + done, static_cast<std::size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                // The driver's queue is full: wait for room instead of spinning.
                pollfd room{m_fd, POLLOUT, 0};
                if (::poll(&room, 1, kWriteStallMs) == 1 && !(room.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
            }
            break;
        }
        if (done > 0) ::tcdrain(m_fd);
        if (done == count) return count;
        return done == 0 ? 0 : -1;
    }

private:
    std::size_t ReadAvailable(std::uint8_t* dest, std::size_t count) {
        std::size_t read = 0;
        while (read < count) {
            const ssize_t n = ::read(m_fd, dest + read, count - read);
            if (n > 0) {
                read += static_cast<std::size_t>(n);
            } else if (!(n < 0 && errno == EINTR)) {
                break;
            }
        }
        return read;
    }

    void ReceiveThread(RxArea& area, ChunkHandOff& handOff) {
        const RxArea::Reader read = [this](std::uint8_t* dest, std::size_t count) {
            return ReadAvailable(dest, count);
        };
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLIN, 0}};
        nfds_t count = 2;
        int emptyWakeups = 0;
        for (;;) {
            if (::poll(watched, count, -1) < 0) {
                if (errno == EINTR) continue;
                count = 1;  // cannot watch the port any more; wait for the stop alone
                continue;
            }
            if (watched[0].revents) return;
            if (count < 2 || !watched[1].revents) continue;

            int waiting = 0;
            if (::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0) {
                emptyWakeups = 0;
                area.Receive(static_cast<std::size_t>(waiting), read, handOff);
            } else if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) || ++emptyWakeups > 1000) {
                // The line is gone (adapter unplugged, other end closed). poll would report
                // that at once forever, so stop watching the port; only the stop remains.
                count = 1;
                handOff.ReportGone();
            }
        }
    }

    int m_fd;
    std::string m_path;
    termios m_found{};
    bool m_configured = false;
    int m_stop = -1;
    std::thread m_thread;
};

}  // namespace

std::string SerialDevice::Key(const std::string& name) {
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(DevicePath(name), error);
    return error ? DevicePath(name) : path.string();
}

bool SerialDevice::Present(const std::string& name) {
    struct stat st {};
    return ::stat(DevicePath(name).c_str(), &st) == 0;
}

Result<std::unique_ptr<SerialDevice>> SerialDevice::Open(const std::string& name) {
    using Opened = Result<std::unique_ptr<SerialDevice>>;
    const std::string path = DevicePath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenFailure(errno, path);
    // TIOCEXCL keeps others off, except root; the lock keeps off programs running as root too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Opened::Failure(path + " is held by another program", static_cast<int>(OpenFault::Busy));
    }
    ::ioctl(fd, TIOCEXCL);
    return std::make_unique<PosixSerialDevice>(fd, path);
}

/*
 * Serves the simulated device on a pseudo-terminal from a thread of its own. Start opens both ends
 * and an event descriptor, then launches Serve, which feeds what the program wrote to the device
 * model and writes each reply at its due time. HangUp and the destructor set a flag and then write
 * to the event to wake that thread. While the thread runs, it alone closes the line.
 */
#include "device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

DeviceSimulator::DeviceSimulator(DeviceOptions options) : SimulatedDevice(std::move(options)) {}

DeviceSimulator::~DeviceSimulator() {
    // No thread exists if Start failed or was never called. The flag is set before the wake-up,
    // because Serve looks at it only after waking, and the join comes before the descriptors are
    // closed under it.
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    CloseLine();
    if (m_stop >= 0) ::close(m_stop);
}

bool DeviceSimulator::Start() {
    // Non-blocking, so a full line shows up in Inject as EAGAIN instead of stalling the write.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    m_portPath = name;
    // Kept open for the simulator's life: the master then sees no hang-up when the program closes
    // its end, and ReadLineSettings can query the terminal.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) {
        m_error = "cannot open " + m_portPath + ": " + std::strerror(errno);
        return false;
    }
    // Raw from the start, so nothing is echoed back before the program opens the port.
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        m_error = std::string("cannot create an event: ") + std::strerror(errno);
        return false;
    }
    // Started last, once every descriptor Serve polls exists.
    m_thread = std::thread(&DeviceSimulator::Serve, this);
    return true;
}

// Both openings of the slave share one set of terminal attributes, so this descriptor shows what
// the program has set. Without a line the defaults are returned.
LineSettings DeviceSimulator::ReadLineSettings() const {
    LineSettings settings;
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) return settings;
    switch (::cfgetospeed(&tio)) {
        case B9600:
            settings.baud = 9600;
            break;
        case B19200:
            settings.baud = 19200;
            break;
        case B38400:
            settings.baud = 38400;
            break;
        case B115200:
            settings.baud = 115200;
            break;
        default:
            // A speed outside the list is reported as -1, not as a neighbouring one.
            settings.baud = -1;
            break;
    }
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            settings.dataBits = 5;
            break;
        case CS6:
            settings.dataBits = 6;
            break;
        case CS7:
            settings.dataBits = 7;
            break;
        default:
            settings.dataBits = 8;
            break;
    }
    settings.parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    settings.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    // Raw means that no flag is left that would echo, edit, translate or strip bytes, or turn them
    // into signals.
    settings.raw = !(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) && !(tio.c_oflag & OPOST) &&
                   !(tio.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL | PARMRK | BRKINT));
    settings.hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    settings.softwareFlow = (tio.c_iflag & (IXON | IXOFF | IXANY)) != 0;
    return settings;
}

bool DeviceSimulator::WaitUntilAllRead(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int waiting = 0;
        // The queue is checked before m_serving. Serve raises that flag before it reads, so bytes
        // just taken from the queue still count as unread until their replies are written.
        if (m_master < 0 || (::ioctl(m_master, FIONREAD, &waiting) == 0 && waiting == 0 && !m_serving)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DeviceSimulator::Inject(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the next round continues after them. Errors
        // other than a full line or an interruption end the attempt.
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd room{m_master, POLLOUT, 0};
            ::poll(&room, 1, 1000);  // the line is full until the program reads
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

void DeviceSimulator::HangUp() {
    // Only a request: Serve closes the line itself, so the descriptor does not vanish while it is
    // being polled.
    m_hangUpNow = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_stop, &one, sizeof one);
}

void DeviceSimulator::Serve() {
    // A paced line keeps byte times of half a millisecond; the default timer
    // slack (50 us) on every sleep would make the simulated line slower than a real one.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::uint8_t buffer[4096];
    bool gone = false;
    for (;;) {
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_master, POLLIN, 0}};
        // After a hang-up only the event is watched, so the thread sleeps until it is told to
        // stop.
        const nfds_t count = gone ? 1 : 2;
        const int ready = ::poll(watched, count, -1);
        if (ready < 0) continue;  // EINTR
        if (watched[0].revents) {
            std::uint64_t value = 0;
            // Reading resets the event's counter; otherwise poll would return at once in every
            // round.
            [[maybe_unused]] auto n = ::read(m_stop, &value, sizeof value);
            if (m_stopping) return;
            if (m_hangUpNow.exchange(false)) {
                CloseLine();
                gone = true;
            }
            continue;
        }
        if (count < 2) continue;
        if (watched[1].revents & POLLIN) {
            m_serving = true;
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                m_serving = false;
                continue;
            }
            const auto out = Feed(buffer, static_cast<std::size_t>(n), DeviceModel::Clock::now());
            for (const auto& reply : out.replies) {
                // A time already past returns at once, so unpaced replies go out without delay.
                std::this_thread::sleep_until(reply.at);
                [[maybe_unused]] auto written = ::write(m_master, reply.bytes.data(), reply.bytes.size());
            }
            // Replies due before the hang-up are written first, as closing the line discards the
            // descriptor they need.
            if (out.hangUp) {
                CloseLine();
                gone = true;
            }
            m_serving = false;
        } else if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            gone = true;  // nothing more can come; do not spin on it
        }
    }
}

// Setting both to -1 makes a second call harmless, such as the destructor's after a hang-up.
void DeviceSimulator::CloseLine() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = m_slave = -1;
}

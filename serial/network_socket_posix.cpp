// A network port's socket on POSIX: poll on the socket and an eventfd.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "network_socket.h"

namespace {

using Clock = NetworkSocket::Clock;

// Whole milliseconds until `end`, rounded down, in the form poll takes. Clamped at 0 because poll
// reads a negative time-out as no limit at all; with 0 it looks once and returns.
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The time-out text quotes kNetworkOpenTimeout, not the time really waited, so it is true only
// while callers work out `end` from that constant.
std::string ConnectErrorText(int error, const NetworkAddress& address) {
    switch (error) {
        case ECONNREFUSED:
            return "connection refused by " + address.Text();
        case ENETUNREACH:
        case EHOSTUNREACH:
            return address.Text() + " is unreachable";
        case ETIMEDOUT:
            return "no answer from " + address.Text() + " within " + std::to_string(kNetworkOpenTimeout.count()) + " s";
        default:
            return "cannot connect to " + address.Text() + ": " + std::strerror(error);
    }
}

// Owns both descriptors. Stop writes to the eventfd m_stop and nothing reads it back, so once
// written it stays readable and ends later polls as well.
class PosixSocket final : public NetworkSocket {
public:
    PosixSocket(int fd, int stop) : m_fd(fd), m_stop(stop) {}
    ~PosixSocket() override {
        ::close(m_fd);
        ::close(m_stop);
    }

    bool SendAll(const std::uint8_t* bytes, std::size_t count, Clock::time_point end) override {
        std::size_t done = 0;
        while (done < count) {
            // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising
            // SIGPIPE, which by default ends the process. The socket does not block, so send may
            // take a part: if 60 of 100 bytes go, the next pass offers the other 40 from bytes +
            // 60.
            const ssize_t n = ::send(m_fd, bytes + done, count - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A full send buffer is the one failure worth waiting on. errno is tested before
            // WaitForRoom runs, since the poll in there may change it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitForRoom(end)) continue;
            return false;
        }
        return true;
    }

    Wait WaitReadable(int timeoutMs, bool socketToo) override {
        // The stop descriptor comes first so that a count of 1 leaves the socket out.
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLIN, 0}};
        for (;;) {
            const int result = ::poll(watched, socketToo ? 2 : 1, timeoutMs);
            if (result < 0 && errno == EINTR) continue;
            if (result == 0) return Wait::TimedOut;
            // Stop is tested before the socket, so it wins when data is waiting too. What is left
            // counts as Readable, a hang-up or socket error included: Receive then tells them
            // apart as 0 or -1.
            if (result < 0 || watched[0].revents) return Wait::Stopped;
            return Wait::Readable;
        }
    }

    long Receive(std::uint8_t* buffer, std::size_t size) override {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kNothingYet;
        return static_cast<long>(n);
    }

    void Stop() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
    }

private:
    // Until the socket takes more, Stop, or the end.
    bool WaitForRoom(Clock::time_point end) {
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLOUT, 0}};
        for (;;) {
            const int result = ::poll(watched, 2, MsLeft(end));
            if (result < 0 && errno == EINTR) continue;
            // An error or hang-up also wakes the poll, but then there is no room to wait for, so
            // SendAll gets false and gives up.
            return result > 0 && !watched[0].revents && !(watched[1].revents & (POLLERR | POLLHUP | POLLNVAL));
        }
    }

    int m_fd;
    int m_stop;
};

}  // namespace

Result<std::unique_ptr<NetworkSocket>> NetworkSocket::Connect(const NetworkAddress& address, Clock::time_point end) {
    using Connected = Result<std::unique_ptr<NetworkSocket>>;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int result = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); result != 0) {
        return Connected::Failure(result == EAI_NONAME || result == EAI_NODATA || result == EAI_FAIL
                                      ? "name not found: " + address.host
                                      : "cannot look up " + address.host + ": " + ::gai_strerror(result));
    }
    // Stands as the reason if the loop below records no other.
    int lastError = ETIMEDOUT;
    int fd = -1;
    // Tries the addresses in the resolver's order until one connects. They share the one `end`,
    // and a failure reports the reason of the last address tried.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        int result = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd done{s, POLLOUT, 0};
            // Kept when the poll runs out of time, so that case reads as a time-out. Otherwise
            // SO_ERROR overwrites it: POLLOUT comes for a refused connection as well as a made
            // one, and only SO_ERROR tells which.
            int soError = ETIMEDOUT;
            if (::poll(&done, 1, MsLeft(end)) == 1) {
                socklen_t length = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
            }
            errno = soError;
            result = soError == 0 ? 0 : -1;
        }
        if (result == 0) {
            fd = s;
        } else {
            // Read before close, which may change errno. A delayed failure was put into errno
            // above, so both kinds arrive here alike.
            lastError = errno;
            ::close(s);
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return Connected::Failure(ConnectErrorText(lastError, address));
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // No PosixSocket owns fd yet, so it has to be closed by hand here.
    if (stop < 0) {
        ::close(fd);
        return Connected::Failure("cannot make the stop event for " + address.Text());
    }
    return std::make_unique<PosixSocket>(fd, stop);
}

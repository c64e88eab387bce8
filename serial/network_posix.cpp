// A port behind a serial device server, on POSIX sockets: connected with a
// time-out, TCP_NODELAY so that each frame leaves at once, and a receive
// thread that waits in poll on the socket and its stop event, as a local
// port's does. With rfc2217:// the Telnet codec sits between socket and line.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "network_port.h"
#include "serial_device.h"
#include "telnet_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds each wait for room in the socket, not a whole write: the time starts afresh whenever some
// bytes have gone out.
constexpr int kWriteStallMs = 2000;
constexpr std::uint32_t kBaud = 19200;

// Never negative, because poll takes a negative time-out as waiting for ever. Once the end has
// passed, 0 makes poll look just once.
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string ConnectErrorText(int error, const NetworkAddress& address) {
    switch (error) {
        case ECONNREFUSED:
            return "connection refused by " + address.Text();
        case ENETUNREACH:
        case EHOSTUNREACH:
            return address.Text() + " is unreachable";
        // Reached both when the system gives up and when Connect's own wait runs out, since
        // Connect starts from ETIMEDOUT.
        case ETIMEDOUT:
            return "no answer from " + address.Text() + " within " + std::to_string(kNetworkOpenTimeout.count()) + " s";
        default:
            return "cannot connect to " + address.Text() + ": " + std::strerror(error);
    }
}

// A connected, non-blocking socket, or -1 with error set.
int Connect(const NetworkAddress& address, std::string& error) {
    addrinfo hints{};
    // The lookup may return IPv6 and IPv4 addresses; the loop below tries them in the order given
    // until one connects.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int result = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); result != 0) {
        error = result == EAI_NONAME || result == EAI_NODATA || result == EAI_FAIL
                    ? "name not found: " + address.host
                    : "cannot look up " + address.host + ": " + ::gai_strerror(result);
        return -1;
    }
    // One end for all addresses, counted from after the name lookup. If the first address uses up
    // 2 of the 3 seconds, the next has 1 left.
    const auto end = Clock::now() + kNetworkOpenTimeout;
    int lastError = ETIMEDOUT;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        int result = ::connect(s, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect goes on in the background. POLLOUT tells that it has finished,
        // not that it succeeded: SO_ERROR holds the outcome. If poll times out, soError keeps
        // ETIMEDOUT and the address counts as unanswered.
        if (result != 0 && errno == EINPROGRESS) {
            pollfd done{s, POLLOUT, 0};
            result = ::poll(&done, 1, MsLeft(end));
            int soError = ETIMEDOUT;
            if (result == 1) {
                socklen_t length = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length);
            }
            // Puts the outcome where an immediate failure of connect leaves it, so that the code
            // below reads errno in both cases.
            errno = soError;
            result = soError == 0 ? 0 : -1;
        }
        if (result == 0) {
            fd = s;
        } else {
            // Taken before close, which may change errno.
            lastError = errno;
            ::close(s);
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        error = ConnectErrorText(lastError, address);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Owns the connected socket and the claim on the port's name, and gives up both when destroyed.
// Configure runs first, on the opening thread, and uses the codec and m_data without a lock;
// StartReceiving then passes them to the receive thread. Write may run beside that thread, so
// sending is the part that takes a lock.
class NetworkSerialDevice final : public SerialDevice {
public:
    NetworkSerialDevice(int fd, std::string name, NetworkAddress address)
        : m_fd(fd), m_name(std::move(name)), m_address(std::move(address)) {}

    // The thread is woken and joined first, because it uses the socket, the codec and the stop
    // event. The modem lines can be dropped only while the socket is still open, and the name is
    // released last, so that nobody claims it while this connection lives.
    ~NetworkSerialDevice() override {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0) ::close(m_stop);
        if (m_address.rfc2217 && m_codec.Ready()) {
            const auto drop = TelnetCodec::DropModemLines();
            SendAll(drop.data(), drop.size());
        }
        ::close(m_fd);
        ReleaseNetworkPort(m_name);
    }

    // A plain TCP port has nothing to agree on. With RFC 2217 there are two rounds, the Telnet
    // options and then the line settings, and both must be done before the same end: 2 s spent on
    // the first leave 1 s for the second.
    bool Configure(std::string& error) override {
        if (!m_address.rfc2217) return true;
        const auto end = Clock::now() + kNetworkOpenTimeout;
        const auto offer = m_codec.Offer();
        if (!SendAll(offer.data(), offer.size())) {
            error = "the connection to " + m_address.Text() + " was closed";
            return false;
        }
        // A refusal ends the wait too, so a server that says no is reported at once and not after
        // the time-out.
        if (!Await([this] { return m_codec.Ready() || !m_codec.Refusal().empty(); }, end, error)) return false;
        if (!m_codec.Refusal().empty()) {
            error = m_address.Text() + ": " + m_codec.Refusal();
            return false;
        }
        int expected = 0;
        const auto settings = TelnetCodec::LineSettings(kBaud, expected);
        if (!SendAll(settings.data(), settings.size()) ||
            !Await([&] { return m_codec.SettingsAnswered() >= expected; }, end, error)) {
            // Await words its own failures, so an empty error means that the send failed. This
            // relies on the caller passing error in empty.
            if (error.empty()) error = "the connection to " + m_address.Text() + " was closed";
            return false;
        }
        return true;
    }

    bool StartReceiving(RxArea& area, ChunkHandOff& handOff) override {
        // The event is written once and never read back, so it stays readable: a stop signalled
        // while the thread is busy with data is still seen at its next poll.
        m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stop < 0) return false;
        try {
            m_thread = std::thread([this, &area, &handOff] { ReceiveThread(area, handOff); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Returns the caller's count, not the encoded one, which can be larger because Telnet doubles
    // each 0xFF. A failure gives -1 even if part of the bytes went out.
    int Write(const std::uint8_t* bytes, int count) override {
        if (count <= 0) return 0;
        if (!m_address.rfc2217) return SendAll(bytes, static_cast<std::size_t>(count)) ? count : -1;
        const auto encoded = TelnetCodec::Encode(bytes, static_cast<std::size_t>(count));
        return SendAll(encoded.data(), encoded.size()) ? count : -1;
    }

private:
    // Every byte, waiting for room without spinning; false when the connection fails.
    bool SendAll(const std::uint8_t* bytes, std::size_t count) {
        // Held until the last byte, so that a codec reply from the receive thread cannot land in
        // the middle of a frame.
        std::lock_guard lock(m_sendMutex);
        std::size_t done = 0;
        while (done < count) {
            // May take only part: if 60 of 100 bytes go, the next turn sends the other 40.
            // MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE,
            // which would end the program.
            const ssize_t n = ::send(m_fd, bytes + done, count - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd room{m_fd, POLLOUT, 0};
                if (::poll(&room, 1, kWriteStallMs) == 1 && !(room.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
            }
            return false;
        }
        return true;
    }

    // Reads what the server sends during the open, until done() or the end.
    template <typename Done>
    bool Await(Done done, Clock::time_point end, std::string& error) {
        // Tested before each wait, since one read may bring several answers and nothing more may
        // follow.
        while (!done()) {
            pollfd readable{m_fd, POLLIN, 0};
            const int result = ::poll(&readable, 1, MsLeft(end));
            if (result == 0) {
                error = m_address.Text() + " did not agree on binary data and the line settings within " +
                        std::to_string(kNetworkOpenTimeout.count()) + " s";
                return false;
            }
            if (result < 0 && errno == EINTR) continue;
            std::uint8_t buffer[512];
            // A failed poll goes the same way as a failed recv, with errno still telling why.
            const ssize_t n = result < 0 ? -1 : ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                error = "the connection to " + m_address.Text() + " was closed";
                return false;
            }
            Take(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Line data from what the socket brought; replies go back at once.
    void Take(const std::uint8_t* bytes, std::size_t count) {
        if (!m_address.rfc2217) {
            m_data.insert(m_data.end(), bytes, bytes + count);
            return;
        }
        // The codec splits the stream: line bytes are appended to m_data, and its answers to the
        // server are collected here to be sent.
        TelnetCodec::Bytes replies;
        m_codec.Decode(bytes, count, m_data, replies);
        if (!replies.empty()) SendAll(replies.data(), replies.size());
    }

    void ReceiveThread(RxArea& area, ChunkHandOff& handOff) {
        // The stop event comes first, so lowering count to 1 leaves the socket out. A closed
        // socket stays readable, and watching it further would spin and report the loss again and
        // again.
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLIN, 0}};
        nfds_t count = 2;
        for (;;) {
            // Data that came with the open's negotiation goes first.
            if (!m_data.empty()) {
                // Keeps the place between calls, as the area may ask in pieces: of 300 bytes,
                // requests for 200 and 200 get 200 and then 100.
                std::size_t from = 0;
                area.Receive(
                    m_data.size(),
                    [&](std::uint8_t* dest, std::size_t want) {
                        const std::size_t n = std::min(want, m_data.size() - from);
                        std::memcpy(dest, m_data.data() + from, n);
                        from += n;
                        return n;
                    },
                    handOff);
                m_data.clear();
            }
            if (::poll(watched, count, -1) < 0) {
                if (errno == EINTR) continue;
                count = 1;
                continue;
            }
            // Looked at before the socket, so a line that keeps sending cannot hold up closing.
            if (watched[0].revents) return;
            if (count < 2 || !watched[1].revents) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                Take(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The server closed the connection or it broke: as an unplugged
                // adapter, and, as there, the socket is watched no more.
                count = 1;
                handOff.ReportGone();
            }
        }
    }

    int m_fd;
    std::string m_name;
    NetworkAddress m_address;
    TelnetCodec m_codec;  // the receive thread's once it runs
    // Line bytes not yet handed over. What arrives during Configure waits here until the receive
    // thread starts.
    TelnetCodec::Bytes m_data;
    std::mutex m_sendMutex;
    int m_stop = -1;
    std::thread m_thread;
};

}  // namespace

// The name is claimed before connecting, so a second open of it fails without touching the server.
// Until the device exists, a failure must release the claim here; afterwards its destructor does.
std::unique_ptr<SerialDevice> SerialDevice::OpenNetwork(const std::string& name, std::string& error) {
    const auto address = ParseNetworkPortName(name, error);
    if (!address) return nullptr;
    if (!ClaimNetworkPort(name)) {
        error = name + " is open already";
        return nullptr;
    }
    const int fd = Connect(*address, error);
    if (fd < 0) {
        ReleaseNetworkPort(name);
        return nullptr;
    }
    return std::make_unique<NetworkSerialDevice>(fd, name, *address);
}

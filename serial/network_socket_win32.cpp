// A network port's socket on Windows: Winsock, its network events and a stop
// event waited on together.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>

#include "network_socket.h"

namespace {

using Clock = NetworkSocket::Clock;

// Whole milliseconds until `end`, rounded down and never negative. WaitWritable splits the value
// into a timeval, and 0 makes select look once without waiting.
long MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

// The static is initialised once, even with several threads calling, so WSAStartup runs a single
// time per process. Its outcome is kept: after a failed start, later calls return false without
// trying again.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Takes Winsock codes, which are not errno values. The time-out text quotes kNetworkOpenTimeout,
// so it is true only while callers base `end` on it.
std::string ConnectErrorText(int error, const NetworkAddress& address) {
    switch (error) {
        case WSAECONNREFUSED:
            return "connection refused by " + address.Text();
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
            return address.Text() + " is unreachable";
        case WSAETIMEDOUT:
            return "no answer from " + address.Text() + " within " + std::to_string(kNetworkOpenTimeout.count()) + " s";
        default:
            return "cannot connect to " + address.Text() + ": error " + std::to_string(error);
    }
}

// Waits until the socket can be written to (or has failed), up to timeoutMs.
bool WaitWritable(SOCKET s, long timeoutMs, bool& failed) {
    // Both sets are needed: Winsock reports a connection attempt that failed in the exception set,
    // not the writable one. With `writable` alone, a refused connection would look like a slow one
    // until the time ran out.
    fd_set writable, broken;
    FD_ZERO(&writable);
    FD_ZERO(&broken);
    FD_SET(s, &writable);
    FD_SET(s, &broken);
    // Seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int result = ::select(0, nullptr, &writable, &broken, &limit);
    failed = result > 0 && FD_ISSET(s, &broken);
    // True means that something happened, a failure included, so callers must look further:
    // WaitForRoom at `failed`, Connect at SO_ERROR. When the time runs out, both the result and
    // `failed` are false.
    return result > 0;
}

// Owns the socket and two events. Winsock signals m_network for received data or a closed
// connection; m_stop is set by Stop and not reset by any method here, so it ends later waits too.
class WinsockSocket final : public NetworkSocket {
public:
    WinsockSocket(SOCKET s, WSAEVENT network, HANDLE stop) : m_socket(s), m_network(network), m_stop(stop) {}
    ~WinsockSocket() override {
        ::closesocket(m_socket);
        ::WSACloseEvent(m_network);
        ::CloseHandle(m_stop);
    }

    bool SendAll(const std::uint8_t* bytes, std::size_t count, Clock::time_point end) override {
        std::size_t done = 0;
        while (done < count) {
            const int n =
                ::send(m_socket, reinterpret_cast<const char*>(bytes + done), static_cast<int>(count - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // WSAEWOULDBLOCK means the send buffer is full. WaitForRoom then waits within `end`,
            // and the loop goes on from `done`, so bytes already taken are not sent twice.
            if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitForRoom(end)) continue;
            return false;
        }
        return true;
    }

    Wait WaitReadable(int timeoutMs, bool socketToo) override {
        // With both signalled, WaitForMultipleObjects reports the lowest index, so m_stop in front
        // makes Stop win over waiting data. A count of 1 leaves out the network event.
        const HANDLE events[2] = {m_stop, m_network};
        const DWORD result = ::WaitForMultipleObjects(socketToo ? 2 : 1, events, FALSE,
                                                      timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (result == WAIT_TIMEOUT) return Wait::TimedOut;
        // Index 1 is the network event. Anything else, a failed wait as well as the stop event,
        // ends the caller's waiting as Stopped.
        if (result != WAIT_OBJECT_0 + 1) return Wait::Stopped;
        // Resets the event; Winsock sets it again while data remains.
        WSANETWORKEVENTS happened{};
        ::WSAEnumNetworkEvents(m_socket, m_network, &happened);
        return Wait::Readable;
    }

    long Receive(std::uint8_t* buffer, std::size_t size) override {
        const int n = ::recv(m_socket, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
        // A wake-up does not promise data, so an empty socket gives kNothingYet and the caller can
        // wait again. 0 is left to mean that the other end closed.
        if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? kNothingYet : -1;
        return n;
    }

    void Stop() override { ::SetEvent(m_stop); }

private:
    // Until the socket takes more, Stop, or the end. select cannot wait on the
    // stop event, so the wait goes in slices that look at it between them.
    bool WaitForRoom(Clock::time_point end) {
        constexpr long kSliceMs = 100;
        for (;;) {
            if (::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return false;
            const long left = MsLeft(end);
            bool failed = false;
            // With 250 ms left and no room, the slices are about 100, 100 and 50 ms, and the last
            // one ends the wait below. Stop is therefore noticed within about one slice.
            if (WaitWritable(m_socket, std::min(left, kSliceMs), failed)) return !failed;
            if (left <= kSliceMs) return false;
        }
    }

    SOCKET m_socket;
    WSAEVENT m_network;
    HANDLE m_stop;
};

}  // namespace

Result<std::unique_ptr<NetworkSocket>> NetworkSocket::Connect(const NetworkAddress& address, Clock::time_point end) {
    using Connected = Result<std::unique_ptr<NetworkSocket>>;
    if (!StartWinsock()) {
        return Connected::Failure("the network is not available (Winsock did not start)");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (const int result = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); result != 0) {
        return Connected::Failure(result == WSAHOST_NOT_FOUND || result == WSANO_DATA || result == EAI_NONAME
                                      ? "name not found: " + address.host
                                      : "cannot look up " + address.host + ": error " + std::to_string(result));
    }
    // Stands as the reason if the loop below records no other.
    int lastError = WSAETIMEDOUT;
    SOCKET connected = INVALID_SOCKET;
    // Tries the addresses in the resolver's order until one connects, all against the same `end`.
    // The reason kept is that of the last one to fail.
    for (addrinfo* a = found; a && connected == INVALID_SOCKET; a = a->ai_next) {
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            lastError = ::WSAGetLastError();
            continue;
        }
        // Must come before connect, which would otherwise block for as long as the system likes
        // instead of returning WSAEWOULDBLOCK and leaving the wait to WaitWritable.
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int result = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        if (result == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            bool failed = false;
            // Stays a time-out unless the wait ends early; then SO_ERROR replaces it with 0 for a
            // connection made or with the code of the failure. That is why `failed` is not needed
            // here.
            int soError = WSAETIMEDOUT;
            if (WaitWritable(s, MsLeft(end), failed)) {
                int length = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            }
            ::WSASetLastError(soError);
            result = soError == 0 ? 0 : SOCKET_ERROR;
        }
        if (result == 0) {
            connected = s;
        } else {
            // Read before closesocket, which may set a code of its own. A delayed failure was
            // stored with WSASetLastError above, so both kinds are read here.
            lastError = ::WSAGetLastError();
            ::closesocket(s);
        }
    }
    ::freeaddrinfo(found);
    if (connected == INVALID_SOCKET) {
        return Connected::Failure(ConnectErrorText(lastError, address));
    }
    const BOOL on = TRUE;
    ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    const WSAEVENT network = ::WSACreateEvent();
    // The TRUE asks for a manual-reset event: an auto-reset one would end a single wait and then
    // forget that Stop was called.
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // WSAEventSelect runs only when both events exist. FD_WRITE is not asked for, as room to send
    // is awaited through select. On failure no WinsockSocket owns the handles yet, so those that
    // were made are closed here.
    if (network == WSA_INVALID_EVENT || !stop || ::WSAEventSelect(connected, network, FD_READ | FD_CLOSE) != 0) {
        if (network != WSA_INVALID_EVENT) ::WSACloseEvent(network);
        if (stop) ::CloseHandle(stop);
        ::closesocket(connected);
        return Connected::Failure("cannot watch the connection to " + address.Text());
    }
    return std::make_unique<WinsockSocket>(connected, network, stop);
}

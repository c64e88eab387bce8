#pragma once
// A connected TCP socket as a network port needs it, private to the serial
// layer: one implementation per operating system (network_socket_posix.cpp,
// network_socket_win32.cpp). Nothing here spins: every wait is in the system.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "network_address.h"
#include "result.h"

class NetworkSocket {
public:
    enum class Wait { Readable, Stopped, TimedOut };
    static constexpr long kNothingYet = -2;

    // Closes the socket.
    virtual ~NetworkSocket() = default;

    using Clock = std::chrono::steady_clock;

    // Connected by `end` with TCP_NODELAY, or why not.
    static Result<std::unique_ptr<NetworkSocket>> Connect(const NetworkAddress& address, Clock::time_point end);

    // Every byte, waiting for room until `end` at the latest; false when the
    // connection fails, the end comes first, or Stop was called.
    virtual bool SendAll(const std::uint8_t* bytes, std::size_t count, Clock::time_point end) = 0;
    // Waits until there is something to receive (or the connection ended),
    // Stop is called, or timeoutMs passes (-1: no time-out). With
    // socketToo false only Stop ends the wait: a connection that has ended
    // is watched no more.
    virtual Wait WaitReadable(int timeoutMs, bool socketToo = true) = 0;
    // Bytes received (> 0), 0 when the other end closed, kNothingYet, or -1 on failure.
    virtual long Receive(std::uint8_t* buffer, std::size_t size) = 0;
    // Ends every wait, for data or for room to send, now and later. Safe from any thread.
    virtual void Stop() = 0;
};

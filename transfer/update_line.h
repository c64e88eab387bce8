#pragma once
// The byte line an update session runs on: a serial port, a network port, or
// a simulated device's line. Write and PauseBeforeFrame may block (a UART
// takes ~36 ms for a frame); the session calls them on a thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class UpdateLine {
public:
    // Called on any thread with each chunk as it arrives; the bytes are valid
    // for the call only.
    using Receiver = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    virtual ~UpdateLine() = default;

    // Sends every byte and returns once they have left.
    virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Returns about 1 ms after `from`, the moment the pause was asked for, so
    // that the time the request took to reach this thread counts toward it.
    virtual void PauseBeforeFrame(std::chrono::steady_clock::time_point from) = 0;
    // Where received chunks go. After it returns the old receiver is never
    // called again; an empty one drops what arrives.
    virtual void SetReceiver(Receiver receiver) = 0;
    // Told on any thread when the line goes away for good (an unplugged
    // adapter). A line that cannot tell leaves it out.
    virtual void SetGoneReceiver(std::function<void()> /*gone*/) {}
};

#pragma once
// The byte line an update session runs on: a serial port, a network port, or
// a simulated device's line. Write and PauseBeforeFrame may block (a UART
// takes ~36 ms for a frame); the session calls them on a thread of its own.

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
    // About 1 ms, on the calling thread.
    virtual void PauseBeforeFrame() = 0;
    // Where received chunks go. After it returns the old receiver is never
    // called again; an empty one drops what arrives.
    virtual void SetReceiver(Receiver receiver) = 0;
};

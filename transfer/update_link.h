#pragma once
// The update controller's line and timers: the one thing that runs an update
// (the session, or a test's fake clock) implements it.

#include <cstddef>
#include <cstdint>

// The protocol's two timers: the request's period and the reply time-out.
enum class UpdateTimer { Request, Reply };

class UpdateLink {
public:
    virtual ~UpdateLink() = default;

    // The line. The result of a write is never looked at.
    virtual void Send(const std::uint8_t* bytes, std::size_t count) = 0;
    // The short pause the device gets before each block frame; it belongs to
    // the line's timeline, between what was sent before and what comes after.
    virtual void PauseBeforeFrame() = 0;

    // Periodic; setting a running timer restarts it with the new period.
    virtual void SetTimer(UpdateTimer timer, int periodMs) = 0;
    virtual void KillTimer(UpdateTimer timer) = 0;
};

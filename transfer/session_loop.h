#pragma once
// What an update session needs of the thread that runs it: timers by id, and
// a way to hand work to that thread from any other. The headless event loop,
// the Qt window and the Win32 window each provide one.

#include <chrono>
#include <functional>
#include <memory>

class SessionTimer {
public:
    virtual ~SessionTimer() = default;  // stops it
    // Starts it, or restarts a running one with the new period. Ticks repeat.
    virtual void Start(int periodMs) = 0;
    virtual void Stop() = 0;
};

class SessionLoop {
public:
    virtual ~SessionLoop() = default;

    // Runs work on the loop's thread, in the order posted. Safe from any thread.
    virtual void Post(std::function<void()> work) = 0;
    // A timer whose ticks run onTick on the loop's thread. id names it where
    // the platform wants one (a window timer's id).
    virtual std::unique_ptr<SessionTimer> CreateTimer(int id, std::function<void()> onTick) = 0;
    // The time its timers keep. Safe from any thread: a line's receive thread
    // stamps what arrives with it.
    virtual std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }
};

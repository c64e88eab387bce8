#pragma once
// The one thing of the event loop that each operating system does its own
// way: waiting until woken, a signal, or a time-out. Private to loop/.

#include <memory>
#include <vector>

class LoopWaiter {
public:
    LoopWaiter();
    ~LoopWaiter();
    LoopWaiter(const LoopWaiter&) = delete;
    LoopWaiter& operator=(const LoopWaiter&) = delete;

    // Ends the current or the next Wait; safe from any thread.
    void Wake();
    // From now on these signals end a Wait and are returned by it.
    bool WatchSignals(const std::vector<int>& signals);
    // Waits up to timeoutMs (-1: no limit); returns the signals that came.
    std::vector<int> Wait(int timeoutMs);

    // Each system's handles, defined in its source.
    struct Native;

private:
    std::unique_ptr<Native> m_native;
};

#pragma once
// A station's next device: after any outcome the port goes back to
// requesting, from a timer, never from inside the last update's end.

#include <functional>
#include <memory>

#include "session_loop.h"

class NextDevice {
public:
    // How long after an outcome the next device is waited for.
    static constexpr int kRestartMs = 100;

    // start begins the next device, or says false when it cannot yet (its
    // port is gone), to be asked again kRestartMs later. loop outlives this.
    NextDevice(SessionLoop& loop, int timerId, std::function<bool()> start);

    void Schedule();
    void Cancel();
    bool Pending() const { return m_pending; }

private:
    void Tick();

    std::function<bool()> m_start;
    std::unique_ptr<SessionTimer> m_timer;
    bool m_pending = false;
};

#pragma once
// A station's next device: after any outcome the port goes back to
// requesting, from a timer, never from inside the last update's end, and
// only from a quiet line. A device that bounces its ready byte as it reboots
// into the new firmware, or one left switched on that keeps talking, would
// otherwise be taken for the next device.

#include <functional>
#include <memory>

#include "session_loop.h"

class NextDevice {
public:
    // How long the line must have been quiet before the next device is
    // waited for: the reply time-out, the protocol's own measure of silence.
    // Whatever talks more often than that never starts a device; whatever
    // talks less often ends in silence after its ready byte (LineNoise).
    static constexpr int kQuietMs = 1000;

    // start begins the next device, or says false when it cannot yet (its
    // port is gone), to be asked again kQuietMs later. loop outlives this.
    NextDevice(SessionLoop& loop, int timerId, std::function<bool()> start);

    void Schedule();
    // Bytes arrived on the line while the next device is pending: they are
    // drained, and the quiet starts again.
    void Heard();
    void Cancel();
    bool Pending() const { return m_pending; }

private:
    void Tick();

    std::function<bool()> m_start;
    std::unique_ptr<SessionTimer> m_timer;
    bool m_pending = false;
};

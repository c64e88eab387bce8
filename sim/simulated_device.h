#pragma once
// A simulated device on some transport: the model behind a lock, and what it
// has seen, readable from any thread.

#include <condition_variable>
#include <mutex>

#include "device_model.h"

class SimulatedDevice {
public:
    virtual ~SimulatedDevice() = default;

    // Blocks accepted in the current (or last) update, in order.
    std::vector<FirmwareBlock> ReceivedBlocks() const;
    int RequestsHeard() const;
    int FramesReceived() const;  // resends and rejected frames included
    int UpdatesStarted() const;  // ready replies sent

    // Waits until this many blocks are accepted, or the time runs out.
    bool WaitForBlocks(std::size_t count, std::chrono::milliseconds timeout) const;

    // Switched off and on with other faults: ready for the next update, whatever it did last.
    void Reconfigure(DeviceOptions options);

protected:
    explicit SimulatedDevice(DeviceOptions options) : m_model(std::move(options)) {}
    // Feeds the model what the transport read and wakes whoever waits.
    DeviceModel::Output Feed(const std::uint8_t* bytes, std::size_t count, DeviceModel::Clock::time_point readAt);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    DeviceModel m_model;
};

#include "simulated_device.h"

std::vector<FirmwareBlock> SimulatedDevice::ReceivedBlocks() const {
    std::lock_guard lock(m_mutex);
    return m_model.Seen().received;
}

int SimulatedDevice::RequestsHeard() const {
    std::lock_guard lock(m_mutex);
    return m_model.Seen().requests;
}

int SimulatedDevice::FramesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_model.Seen().frames;
}

int SimulatedDevice::UpdatesStarted() const {
    std::lock_guard lock(m_mutex);
    return m_model.Seen().updates;
}

bool SimulatedDevice::WaitForBlocks(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_model.Seen().received.size() >= count; });
}

void SimulatedDevice::Reconfigure(DeviceOptions options) {
    std::lock_guard lock(m_mutex);
    m_model = DeviceModel(std::move(options));
}

DeviceModel::Output SimulatedDevice::Feed(const std::uint8_t* bytes, std::size_t count,
                                          DeviceModel::Clock::time_point readAt) {
    DeviceModel::Output out;
    {
        std::lock_guard lock(m_mutex);
        out = m_model.OnBytes(bytes, count, readAt);
    }
    m_changed.notify_all();
    return out;
}

#include "demo_device.h"
#include "device_simulator.h"

struct DemoDevice::Impl {
    DeviceSimulator device{DemoDeviceOptions()};
};

DemoDevice::DemoDevice() : m_impl(std::make_unique<Impl>()) {}
DemoDevice::~DemoDevice() = default;

bool DemoDevice::Start(std::string& error) {
    if (m_impl->device.Start()) return true;
    error = m_impl->device.Error();
    return false;
}

std::string DemoDevice::Port() const { return m_impl->device.PortPath(); }

UpdateLine* DemoDevice::Line() { return nullptr; }

/*
 * Runs the demo on a DeviceSimulator; Start passes on its error text, and Line stays null because
 * the device is reached through Port.
 */
#include "demo_device.h"
#include "device_simulator.h"

struct DemoDevice::Impl {
    DeviceSimulator device{DemoDeviceOptions()};
};

DemoDevice::DemoDevice() : m_impl(std::make_unique<Impl>()) {}
DemoDevice::~DemoDevice() = default;

Status DemoDevice::Start() {
    if (m_impl->device.Start()) return Done{};
    return Failed(m_impl->device.Error());
}

std::string DemoDevice::Port() const { return m_impl->device.PortPath(); }

UpdateLine* DemoDevice::Line() { return nullptr; }

/*
 * Backs the demo with a MemoryLine owned by Impl, so the pointer from Line lasts only as long as
 * the DemoDevice.
 */
#include "demo_device.h"
#include "memory_line.h"

struct DemoDevice::Impl {
    MemoryLine line{DemoDeviceOptions()};
};

DemoDevice::DemoDevice() : m_impl(std::make_unique<Impl>()) {}
DemoDevice::~DemoDevice() = default;

Status DemoDevice::Start() { return Done{}; }

std::string DemoDevice::Port() const { return {}; }

UpdateLine* DemoDevice::Line() { return &m_impl->line; }

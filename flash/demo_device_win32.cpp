#include "demo_device.h"
#include "memory_line.h"

struct DemoDevice::Impl {
    MemoryLine line{[] {
        DeviceOptions options;
        options.paced = true;
        options.powerOnDelay = std::chrono::milliseconds(1500);
        return options;
    }()};
};

DemoDevice::DemoDevice() : m_impl(std::make_unique<Impl>()) {}
DemoDevice::~DemoDevice() = default;

bool DemoDevice::Start(std::string&) { return true; }

std::string DemoDevice::Port() const { return {}; }

UpdateLine* DemoDevice::Line() { return &m_impl->line; }

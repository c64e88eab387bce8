#pragma once
// The simulated device of the programs' --demo, with DemoDeviceOptions: on
// POSIX on a pseudo-terminal, so the demo runs through the real port; on
// Windows, which has none, on an in-memory line.

#include <memory>
#include <string>

#include "result.h"
#include "update_line.h"

class DemoDevice {
public:
    DemoDevice();
    ~DemoDevice();

    Status Start();
    // The port to open, or empty when the device comes as a line of its own.
    std::string Port() const;
    UpdateLine* Line();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Ports behind a serial device server are not yet reachable from Windows.

#include "network_port.h"
#include "serial_device.h"

std::unique_ptr<SerialDevice> SerialDevice::OpenNetwork(const std::string& name, std::string& error) {
    if (!ParseNetworkPortName(name, error)) return nullptr;
    error = "network ports are not available on Windows yet: " + name;
    return nullptr;
}

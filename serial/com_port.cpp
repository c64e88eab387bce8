#include "com_port.h"

#include <chrono>
#include <thread>

#include "network_port.h"
#include "port_discovery.h"
#include "serial_device.h"

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

int CComPort::Open(const std::string& name) {
    // Close first, so the old receive thread has ended before the area is cleared
    // and before any handle is reused.
    Close();
    m_area.Clear();
    m_portName = name;
    m_openError.clear();

    if (IsNetworkPortName(name)) return OpenDevice(SerialDevice::OpenNetwork(name, m_openError));
    const std::string deviceName = Resolve(name, m_openError);
    if (deviceName.empty()) return kCannotOpen;
    auto device = SerialDevice::Open(deviceName, m_openError);
    if (!device) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device = SerialDevice::Open(deviceName, m_openError);
        if (!device) return kCannotOpen;
        m_openError.clear();
    }
    return OpenDevice(std::move(device));
}

int CComPort::OpenDevice(std::unique_ptr<SerialDevice> device) {
    if (!device) return kCannotOpen;
    const bool configured = device->Configure(m_openError);
    const bool receiving = configured && device->StartReceiving(m_area, m_handOff);
    {
        std::lock_guard lock(m_deviceMutex);
        m_device = std::move(device);
    }
    if (!configured) return kCannotConfigure;
    if (!receiving) {
        m_openError = "cannot start the receive thread";
        return kCannotStartThread;
    }
    return kOpened;
}

void CComPort::Close() {
    std::unique_ptr<SerialDevice> closing;
    {
        std::lock_guard lock(m_deviceMutex);
        closing = std::move(m_device);
    }
    // The device closes as `closing` goes, after the lock: a Write waiting for it then finds no port.
}

std::string CComPort::Resolve(const std::string& name, std::string& error) {
    if (name.rfind(kUsbPrefix, 0) != 0) return name;
    std::vector<PortIdentity> ports;
    if (!DescribeComPorts(ports)) {
        error = "cannot list the serial ports to find " + name;
        return {};
    }
    return ResolveUsbSerial(name, ports, error);
}

// A server's port is looked for by connecting to it.
bool CComPort::Present(const std::string& name) {
    if (IsNetworkPortName(name)) return true;
    std::string error;
    const std::string device = Resolve(name, error);
    return !device.empty() && SerialDevice::Present(device);
}

int CComPort::Write(const std::uint8_t* bytes, int count) {
    std::lock_guard lock(m_deviceMutex);
    return m_device ? m_device->Write(bytes, count) : 0;
}

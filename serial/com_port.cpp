#include "com_port.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "network_port.h"
#include "port_discovery.h"
#include "serial_device.h"

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

CComPort::OpenResult CComPort::Open(const std::string& name) {
    // Close first, so the old receive thread has ended before the area is cleared
    // and before any handle is reused.
    Close();
    m_area.Clear();
    m_portName = name;

    if (IsNetworkPortName(name)) return OpenDevice(SerialDevice::OpenNetwork(name));
    const auto deviceName = Resolve(name);
    if (!deviceName) return {kCannotOpen, deviceName.Reason(), OpenFault::NoSuchPort};
    auto opened = SerialDevice::Open(*deviceName);
    if (!opened) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = SerialDevice::Open(*deviceName);
    }
    return OpenDevice(std::move(opened));
}

CComPort::OpenResult CComPort::OpenDevice(Result<std::unique_ptr<SerialDevice>> opened) {
    if (!opened)
        return {kCannotOpen, opened.Reason(), opened.Code() ? static_cast<OpenFault>(opened.Code()) : OpenFault::Other};
    std::unique_ptr<SerialDevice> device = std::move(*opened);
    const Status configured = device->Configure();
    const bool receiving = configured && device->StartReceiving(m_area, m_handOff);
    {
        std::lock_guard lock(m_deviceMutex);
        m_device = std::move(device);
    }
    if (!configured) return {kCannotConfigure, configured.Reason(), OpenFault::Other};
    if (!receiving) return {kCannotStartThread, "cannot start the receive thread", OpenFault::Other};
    return {};
}

void CComPort::Close() {
    // A Write stalled on a network port holds the lock for up to 2 s: it is
    // ended first. Only this thread changes m_device, so it may read it unlocked.
    if (m_device) m_device->Interrupt();
    std::unique_ptr<SerialDevice> closing;
    {
        std::lock_guard lock(m_deviceMutex);
        closing = std::move(m_device);
    }
    // The device closes as `closing` goes, after the lock: a Write waiting for it then finds no port.
}

Result<std::string> CComPort::Resolve(const std::string& name) {
    if (name.rfind(kUsbPrefix, 0) != 0) return name;
    std::vector<PortIdentity> ports;
    if (!DescribeComPorts(ports)) return Result<std::string>::Failure("cannot list the serial ports to find " + name);
    return ResolveUsbSerial(name, ports);
}

std::string CComPort::Key(const std::string& name) {
    if (IsNetworkPortName(name)) {
        std::string key = name;
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }
    const auto device = Resolve(name);
    return SerialDevice::Key(device ? *device : name);
}

// A server's port is looked for by connecting to it.
bool CComPort::Present(const std::string& name) {
    if (IsNetworkPortName(name)) return true;
    const auto device = Resolve(name);
    return device && SerialDevice::Present(*device);
}

int CComPort::Write(const std::uint8_t* bytes, int count) {
    std::lock_guard lock(m_deviceMutex);
    return m_device ? m_device->Write(bytes, count) : 0;
}

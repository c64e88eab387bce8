// Port discovery on Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// in the registry's order, through the scan written against SerialCommKey;
// the adapters' identities from SetupAPI.

// clang-format off
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include "port_discovery.h"
#include "text.h"

namespace {

// Puts the registry calls behind SerialCommKey. m_key is valid from a successful Open until Close,
// and the other methods need it in between. There is no destructor to release it, so each
// successful Open has to be paired with a Close.
class RegistrySerialComm final : public SerialCommKey {
public:
    bool Open() override {
        return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &m_key) ==
               ERROR_SUCCESS;
    }
    // The name length is in characters without the terminating null, so a name buffer needs one
    // more; the data length is in bytes.
    void QueryInfo(std::uint32_t& maxNameChars, std::uint32_t& maxDataBytes) override {
        DWORD names = 0, data = 0;
        ::RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &names, &data, nullptr,
                           nullptr);
        maxNameChars = names;
        maxDataBytes = data;
    }
    // On entry capacity counts the null's place too; on success it becomes the name's length
    // without the null. On failure it stays as it was passed in.
    void EnumValue(std::uint32_t index, char16_t* name, std::uint32_t& capacity) override {
        DWORD chars = capacity;
        if (::RegEnumValueW(m_key, index, reinterpret_cast<wchar_t*>(name), &chars, nullptr, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS) {
            capacity = chars;
        }
    }
    // size goes in as the buffer's bytes and comes back as the value's bytes. It is written back
    // on failure too, since a buffer that is too small makes the registry report the size it
    // needs.
    bool QueryValue(const char16_t* name, std::uint8_t* data, std::uint32_t& size) override {
        DWORD bytes = size;
        const bool read = ::RegQueryValueExW(m_key, reinterpret_cast<const wchar_t*>(name), nullptr, nullptr, data,
                                             &bytes) == ERROR_SUCCESS;
        size = bytes;
        return read;
    }
    void Close() override { ::RegCloseKey(m_key); }

private:
    HKEY m_key = nullptr;
};

}  // namespace

bool EnumerateComPorts(std::vector<std::string>& list) {
    RegistrySerialComm key;
    std::vector<std::u16string> names;
    // The key argument selects the overload that scans a SerialCommKey. A failed scan returns
    // before list is touched.
    if (!EnumerateComPorts(key, names)) return false;
    list.clear();
    for (const auto& name : names) list.push_back(ToUtf8(name));
    return true;
}

namespace {

std::string DeviceText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    // Zeroed, and the call is offered one character less than the array holds, so the text ends in
    // a null even if the stored string has none.
    wchar_t text[512] = {};
    // A multi-string property (the hardware ids) gives its first string.
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr)) {
        return {};
    }
    return ToUtf8(reinterpret_cast<const char16_t*>(text));
}

// Identities of the present devices of the Ports class, by port name.
std::vector<PortIdentity> PortDevices() {
    std::vector<PortIdentity> found;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    // SetupAPI rejects the structure unless cbSize is set before the first call.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        wchar_t portName[64] = {};
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // A device whose key cannot be opened, or that has no PortName below, is left out; the
        // walk goes on with the next index.
        if (key == INVALID_HANDLE_VALUE) continue;
        // 126 of the 128 bytes: up to 63 characters, with the last one kept as the null.
        DWORD size = sizeof portName - sizeof(wchar_t);
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(portName),
                                              &size) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        if (!named) continue;
        wchar_t instance[512] = {};
        ::SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr);
        found.push_back(IdentityFromDeviceIds(
            ToUtf8(reinterpret_cast<const char16_t*>(portName)), DeviceText(devices, device, SPDRP_FRIENDLYNAME),
            DeviceText(devices, device, SPDRP_HARDWAREID), ToUtf8(reinterpret_cast<const char16_t*>(instance))));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return found;
}

}  // namespace

// The registry's ports in its order, each with what SetupAPI knows of its device.
bool DescribeComPorts(std::vector<PortIdentity>& ports) {
    std::vector<std::string> names;
    if (!EnumerateComPorts(names)) return false;
    // Read once, before the loop, so that SetupAPI is not walked again for each port.
    const std::vector<PortIdentity> devices = PortDevices();
    ports.clear();
    for (auto& name : names) {
        PortIdentity port;
        port.name = name;
        for (const auto& device : devices) {
            // The copy replaces the whole entry, which is harmless to the name because both are
            // equal. A port without a matching device keeps only its name, so every registry port
            // still appears in the result.
            if (device.name == name) port = device;
        }
        ports.push_back(std::move(port));
    }
    return true;
}

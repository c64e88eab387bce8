// Port discovery on Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// in the registry's order, through the scan written against SerialCommKey;
// the adapters' identities from SetupAPI.

// clang-format off
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <map>
#include <vector>

#include "port_discovery.h"
#include "text.h"

namespace {

// The scan's key on the real registry. It holds the handle from Open to Close and has no
// destructor that closes it, so each successful Open needs its Close, which EnumerateComPorts
// makes. The casts between char16_t and wchar_t rely on both being 16 bits wide on Windows.
class RegistrySerialComm final : public SerialCommKey {
public:
    bool Open() override {
        // Any failure, a missing key included, gives false, and the listing then fails instead of
        // coming back empty.
        return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &m_key) ==
               ERROR_SUCCESS;
    }
    void QueryInfo(std::uint32_t& maxNameChars, std::uint32_t& maxDataBytes) override {
        // DWORD and std::uint32_t are distinct types here, so the call needs locals of its own.
        // They stay 0 if it fails, and the scan then uses its smallest buffers.
        DWORD names = 0, data = 0;
        ::RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &names, &data, nullptr,
                           nullptr);
        maxNameChars = names;
        maxDataBytes = data;
    }
    void EnumValue(std::uint32_t index, char16_t* name, std::uint32_t& capacity) override {
        // A failure is not reported: the scan notices the end by the name that did not change.
        DWORD chars = capacity;
        if (::RegEnumValueW(m_key, index, reinterpret_cast<wchar_t*>(name), &chars, nullptr, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS) {
            capacity = chars;
        }
    }
    bool QueryValue(const char16_t* name, std::uint8_t* data, std::uint32_t& size) override {
        DWORD bytes = size;
        const bool read = ::RegQueryValueExW(m_key, reinterpret_cast<const wchar_t*>(name), nullptr, nullptr, data,
                                             &bytes) == ERROR_SUCCESS;
        // Passed on even when the read failed, when it may be the size needed and not the size
        // read; the scan uses it only after a success.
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
    // The scan fills a list of its own, so the caller's list is emptied only once the scan has
    // succeeded.
    if (!EnumerateComPorts(key, names)) return false;
    list.clear();
    for (const auto& name : names) list.push_back(ToUtf8(name));
    return true;
}

namespace {

std::string DeviceText(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    // Zeroed, and the call is offered one character less than there is, 511 of 512, so the text
    // ends in a NUL even if the stored one does not. A property that is missing or too long gives
    // an empty text.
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
    // No device list means no identities; DescribeComPorts still lists the ports by name.
    if (devices == INVALID_HANDLE_VALUE) return found;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size and refuses the structure without it.
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        wchar_t portName[64] = {};
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as null. One unreadable device is
        // passed over and the rest are still listed.
        if (key == INVALID_HANDLE_VALUE) continue;
        DWORD size = sizeof portName - sizeof(wchar_t);
        const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(portName),
                                              &size) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        // The port name is what ties a device to a registry port, so a device without one is of no
        // use here.
        if (!named) continue;
        // Stays empty if the id cannot be read, and the identity then has no serial number.
        wchar_t instance[512] = {};
        ::SetupDiGetDeviceInstanceIdW(devices, &device, instance, 511, nullptr);
        found.push_back(IdentityFromDeviceIds(
            ToUtf8(reinterpret_cast<const char16_t*>(portName)), DeviceText(devices, device, SPDRP_FRIENDLYNAME),
            DeviceText(devices, device, SPDRP_HARDWAREID), ToUtf8(reinterpret_cast<const char16_t*>(instance))));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return found;
}

// A key's subkeys' names, at most `most` of them.
std::vector<std::wstring> Subkeys(HKEY key, DWORD most) {
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < most; ++i) {
        wchar_t name[256] = {};
        // Set anew on each pass, because the call replaces the room offered with the name's
        // length.
        DWORD chars = 255;
        // The end of the keys and an error both stop the loop, and the names found so far are
        // kept.
        if (::RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

// The latency timer of each FTDI adapter's port, by port name, from the
// driver's device parameters (Enum\FTDIBUS\<device>\<instance>), which any user may read.
std::map<std::string, unsigned> FtdiLatencyTimers() {
    std::map<std::string, unsigned> timers;
    const std::wstring root = L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
    HKEY bus = nullptr;
    // Without this key, as where no FTDI adapter was ever installed, the map is empty and no port
    // gets a latency.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &bus) != ERROR_SUCCESS) return timers;
    // Two levels down, for example VID_0403+PID_6001+A50285BIA and then 0000, whose Device
    // Parameters hold both the port name and the timer. A key that cannot be opened is skipped,
    // and the limits bound the walk.
    for (const auto& device : Subkeys(bus, 256)) {
        HKEY instances = nullptr;
        if (::RegOpenKeyExW(bus, device.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS) continue;
        for (const auto& instance : Subkeys(instances, 16)) {
            HKEY parameters = nullptr;
            const std::wstring path = instance + L"\\Device Parameters";
            if (::RegOpenKeyExW(instances, path.c_str(), 0, KEY_READ, &parameters) != ERROR_SUCCESS) continue;
            wchar_t portName[64] = {};
            DWORD size = sizeof portName - sizeof(wchar_t), type = 0;
            DWORD latency = 0, latencySize = sizeof latency;
            // Both values must be there and of the expected type before anything is stored, so
            // text is never taken for a number. The type is checked after each read because the
            // second overwrites it.
            if (::RegQueryValueExW(parameters, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ &&
                ::RegQueryValueExW(parameters, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency),
                                   &latencySize) == ERROR_SUCCESS &&
                type == REG_DWORD)
                timers[ToUtf8(reinterpret_cast<const char16_t*>(portName))] = latency;
            ::RegCloseKey(parameters);
        }
        ::RegCloseKey(instances);
    }
    ::RegCloseKey(bus);
    return timers;
}

}  // namespace

// The registry's ports in its order, each with what SetupAPI knows of its device.
bool DescribeComPorts(std::vector<PortIdentity>& ports) {
    std::vector<std::string> names;
    if (!EnumerateComPorts(names)) return false;
    // Both tables are read once, before the loop. Either may be empty: a port found in neither is
    // still listed, with its name alone.
    const std::vector<PortIdentity> devices = PortDevices();
    const std::map<std::string, unsigned> latencies = FtdiLatencyTimers();
    ports.clear();
    for (auto& name : names) {
        PortIdentity port;
        port.name = name;
        for (const auto& device : devices) {
            // Replaces the whole identity, name included, which is the same text. If several
            // devices give one name, the last is kept.
            if (device.name == name) port = device;
        }
        // Must follow the device's copy, which would overwrite the timer with an empty one.
        if (const auto latency = latencies.find(name); latency != latencies.end())
            port.latencyTimerMs = latency->second;
        ports.push_back(std::move(port));
    }
    return true;
}

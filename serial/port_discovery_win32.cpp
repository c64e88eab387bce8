// Port discovery on Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// in the registry's order, through the scan written against SerialCommKey.

#include <windows.h>

#include "port_discovery.h"
#include "text.h"

namespace {

class RegistrySerialComm final : public SerialCommKey {
public:
    bool Open() override {
        return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &m_key) ==
               ERROR_SUCCESS;
    }
    void QueryInfo(std::uint32_t& maxNameChars, std::uint32_t& maxDataBytes) override {
        DWORD names = 0, data = 0;
        ::RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &names, &data, nullptr,
                           nullptr);
        maxNameChars = names;
        maxDataBytes = data;
    }
    void EnumValue(std::uint32_t index, char16_t* name, std::uint32_t& capacity) override {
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
    if (!EnumerateComPorts(key, names)) return false;
    list.clear();
    for (const auto& name : names) list.push_back(ToUtf8(name));
    return true;
}

// The names only, for now: the adapters' identities come from SetupAPI.
bool DescribeComPorts(std::vector<PortIdentity>& ports) {
    std::vector<std::string> names;
    if (!EnumerateComPorts(names)) return false;
    ports.clear();
    for (auto& name : names) {
        PortIdentity port;
        port.name = std::move(name);
        ports.push_back(std::move(port));
    }
    return true;
}

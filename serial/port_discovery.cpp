/*
 * Turns what the system reports about serial ports into identities, and picks one port from a list
 * of them by name, by USB serial number or as the sole USB adapter. It makes no system call
 * itself: the registry is reached through SerialCommKey, and the choosing functions work on the
 * list they are handed. ResolveUsbSerial searches through FindPort, so a usb: name matches by one
 * rule in both. The registry scan must open the key before it sizes its buffers, and it closes the
 * key once a name repeats or the limit is reached.
 */
#include "port_discovery.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "network_port.h"

namespace {

// Text up to the first NUL, never past `chars` characters.
std::u16string BoundedText(const char16_t* text, std::size_t chars) {
    return {text, std::find(text, text + chars, u'\0')};
}

// Registry data as wide text: little-endian pairs of bytes, within the size read.
std::u16string DataText(const std::uint8_t* data, std::uint32_t size) {
    std::u16string text;
    // An odd last byte has no partner and is dropped: 5 bytes give at most two characters.
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == u'\0') break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

std::string PortIdentity::Description() const {
    std::string text;
    // The separator goes in front of a part only when text already stands before it, so missing
    // parts leave no stray blanks or commas.
    auto add = [&text](const char* separator, const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text.append(separator);
        text.append(part);
    };
    add(" ", manufacturer);
    add(" ", product);
    if (IsUsb()) add(" ", "(" + vendorId + ":" + productId + ")");
    if (!serial.empty()) add(", ", "serial " + serial);
    add(", ", stableName);
    return text;
}

int LatencyCostPercent(unsigned ms) {
    constexpr double kBlockRoundTripMs = 37.0;
    // The max keeps a timer of 0 from wrapping round in the unsigned subtraction. For 16 ms: 15 *
    // 100 / 37 is 40.5, a fifth of that rounds to 8, and the result is 40.
    const double percent = (std::max(ms, 1u) - 1) * 100.0 / kBlockRoundTripMs;
    return static_cast<int>(std::lround(percent / 5.0)) * 5;
}

namespace {

// The four hex digits after key (VID_ or PID_) in id, or empty.
std::string IdAfter(const std::string& id, const std::string& key) {
    const std::size_t at = id.find(key);
    // substr would quietly return fewer than four characters at the end of the text, so a cut-off
    // id is refused here.
    if (at == std::string::npos || at + key.size() + 4 > id.size()) return {};
    const std::string digits = id.substr(at + key.size(), 4);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    std::string lower;
    for (const char c : digits) lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return lower;
}

}  // namespace

PortIdentity IdentityFromDeviceIds(const std::string& name, const std::string& friendlyName,
                                   const std::string& hardwareId, const std::string& instanceId) {
    PortIdentity port;
    port.name = name;
    port.product = friendlyName;
    port.stableName = hardwareId;
    port.vendorId = IdAfter(hardwareId, "VID_");
    port.productId = IdAfter(hardwareId, "PID_");
    // Both ids or neither: IsUsb looks at the vendor id alone, so half a pair would pass for a USB
    // adapter.
    if (port.vendorId.empty() || port.productId.empty()) port.vendorId = port.productId = {};
    if (instanceId.rfind("USB\\", 0) == 0) {
        // USB\VID_x&PID_y\SERIAL; an instance part with '&' is made up by Windows, not the adapter's.
        const std::string last = instanceId.substr(instanceId.rfind('\\') + 1);
        if (last.find('&') == std::string::npos) port.serial = last;
    } else if (instanceId.rfind("FTDIBUS\\", 0) == 0) {
        // FTDIBUS\VID_x+PID_y+SERIALA\0000: the serial, then the port's letter.
        const std::size_t plus = instanceId.rfind('+'), slash = instanceId.find('\\', plus);
        if (plus != std::string::npos && slash != std::string::npos && slash > plus + 2)
            port.serial = instanceId.substr(plus + 1, slash - plus - 2);
    }
    return port;
}

std::optional<PortIdentity> FindPort(const std::string& name, const std::vector<PortIdentity>& known) {
    if (IsNetworkPortName(name)) return std::nullopt;
    const std::string_view usb = kUsbPrefix;
    if (name.starts_with(usb)) {
        const std::string_view serial = std::string_view(name).substr(usb.size());
        for (const auto& port : known) {
            // Without the check for an empty serial, a bare "usb:" would match the first adapter
            // that has none.
            if (!port.serial.empty() && port.serial == serial) return port;
        }
        return std::nullopt;
    }
    // Open takes a device's name with or without its folder.
    const auto device = [](std::string_view text) {
        constexpr std::string_view dev = "/dev/";
        return text.starts_with(dev) ? text.substr(dev.size()) : text;
    };
    for (const auto& port : known) {
        // Both sides lose the folder, so ttyUSB0 and /dev/ttyUSB0 match either way round. The
        // first match in list order wins.
        if (!name.empty() && device(port.name) == device(name)) return port;
        // A link that survives replugging (Windows' stable name is a hardware id, no path).
        if (port.stableName.starts_with('/') && port.stableName == name) return port;
    }
    return std::nullopt;
}

Result<std::string> ResolveUsbSerial(const std::string& name, const std::vector<PortIdentity>& ports) {
    // The prefix is optional here and put back for the search, so a bare COM3 is looked up as a
    // serial number and never as a port name. sizeof counts the terminator, hence the - 1.
    const std::string serial = name.starts_with(kUsbPrefix) ? name.substr(sizeof kUsbPrefix - 1) : name;
    if (const auto port = FindPort(kUsbPrefix + serial, ports)) return port->name;
    std::string present;
    for (const auto& port : ports) {
        if (!port.serial.empty()) present += (present.empty() ? "" : ", ") + port.serial;
    }
    return Result<std::string>::Failure("no adapter with serial number " + serial + " (" +
                                        (present.empty() ? std::string("no adapter with a serial number is plugged in")
                                                         : "serial numbers present: " + present) +
                                        ")");
}

Result<std::string> OnlyUsbAdapter(const std::vector<PortIdentity>& ports) {
    std::string usb, other;
    int usbCount = 0;
    for (const auto& port : ports) {
        std::string& names = port.IsUsb() ? usb : other;
        names += (names.empty() ? "" : ", ") + port.name;
        if (port.IsUsb()) ++usbCount;
    }
    // With exactly one adapter the joined text is just its name, with no separator, so it can be
    // returned as it is.
    if (usbCount == 1) return usb;
    if (usbCount > 1) return Result<std::string>::Failure("several USB serial adapters are plugged in (" + usb + ")");
    return Result<std::string>::Failure("no USB serial adapter is plugged in" +
                                        (other.empty() ? "" : " (other ports: " + other + ")"));
}

bool EnumerateComPorts(SerialCommKey& key, std::vector<std::u16string>& list) {
    if (!key.Open()) return false;
    std::uint32_t maxNameChars = 0, maxDataBytes = 0;
    key.QueryInfo(maxNameChars, maxDataBytes);
    // Room for the starting text "1" even when the key has no values.
    const std::uint32_t nameChars = std::max<std::uint32_t>(maxNameChars + 1, 2);
    const std::uint32_t dataBytes = maxDataBytes + 1;
    std::vector<char16_t> name(nameChars, u'\0');
    std::vector<std::uint8_t> data(dataBytes, 0);

    // Cleared only after the key has opened, so a failed open leaves the caller's list alone.
    list.clear();
    // Enumeration past the last value leaves the buffer as it was, so an
    // unchanged name marks the end. "1" keeps pass 0 of an empty key going.
    std::u16string previous;
    name[0] = u'1';
    name[1] = u'\0';
    std::uint32_t nameCapacity = nameChars;
    std::uint32_t dataSize = dataBytes;
    // On an empty key, pass 0 finds the name "1" still in place, fails to read such a value and
    // remembers it; pass 1 finds it again and stops with an empty list.
    for (std::uint32_t index = 0; index < kMaxPortValues; ++index) {
        key.EnumValue(index, name.data(), nameCapacity);
        std::u16string current = BoundedText(name.data(), name.size());
        if (current == previous) break;
        if (key.QueryValue(current.c_str(), data.data(), dataSize)) {
            // The size reported is capped at the buffer's, so decoding cannot run past it. A value
            // that cannot be read is skipped and the scan goes on.
            list.push_back(DataText(data.data(), std::min(dataSize, dataBytes)));
        }
        previous = std::move(current);
        // Both sizes are lowered by the calls, so each pass must start again from the full
        // buffers, or a short name would leave too little room for a longer one.
        nameCapacity = nameChars;
        dataSize = dataBytes;
    }
    key.Close();
    return true;
}

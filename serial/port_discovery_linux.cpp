/*
 * Lists the serial ports that sysfs shows under a tty class folder and looks up the USB adapter
 * behind them. EnumerateSysfsPorts filters and sorts the names; DescribeSysfsPorts starts from
 * that list, so both give the same ports in the same order, and adds USB ids and a stable link.
 * The folders are parameters, and the two functions at the end pass in the system's own paths.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

#include "port_discovery.h"

namespace fs = std::filesystem;

namespace {

// ttyUSB10 sorts after ttyUSB2.
std::tuple<std::string, unsigned long, std::string> NaturalKey(const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const std::string number = name.substr(digits);
    // At most nine digits, so that std::stoul fits even a 32-bit unsigned long. The full name goes
    // last to settle ties: ttyS1 and ttyS01 both give ttyS and 1.
    if (number.empty() || number.size() > 9) return {name, 0, name};
    return {name.substr(0, digits), std::stoul(number), name};
}

// A tty with hardware behind it has a device link; the legacy 8250 ports that
// every kernel registers whether or not a UART exists sit on the platform bus.
bool HasRealDevice(const fs::path& tty) {
    std::error_code ec;
    if (!fs::exists(tty / "device", ec)) return false;
    const fs::path subsystem = fs::canonical(tty / "device" / "subsystem", ec);
    // A subsystem link that cannot be resolved keeps the port in the list.
    return ec || subsystem.filename() != "platform";
}

}  // namespace

bool EnumerateSysfsPorts(const std::string& ttyClassDir, std::vector<std::string>& list) {
    std::error_code ec;
    fs::directory_iterator entries(ttyClassDir, ec);
    if (ec) return false;
    std::vector<std::string> found;
    for (const auto& entry : entries) {
        if (HasRealDevice(entry.path())) found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return NaturalKey(a) < NaturalKey(b); });
    list = std::move(found);
    return true;
}

namespace {

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device a tty hangs under: the nearest folder above its device with
// a vendor id (an interface or two up for serial converters and modems).
fs::path UsbDevice(const fs::path& tty) {
    std::error_code ec;
    fs::path at = fs::canonical(tty / "device", ec);
    // For a converter, device resolves to something like .../1-1/1-1:1.0/ttyUSB0, and idVendor
    // turns up two steps up, in 1-1. The limit of four folders keeps the search from climbing to
    // an unrelated device.
    for (int up = 0; !ec && up < 4 && at.has_relative_path(); ++up, at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec)) return at;
    }
    return {};
}

}  // namespace

bool DescribeSysfsPorts(const std::string& ttyClassDir, const std::string& byIdDir, std::vector<PortIdentity>& ports) {
    std::vector<std::string> names;
    if (!EnumerateSysfsPorts(ttyClassDir, names)) return false;
    ports.clear();
    for (const auto& name : names) {
        PortIdentity port;
        port.name = name;
        if (const fs::path usb = UsbDevice(fs::path(ttyClassDir) / name); !usb.empty()) {
            port.vendorId = FirstLine(usb / "idVendor");
            port.productId = FirstLine(usb / "idProduct");
            port.manufacturer = FirstLine(usb / "manufacturer");
            port.product = FirstLine(usb / "product");
            port.serial = FirstLine(usb / "serial");
        }
        std::error_code ec;
        for (const auto& link : fs::directory_iterator(byIdDir, ec)) {
            // The links are relative, such as ../../ttyUSB0, so only the last part is compared.
            // With several links to one tty, the last one read wins.
            if (fs::read_symlink(link.path(), ec).filename() == name) port.stableName = link.path().string();
        }
        ports.push_back(std::move(port));
    }
    return true;
}

bool EnumerateComPorts(std::vector<std::string>& list) { return EnumerateSysfsPorts("/sys/class/tty", list); }

bool DescribeComPorts(std::vector<PortIdentity>& ports) {
    return DescribeSysfsPorts("/sys/class/tty", "/dev/serial/by-id", ports);
}

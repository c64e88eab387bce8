#pragma once
// The serial ports present on this machine, in a stable order whose first
// entry is the port to open at start-up.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

// Empties and refills list; false (list untouched) when the ports cannot be listed at all.
bool EnumerateComPorts(std::vector<std::string>& list);

// What the system knows of a port beyond its name: for a USB adapter its ids,
// its maker's texts and serial number, and a name that survives replugging.
struct PortIdentity {
    std::string name;                 // as CComPort::Open takes it
    std::string vendorId, productId;  // four hex digits each
    std::string manufacturer, product, serial;
    std::string stableName;  // Linux: /dev/serial/by-id/...; Windows: the hardware id
    // Windows: an FTDI adapter's latency timer, how long it holds what it received.
    std::optional<unsigned> latencyTimerMs;

    bool IsUsb() const { return !vendorId.empty(); }
    // In one line for a person: "FTDI FT232R USB UART (0403:6001), serial A50285BI, /dev/serial/by-id/..."
    std::string Description() const;
};

// An FTDI adapter holds each reply up to its latency timer; past 2 ms that
// costs an update time worth telling (on Linux the driver is asked for low latency).
constexpr unsigned kLatencyWorthTelling = 3;
// How much longer an update takes at this latency timer than at 1 ms, in
// percent to the nearest 5: a block and its reply take about 37 ms at 19200 baud.
int LatencyCostPercent(unsigned ms);

// The ports EnumerateComPorts lists, in its order, each with its identity.
bool DescribeComPorts(std::vector<PortIdentity>& ports);
// Linux: the same from a sysfs tty class folder and a /dev/serial/by-id folder.
bool DescribeSysfsPorts(const std::string& ttyClassDir, const std::string& byIdDir, std::vector<PortIdentity>& ports);

// Windows: what SetupAPI tells of a port's device (its friendly name, first
// hardware id and instance id) as an identity: the USB ids from VID_/PID_,
// the serial number from a USB instance id (USB\VID_2341&PID_0043\SERIAL) or
// an FTDI one (FTDIBUS\VID_0403+PID_6001+SERIALA\0000), the hardware id as the stable name.
PortIdentity IdentityFromDeviceIds(const std::string& name, const std::string& friendlyName,
                                   const std::string& hardwareId, const std::string& instanceId);

// A port named by its adapter's serial number, usb:SERIAL, so that scripts
// survive replugging.
constexpr char kUsbPrefix[] = "usb:";

// The known port a name means, however it is named: as listed (ttyUSB0, COM3),
// as a /dev/ path of it (/dev/ttyUSB0, its /dev/serial/by-id/ link), or by its
// adapter's whole serial number (usb:SERIAL). A network name (tcp://,
// rfc2217://) means no known port. Nothing when no known port matches.
std::optional<PortIdentity> FindPort(const std::string& name, const std::vector<PortIdentity>& known);

// The port's name for usb:SERIAL, or refused naming the serials present.
Result<std::string> ResolveUsbSerial(const std::string& name, const std::vector<PortIdentity>& ports);

// The port to use when none is named: the only USB adapter present. A built-in
// UART (ttyS0, COM1) is never taken, as no device may be behind it. Refused,
// naming what is present, when there is no USB adapter or several.
Result<std::string> OnlyUsbAdapter(const std::vector<PortIdentity>& ports);

// Linux: ports with real hardware behind them under a sysfs tty class folder
// (/sys/class/tty), as device names that CComPort::Open accepts, in natural
// order (ttyS2 before ttyS10).
bool EnumerateSysfsPorts(const std::string& ttyClassDir, std::vector<std::string>& list);

// Windows: the registry key in which serial drivers enter their ports. The
// calls mirror the registry's own so that the scan can be tested with a fake.
class SerialCommKey {
public:
    virtual ~SerialCommKey() = default;
    virtual bool Open() = 0;
    // Longest value name in characters (no terminator) and longest data in bytes.
    virtual void QueryInfo(std::uint32_t& maxNameChars, std::uint32_t& maxDataBytes) = 0;
    // Writes the name of value `index`, terminated, if it fits in `capacity`
    // characters, and lowers `capacity` to its length. With no value there,
    // the buffer is left as it was.
    virtual void EnumValue(std::uint32_t index, char16_t* name, std::uint32_t& capacity) = 0;
    // Reads the named value's data; `size` in bytes, lowered to what was read.
    virtual bool QueryValue(const char16_t* name, std::uint8_t* data, std::uint32_t& size) = 0;
    virtual void Close() = 0;
};

constexpr std::uint32_t kMaxPortValues = 256;

bool EnumerateComPorts(SerialCommKey& key, std::vector<std::u16string>& list);

#include "port_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// A registry key as the registry shows it to the scan.
class FakeKey : public SerialCommKey {
public:
    struct Value {
        std::u16string name;
        std::vector<std::uint8_t> data;
        // When false, the value is still enumerated by name but reading its data fails.
        bool readable = true;
    };
    bool exists = true;
    std::vector<Value> values;
    int enumCalls = 0;
    bool closed = false;

    // Encodes text as the registry stores it: UTF-16, low byte first, then two zero bytes unless
    // terminated is false. "COM5" becomes 43 00 4F 00 4D 00 35 00 00 00, ten bytes.
    static std::vector<std::uint8_t> Text(std::u16string_view text, bool terminated = true) {
        std::vector<std::uint8_t> data;
        for (char16_t c : text) {
            data.push_back(static_cast<std::uint8_t>(c & 0xFF));
            data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        if (terminated) data.insert(data.end(), {0, 0});
        return data;
    }

    bool Open() override { return exists; }
    // The longest name is given in characters without its terminator, the largest data in bytes.
    // EnumValue wants room for the terminator too, so a buffer of exactly maxNameChars is one
    // character short for the longest name.
    void QueryInfo(std::uint32_t& maxNameChars, std::uint32_t& maxDataBytes) override {
        maxNameChars = maxDataBytes = 0;
        for (const auto& v : values) {
            maxNameChars = std::max<std::uint32_t>(maxNameChars, static_cast<std::uint32_t>(v.name.size()));
            maxDataBytes = std::max<std::uint32_t>(maxDataBytes, static_cast<std::uint32_t>(v.data.size()));
        }
    }
    // Capacity is the buffer's size in characters on entry and the name's length without the
    // terminator on return: a name of 12 characters needs 13 and gives back 12. Past the last
    // value, or with too small a buffer, name and capacity stay untouched and nothing is returned,
    // so the caller can tell only from what it put there before. Such calls count in enumCalls as
    // well.
    void EnumValue(std::uint32_t index, char16_t* name, std::uint32_t& capacity) override {
        ++enumCalls;
        if (index >= values.size()) return;
        const auto& v = values[index];
        if (v.name.size() + 1 > capacity) return;
        std::copy(v.name.begin(), v.name.end(), name);
        name[v.name.size()] = u'\0';
        capacity = static_cast<std::uint32_t>(v.name.size());
    }
    // Size is the buffer's size in bytes on entry and the number of bytes copied on success. An
    // unknown name, an unreadable value and too small a buffer all give false and leave data and
    // size alone.
    bool QueryValue(const char16_t* name, std::uint8_t* data, std::uint32_t& size) override {
        for (const auto& v : values) {
            if (v.name != name) continue;
            if (!v.readable || v.data.size() > size) return false;
            std::copy(v.data.begin(), v.data.end(), data);
            size = static_cast<std::uint32_t>(v.data.size());
            return true;
        }
        return false;
    }
    void Close() override { closed = true; }
};

TEST(RegistryPorts, ListsTheValuesInEnumerationOrder) {
    FakeKey key;
    key.values = {{u"\\Device\\Serial0", FakeKey::Text(u"COM5")},
                  {u"\\Device\\VCP0", FakeKey::Text(u"COM3")},
                  {u"\\Device\\Serial1", FakeKey::Text(u"COM12")}};
    // The old entry must be gone afterwards: a successful scan replaces the list and does not
    // append to it.
    std::vector<std::u16string> list = {u"stale"};
    EXPECT_TRUE(EnumerateComPorts(key, list));
    // The order of enumeration is kept; the ports are not sorted by number.
    EXPECT_EQ(list, (std::vector<std::u16string>{u"COM5", u"COM3", u"COM12"}));
    EXPECT_TRUE(key.closed);
}

TEST(RegistryPorts, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<FakeKey::Value> values;
        std::vector<std::u16string> expected;
        // Shows where the scan stopped, which the resulting list alone does not tell.
        int enumCalls;
    };
    std::vector<FakeKey::Value> many;
    for (int i = 0; i < 300; ++i) {
        const auto n = std::to_string(i);
        many.push_back(
            {u"S" + std::u16string(n.begin(), n.end()), FakeKey::Text(u"COM" + std::u16string(n.begin(), n.end()))});
    }
    // The ports expected from 300 values: COM0 to COM255. The scan stops after 256 calls although
    // more values follow.
    std::vector<std::u16string> first256;
    for (int i = 0; i < 256; ++i) {
        const auto n = std::to_string(i);
        first256.push_back(u"COM" + std::u16string(n.begin(), n.end()));
    }
    // The call past the last value is what finds the end, so one value takes 2 calls and three
    // take 4, the unreadable one included, since it is skipped without ending the scan. An empty
    // name does end it, even with a value behind it. The odd-sized data holds three whole
    // characters and half of a fourth; the half is dropped, which leaves "COM".
    const std::vector<Case> cases = {
        {"no values: two passes", {}, {}, 2},
        {"unreadable value between two",
         {{u"A", FakeKey::Text(u"COM1")}, {u"B", FakeKey::Text(u"COM2"), false}, {u"C", FakeKey::Text(u"COM3")}},
         {u"COM1", u"COM3"},
         4},
        {"empty name at index 0 ends pass 0", {{u"", FakeKey::Text(u"COM1")}, {u"B", FakeKey::Text(u"COM2")}}, {}, 1},
        {"300 values: 256 examined", many, first256, 256},
        {"data without terminator", {{u"A", FakeKey::Text(u"COM7", false)}}, {u"COM7"}, 2},
        {"odd-sized data", {{u"A", {'C', 0, 'O', 0, 'M', 0, '9'}}}, {u"COM"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKey key;
        key.values = c.values;
        std::vector<std::u16string> list;
        EXPECT_TRUE(EnumerateComPorts(key, list));
        EXPECT_EQ(list, c.expected);
        EXPECT_EQ(key.enumCalls, c.enumCalls);
    }
}

TEST(RegistryPorts, AMissingKeyLeavesTheListAlone) {
    FakeKey key;
    key.exists = false;
    std::vector<std::u16string> list = {u"COM4"};
    EXPECT_FALSE(EnumerateComPorts(key, list));
    EXPECT_EQ(list, std::vector<std::u16string>{u"COM4"});
}

class SysfsPorts : public ::testing::Test {
protected:
    // The process id keeps test programs running at the same time out of each other's trees.
    fs::path root = fs::temp_directory_path() / ("brivane-sysfs-" + std::to_string(::getpid()));

    void TearDown() override { fs::remove_all(root); }

    // A tty entry; bus names the device's subsystem, empty for a tty without a device.
    void AddTty(const std::string& name, const std::string& bus) {
        // Builds the links a scan follows: class/tty/NAME/device leads to devices/NAME, whose
        // subsystem link leads to bus/BUS. Ttys may share a bus, since an existing folder is no
        // error, but each name can be added only once, because creating a link that exists throws.
        const fs::path tty = root / "class" / "tty" / name;
        fs::create_directories(tty);
        if (bus.empty()) return;
        const fs::path device = root / "devices" / name;
        fs::create_directories(device);
        fs::create_directories(root / "bus" / bus);
        fs::create_directory_symlink(root / "bus" / bus, device / "subsystem");
        fs::create_directory_symlink(device, tty / "device");
    }
};

TEST_F(SysfsPorts, ListsRealPortsInNaturalOrder) {
    AddTty("ttyUSB10", "usb-serial");
    AddTty("ttyUSB2", "usb-serial");
    AddTty("ttyS0", "pnp");
    AddTty("ttyS1", "platform");  // a placeholder the kernel registers without hardware
    AddTty("ttyACM0", "usb");
    AddTty("tty0", "");  // a console, no device behind it
    AddTty("ptmx", "");
    std::vector<std::string> list = {"stale"};
    EXPECT_TRUE(EnumerateSysfsPorts((root / "class" / "tty").string(), list));
    // Natural order compares the numbers as numbers: ttyUSB2 comes before ttyUSB10, which plain
    // string order would put first. ttyS1 is left out for its platform bus, tty0 and ptmx for
    // having no device.
    EXPECT_EQ(list, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB2", "ttyUSB10"}));
}

TEST_F(SysfsPorts, AnUnreadableFolderLeavesTheListAlone) {
    std::vector<std::string> list = {"ttyUSB0"};
    // The folder was never created, so it cannot be read; the call reports false and keeps the old
    // entry.
    EXPECT_FALSE(EnumerateSysfsPorts((root / "missing").string(), list));
    EXPECT_EQ(list, std::vector<std::string>{"ttyUSB0"});
}

// A fixture laid out as the kernel lays out an FTDI converter (ttyUSB0, the
// tty two folders below its USB device), a CDC modem (ttyACM0, one below) and
// a legacy UART placeholder, with their /dev/serial/by-id links.
const std::string kFixture = BRIVANE_SYSFS_FIXTURE;

// Reads the fixture afresh on each call. The tests below rely on the order, ttyACM0 first and
// ttyUSB0 second, and on the UART placeholder being left out.
std::vector<PortIdentity> FixturePorts() {
    std::vector<PortIdentity> ports;
    EXPECT_TRUE(DescribeSysfsPorts(kFixture + "/class/tty", kFixture + "/dev/serial/by-id", ports));
    return ports;
}

TEST(UsbIdentity, EachAdapterIsDescribedFromSysfs) {
    const auto ports = FixturePorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[0].vendorId, "2341");
    EXPECT_EQ(ports[0].serial, "75830303934351F0E1B2");
    const PortIdentity& ftdi = ports[1];
    EXPECT_EQ(ftdi.name, "ttyUSB0");
    // The description joins the names, the ids, the serial number and the by-id link. A port with
    // only a name, like the one below, gets an empty description.
    EXPECT_EQ(ftdi.Description(), "FTDI FT232R USB UART (0403:6001), serial A50285BI, " + kFixture +
                                      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    PortIdentity bare;
    bare.name = "ttyS4";
    EXPECT_EQ(bare.Description(), "") << "a port the system knows nothing more of";
}

TEST(UsbIdentity, ASerialNumberNamesItsPort) {
    const auto ports = FixturePorts();
    EXPECT_EQ(*ResolveUsbSerial("usb:A50285BI", ports), "ttyUSB0");
    EXPECT_EQ(*ResolveUsbSerial("usb:75830303934351F0E1B2", ports), "ttyACM0");

    const auto partial = ResolveUsbSerial("usb:A5028", ports);
    EXPECT_FALSE(partial) << "a part of a serial number is not enough";
    // A failed lookup lists the serial numbers that are present, in the order of the ports, so
    // that the user can correct the name. With no serial number to list, the wording below is used
    // instead.
    EXPECT_EQ(partial.Reason(),
              "no adapter with serial number A5028 (serial numbers present: 75830303934351F0E1B2, A50285BI)");
    const auto none = ResolveUsbSerial("usb:X", {});
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Reason(), "no adapter with serial number X (no adapter with a serial number is plugged in)");
}

TEST(FindPort, EveryKindOfNameFindsItsKnownPortAndNoOther) {
    std::vector<PortIdentity> known = FixturePorts();  // ttyACM0, ttyUSB0 (serial A50285BI)
    PortIdentity uart, listedWithFolder;
    uart.name = "ttyS0";
    listedWithFolder.name = "/dev/ttyS1";
    known.push_back(uart);
    known.push_back(listedWithFolder);
    // The instance id ends the serial number with an extra A, which is removed, so this port is
    // found below as usb:A7ZX1B2C.
    known.push_back(IdentityFromDeviceIds("COM3", "USB Serial Port (COM3)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
                                          "FTDIBUS\\VID_0403+PID_6001+A7ZX1B2CA\\0000"));
    const std::string byId = kFixture + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    struct Case {
        std::string name;
        const char* found;  // the known port's name, or nullptr
    };
    // A port matches with or without /dev/, whichever way it was listed, and the result carries
    // the name from the list: asking for ttyS1 gives /dev/ttyS1. Otherwise the whole name has to
    // match, so a longer or shorter one finds nothing. Network names find no port here, even with
    // a known port's name inside.
    const Case cases[] = {
        {"ttyUSB0", "ttyUSB0"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {byId, "ttyUSB0"},
        {"ttyS0", "ttyS0"},
        {"/dev/ttyS0", "ttyS0"},
        {"ttyS1", "/dev/ttyS1"},
        {"/dev/ttyS1", "/dev/ttyS1"},
        {"COM3", "COM3"},
        {"usb:A50285BI", "ttyUSB0"},
        {"usb:75830303934351F0E1B2", "ttyACM0"},
        {"usb:A7ZX1B2C", "COM3"},
        {"usb:A5028", nullptr},  // a part of a serial number is not enough
        {"usb:", nullptr},       // ttyS0 has no serial number, and that is no match
        {"usb:ttyUSB0", nullptr},
        {"ttyUSB", nullptr},
        {"ttyUSB01", nullptr},
        {"/dev/ttyUSB1", nullptr},
        {"dev/ttyUSB0", nullptr},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", nullptr},  // another machine's link
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", nullptr},  // a hardware id names a kind, not a port
        {"tcp://127.0.0.1:4001", nullptr},
        {"rfc2217://ttyUSB0:4001", nullptr},
        {"", nullptr},
        {"/dev/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = FindPort(c.name, known);
        // Must stop the case when the two disagree, since the name is compared only if a port was
        // found.
        ASSERT_EQ(port.has_value(), c.found != nullptr);
        if (port) {
            EXPECT_EQ(port->name, c.found);
        }
    }
    EXPECT_FALSE(FindPort("ttyUSB0", {}));
}

TEST(UsbIdentity, WithNoPortNamedOnlyTheOneUsbAdapterIsTaken) {
    const auto fixture = FixturePorts();  // ttyACM0 and ttyUSB0, both USB
    PortIdentity uart;
    uart.name = "ttyS0";
    struct Case {
        const char* what;
        std::vector<PortIdentity> ports;
        std::string port, error;
    };
    // Either the port or the error is empty in each case. A UART is not taken even when it is the
    // only port; it is just mentioned in the reason. Two adapters are refused, as there is no
    // ground for preferring one.
    const Case cases[] = {
        {"one adapter beside a UART", {uart, fixture[1]}, "ttyUSB0", ""},
        {"two adapters", fixture, "", "several USB serial adapters are plugged in (ttyACM0, ttyUSB0)"},
        {"a UART only", {uart}, "", "no USB serial adapter is plugged in (other ports: ttyS0)"},
        {"nothing", {}, "", "no USB serial adapter is plugged in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto port = OnlyUsbAdapter(c.ports);
        EXPECT_EQ(port ? *port : "", c.port);
        EXPECT_EQ(port ? "" : port.Reason(), c.error);
    }
}

TEST(UsbIdentity, WindowsDeviceIdsGiveTheSameIdentity) {
    struct Case {
        std::string hardwareId, instanceId;
        std::string vendorId, productId, serial;
    };
    // The ids come out in lower case, 1A86 as 1a86. For the FTDI device the serial number is the
    // part after the second plus sign without its final A: A50285BIA gives A50285BI. A last part
    // containing ampersands, such as 5&2B9E0E6C&0&2, is not taken for a serial number. Without VID
    // and PID, as for the ACPI port, all three fields stay empty.
    const Case cases[] = {
        {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043\\75830303934351F0E1B2", "2341", "0043",
         "75830303934351F0E1B2"},
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "0403", "6001",
         "A50285BI"},
        // Windows makes an instance id up for an adapter without a serial number.
        {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523\\5&2B9E0E6C&0&2", "1a86", "7523", ""},
        {"ACPI\\PNP0501", "ACPI\\PNP0501\\1", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instanceId);
        const PortIdentity port = IdentityFromDeviceIds("COM3", "USB Serial Port (COM3)", c.hardwareId, c.instanceId);
        EXPECT_EQ(port.name, "COM3");
        EXPECT_EQ(port.vendorId, c.vendorId);
        EXPECT_EQ(port.productId, c.productId);
        EXPECT_EQ(port.serial, c.serial);
        // The hardware id is kept unchanged, upper case included, unlike the vendor and product
        // ids taken from it.
        EXPECT_EQ(port.stableName, c.hardwareId);
        EXPECT_EQ(port.product, "USB Serial Port (COM3)");
    }
}

}  // namespace

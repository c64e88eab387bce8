// brivane-flash, the real program: its command line, what it refuses before
// anything is sent, its help, its version and --list-ports.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "flash_program.h"
#include "port_listing.h"

using namespace std::chrono_literals;

namespace {

// Each image is wrong in one way only, so that its message can come from one check: the 4096 and 0
// block files have exactly the size their count calls for, and the truncated one has an allowed
// count. A refusal is exit code 2, a single line on standard error and a device that heard no
// request.
TEST(Flash, BadImagesAreRefusedBeforeAnyByteIsSent) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty name: no file at all
        std::string message;
    };
    // The block count goes in the first two bytes, low byte first: 645 is 0x0285, stored as 0x85
    // 0x02. The size is given separately, so a file can promise more than it holds: 645 blocks
    // need 32 + 645 * 68 = 43892 bytes, and the truncated case gets 30000. The size must be at
    // least 2 for these writes to stay inside the vector.
    auto image = [](unsigned count, std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0x5A);
        bytes[0] = static_cast<std::uint8_t>(count & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(count >> 8);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"missing", {}, "cannot read"},
        {"header only in part", image(1, 10), "is not a firmware image: 10 bytes, shorter than its 32-byte header"},
        {"truncated", image(645, 30'000), "is truncated: its 645 blocks need 43892 bytes, it has 30000"},
        {"4096 blocks", image(4096, ImageSizeFor(4096)), "holds 4096 blocks; at most 4095 are allowed"},
        {"0 blocks", image(0, ImageSizeFor(0)), "holds 0 blocks; at least 1 is needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Scratch(std::string("image-") + c.name);
        // Empty bytes, not an empty name, mark the case whose file is never written; the program
        // is still given its path.
        if (!c.bytes.empty()) {
            // The stream is a temporary, closed at the end of this statement, so the whole file is
            // on disk before the program starts.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        // A new device for each case, so that the count of requests below belongs to this image
        // alone.
        Device device;
        Flash flash({"--port", device.Port(), "--image", file.string()});
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, c.message)) << flash.err;
        EXPECT_EQ(std::count(flash.err.begin(), flash.err.end(), '\n'), 1) << "one clear line";
        // A count of zero proves something only once the simulator has read everything that was
        // written; without this wait, a request still on its way would be missed.
        ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));  // everything the program wrote
        EXPECT_EQ(device.sim.RequestsHeard(), 0);
        // For the missing case there is nothing to remove, which fs::remove reports by returning
        // false and not by throwing.
        fs::remove(file);
    }
}

// None of these can be read as an image, and two would hang a careless reader: opening a FIFO for
// reading blocks until a writer comes, and /dev/zero never ends. Hence the refusal by file type,
// and the 10 s limit on the wait.
TEST(Flash, AFifoOrADeviceAsTheImageIsRefusedAtOnce) {
    const fs::path fifo = Scratch("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = Scratch("folder");
    fs::create_directory(folder);
    for (const std::string& path : {fifo.string(), folder.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // The port does not exist either, which alone would end with exit code 3; getting 2 shows
        // that the image is judged before the port is opened.
        Flash flash({"--port", "ttyBRIVANE_MISSING", "--image", path});
        EXPECT_EQ(flash.Wait(10s), 2);
        EXPECT_TRUE(Contains(flash.err, "cannot read " + path + ": not a regular file")) << flash.err;
    }
    // The loop uses EXPECT, not ASSERT, so a failed case still gets here. A FIFO left behind would
    // make the mkfifo of the next run fail if it got the same path.
    fs::remove(fifo);
    fs::remove(folder);
}

TEST(Flash, HelpFitsEightyColumnsAndNamesEveryExitCode) {
    Flash flash({"--help"});
    EXPECT_EQ(flash.Wait(), 0);
    std::istringstream lines(flash.out);
    // getline drops the newline, so a line of exactly 80 characters passes. size() counts bytes,
    // which equal columns as long as the help is plain ASCII.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // The leading spaces are part of what is looked for: they tie each code to its own row of the
    // table, where a bare digit would match almost anywhere.
    for (const char* code : {"  0    every update succeeded", "  2    bad usage", "  3    a port cannot be opened",
                             "  4    an update ended by device errors", "  5    an update ended by the reply time-out",
                             "  6    no answer within --wait", "  7    every update succeeded, but",
                             "  130  interrupted (Ctrl+C)", "  143  stopped by SIGTERM, 129 by SIGHUP"})
        EXPECT_TRUE(Contains(flash.out, code)) << code;
}

// Command lines that must fail, with the exit code and a part of the message: 2 when the words
// themselves are wrong, 3 when they are well formed but the port cannot be opened. No device is
// needed, since none of them gets as far as an update.
TEST(Flash, UsageAndPortRefusals) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Several rows differ from a neighbour in one detail. A lone --port= lacks a name, but with
    // another word after it the empty value itself is refused; --wait with --station is refused in
    // either order. Lengths are taken just past the limit (256 against 255) or counted with the
    // prefix ("/dev/" and 300 letters make 305). The refused connection relies on nothing
    // listening on port 1 of this machine.
    const std::vector<Case> cases = {
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--wait", "soon"}, 2, "--wait takes a whole number of seconds"},
        {{"--port"}, 2, "--port needs a port name"},
        {{"--port="}, 2, "--port needs a port name"},
        // An empty value given is refused as such, not the next word taken for a port.
        {{"--port=", "--demo"}, 2, "--port takes a port name, not an empty value"},
        {{"--port", "", "--demo"}, 2, "--port takes a port name, not an empty value"},
        {{"--port", "ttyBRIVANE_MISSING", "--port=", "--json"}, 2, "--port takes a port name, not an empty value"},
        {{"--count=x", "--station"}, 2, "--count takes a whole number of devices from 1 to 1000000, not 'x'"},
        {{"--wait=5", "--station"}, 2, "--wait does not go with --station"},
        {{"--", "--port"}, 2, "unexpected argument '--port'"},
        {{"COM3"}, 2, "unexpected argument 'COM3'"},
        {{"--quiet", "--json"}, 2, "--quiet and --json do not go together"},
        {{"--count", "3"}, 2, "--count goes with --station"},
        {{"--max-failures-in-row", "3"}, 2, "--max-failures-in-row goes with --station"},
        {{"--station", "--max-failures-in-row", "0"},
         2,
         "--max-failures-in-row takes a whole number of devices from 1 to 1000000, not '0'"},
        {{"--station", "--max-failures-in-row"}, 2, "--max-failures-in-row needs a number of devices"},
        {{"--station", "--count", "0"}, 2, "--count takes a whole number of devices from 1 to 1000000, not '0'"},
        {{"--station", "--wait", "5"}, 2, "--wait does not go with --station"},
        {{"--expect-sha256", "abc"}, 2, "--expect-sha256 takes 64 hex digits, not 'abc'"},
        // A network name that cannot name a port is a usage error, not a port that failed.
        {{"--port", "tcp://"}, 2, "not a network port: tcp://"},
        {{"--port", "tcp://:0"}, 2, "not a network port: tcp://:0"},
        {{"--port", "tcp://[::1"}, 2, "not a network port: tcp://[::1"},
        {{"--port", "rfc2217://host:99999"}, 2, "not a network port: rfc2217://host:99999"},
        {{"--port", "tcp://host:4000/extra"}, 2, "not a network port: tcp://host:4000/extra"},
        {{"--port", "ttyBRIVANE_MISSING"}, 3, "cannot open the port: no such port: /dev/ttyBRIVANE_MISSING"},
        {{"--port=ttyBRIVANE_MISSING"}, 3, "cannot open the port: no such port: /dev/ttyBRIVANE_MISSING"},
        {{"--port", "rfc2217://127.0.0.1:1"}, 3, "cannot open the port: connection refused by 127.0.0.1:1"},
        {{"--port", "usb:BRIVANE-NO-SUCH-SERIAL"}, 3, "no adapter with serial number BRIVANE-NO-SUCH-SERIAL"},
        {{"--serve", "8080"}, 2, "--serve goes with --station"},
        {{"--station", "--serve"}, 2, "--serve needs [ADDRESS:]PORT"},
        {{"--station", "--serve", "x"}, 2, "--serve takes [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not 'x'"},
        {{"--station", "--serve=70000"}, 2, "not '70000'"},
        {{"--station", "--serve", "::1:80"}, 2, "not '::1:80'"},
        {{"--station", "--serve", ":80"}, 2, "not ':80'"},
        // What the records' table cannot keep whole is refused before anything is sent.
        {{"--station-name", std::string(256, 's')}, 2, "--station-name is 256 characters long; at most 255 are kept"},
        {{"--port", "/dev/" + std::string(300, 'p')}, 2, "is 305 characters long; at most 255 are kept"},
        // Units: what goes with what, and a serial or pattern that cannot be one.
        {{"--scan"}, 2, "--scan goes with --station"},
        {{"--station", "--unit", "U1"}, 2, "a station reads its units with --scan"},
        {{"--unit", "U1", "--port", "a", "--port", "b"}, 2, "--unit goes with one port"},
        {{"--once"}, 2, "--once goes with --scan or --unit"},
        {{"--unit-pattern", "x"}, 2, "--unit-pattern goes with --scan or --unit"},
        {{"--station", "--scan", "--unit-pattern", "4K-[0-9"}, 2, "--unit-pattern 4K-[0-9 is no regular expression"},
        {{"--unit", "two words"}, 2, "--unit: \"two words\" is not 1 to 64 printable ASCII characters"},
        {{"--unit", "U1", "--unit-pattern", "4K-.*"}, 2, "--unit: \"U1\" does not match --unit-pattern 4K-.*"},
        {{"--unit="}, 2, "--unit needs a serial"},
        // The line's rule: a station's, read from its database.
        {{"--approved-only", "--db", "DSN=line"}, 2, "--approved-only goes with --station"},
        {{"--station", "--pilot"}, 2, "--pilot goes with --approved-only"},
        {{"--station", "--rule-max-age", "2"}, 2, "--rule-max-age goes with --approved-only"},
        {{"--station", "--approved-only", "--rule-max-age", "0", "--db", "DSN=line"},
         2,
         "--rule-max-age takes a whole number of hours from 1 to 8760, not '0'"},
        {{"--station", "--approved-only", "--rule-max-age="}, 2, "--rule-max-age needs a number of hours"},
        {{"--station", "--approved-only", "--demo"}, 2, "--approved-only reads the line's database: --db CONNECTION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Flash flash(c.args);
        EXPECT_EQ(flash.Wait(), c.exitCode);
        // Both streams are searched together, so a row fixes the text of a message but not where
        // it is printed.
        EXPECT_TRUE(Contains(flash.out + flash.err, c.message)) << flash.out << flash.err;
    }
}

TEST(Flash, ListPortsPrintsThePortsOfThisMachine) {
    std::vector<PortIdentity> found;
    // The expected text is built from the test's own look at the machine, so the ports must stay
    // the same between this call and the program's.
    ASSERT_TRUE(DescribeComPorts(found));
    Flash flash({"--list-ports"});
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_EQ(flash.out, PortList(found, false));
}

// Runs on the sysfs fixture, so it does not depend on what is plugged in. Lines and ports are
// walked side by side, which also holds the list to the order of the vector.
TEST(Flash, EachListedLineBeginsWithTheNamePortTakes) {
    std::vector<PortIdentity> ports;
    const std::string fixture = BRIVANE_SYSFS_FIXTURE;
    ASSERT_TRUE(DescribeSysfsPorts(fixture + "/class/tty", fixture + "/dev/serial/by-id", ports));
    ASSERT_FALSE(ports.empty());
    std::istringstream lines(PortList(ports, false));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Must stop the test, not just note the failure: a line too many would index past the end
        // of ports.
        ASSERT_LT(count, ports.size());
        // A port with nothing but a name has no space in its line; find then gives npos and substr
        // takes the whole line.
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(name, ports[count].name);
        EXPECT_EQ(name.find('/'), std::string::npos) << line;  // a device name, as --port takes it
    }
    EXPECT_EQ(count, ports.size());
}

TEST(Flash, ListedPortsWithTheirUsbIdentityAsTextAndJson) {
    std::vector<PortIdentity> ports;
    const std::string fixture = BRIVANE_SYSFS_FIXTURE;
    ASSERT_TRUE(DescribeSysfsPorts(fixture + "/class/tty", fixture + "/dev/serial/by-id", ports));
    // Guards ports[1] below, and pins that the fixture yields two ports, the USB adapter second.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(PortText(ports[1]), "ttyUSB0  FTDI FT232R USB UART (0403:6001), serial A50285BI, " + fixture +
                                      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(PortJson(ports[1]),
              "{\"port\":\"ttyUSB0\",\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\","
              "\"product\":\"FT232R USB UART\",\"serial\":\"A50285BI\",\"stable_name\":\"" +
                  fixture + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\"}");
    // What is not known about a port is left out, in the text and in the JSON, rather than shown
    // as an empty value.
    PortIdentity bare;
    bare.name = "ttyS0";
    EXPECT_EQ(PortText(bare), "ttyS0");
    EXPECT_EQ(PortJson(bare), "{\"port\":\"ttyS0\"}");
    EXPECT_EQ(LatencyNotice(bare), "");
}

// Windows finds an FTDI adapter's latency timer: listed, and above 2 ms told
// with what it costs and where it is set.
TEST(Flash, AnAdaptersLatencyTimerIsListedAndToldWhenItCosts) {
    PortIdentity adapter;
    adapter.name = "COM7";
    adapter.latencyTimerMs = 16;
    EXPECT_EQ(PortText(adapter), "COM7  latency timer 16 ms");
    EXPECT_EQ(PortJson(adapter), "{\"port\":\"COM7\",\"latency_timer_ms\":16}");
    const std::string notice = LatencyNotice(adapter);
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(notice.rfind("brivane-flash: COM7: ", 0), 0u) << notice;
    for (const char* part : {"16 ms", "about 40 % longer", "Device Manager", "Advanced", "Latency Timer"})
        EXPECT_NE(notice.find(part), std::string::npos) << part << " in " << notice;
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1);
    // 2 ms is the last value that gives no notice; 16 ms above gives one.
    for (const unsigned quiet : {0u, 1u, 2u}) {
        adapter.latencyTimerMs = quiet;
        EXPECT_EQ(LatencyNotice(adapter), "") << quiet;
    }
}

// Two names for one port are recognised in four forms: the same text, a symbolic link to the
// device, a name with and without /dev/, and a host name in other letter case. The
// ttyBRIVANE_TWICE pair does not exist, yet it gives 2 and not 3, so names are compared before any
// port is opened.
TEST(Flash, APortNamedTwiceIsRefusedBeforeAnythingIsSent) {
    // One device serves the whole table, so the count of requests at the end is the sum over all
    // its cases.
    Device device;
    const fs::path link = Scratch("twice");
    // create_symlink throws when the path already exists, so a link left by an earlier run has to
    // go first.
    fs::remove(link);
    fs::create_symlink(device.Port(), link);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--port", device.Port(), "--port", device.Port()}, "the port " + device.Port() + " is named twice"},
        {{"--port", device.Port(), "--port=" + link.string()}, link.string() + " and " + device.Port()},
        {{"--port", "ttyBRIVANE_TWICE", "--port", "/dev/ttyBRIVANE_TWICE"},
         "/dev/ttyBRIVANE_TWICE and ttyBRIVANE_TWICE name the same port"},
        {{"--station", "--port", "tcp://LOCALHOST:1", "--port", "tcp://localhost:1"}, "name the same port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Flash flash(c.args);
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, c.message)) << flash.err;
    }
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    fs::remove(link);
}

// The digest is taken from the firmware file, while three of the cases name no image; they
// therefore also check that the program's own image has that same digest.
TEST(Flash, TheExpectedSha256PinsTheImage) {
    const std::string sha = Sha256sum(BRIVANE_FIRMWARE_FILE);
    // Also makes other[0] below a valid access, should no digest have come back.
    ASSERT_EQ(sha.size(), 64u);
    std::string other = sha;
    // Changes one digit and keeps 64 valid hex digits ("a3..." becomes "03...", "03..." becomes
    // "13..."), so the refusal is for the value and not for the shape, which has a message of its
    // own.
    other[0] = other[0] == '0' ? '1' : '0';
    std::string upper = sha;
    // The digest in capitals must be accepted as equal. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--expect-sha256", upper}, 0, "update complete"},
        {{"--expect-sha256", other}, 2, "the image's SHA-256 is " + sha + ", not " + other},
        {{"--station", "--expect-sha256", other}, 2, "the image's SHA-256 is " + sha + ", not " + other},
        {{"--expect-sha256", other, "--image", BRIVANE_FIRMWARE_FILE}, 2, "the image's SHA-256 is " + sha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The first case really updates its device, so the refused ones need a device of their own
        // to show that it heard nothing.
        Device device;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", device.Port()});
        Flash flash(args);
        EXPECT_EQ(flash.Wait(), c.exitCode) << flash.out << flash.err;
        EXPECT_TRUE(Contains(flash.out + flash.err, c.message)) << flash.out << flash.err;
        if (c.exitCode != 0) {
            ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
            EXPECT_EQ(device.sim.RequestsHeard(), 0);
        }
    }
}

TEST(Flash, VersionNamesTheBuildAndTheImage) {
    Flash flash({"--version"});
    EXPECT_EQ(flash.Wait(), 0);
    // The text stops at the opening of the commit, which changes from build to build; the image's
    // name, block count and digest are compared in full.
    EXPECT_TRUE(Contains(flash.out, "brivane-flash 1.0 (commit ")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "firmware RV270-4K_V1.07, 645 blocks, sha256 " + Sha256sum(BRIVANE_FIRMWARE_FILE)))
        << flash.out;
}

}  // namespace

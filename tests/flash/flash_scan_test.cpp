// brivane-flash, the real program, as a station that reads its units' serials
// (--scan, --once).

#include <map>
#include <nlohmann/json.hpp>

#include "flash_program.h"

using namespace std::chrono_literals;

namespace {

// Two ports and serials through a pipe: a port sends nothing until a serial
// arms it, a port's own barcode chooses it, a bad scan arms nothing, and the
// end of input finishes the units armed and ends the station with 0.
TEST(FlashScan, EachUnitIsUpdatedOnThePortItArmedAndRecordedByItsSerial) {
    const ImageFile image(40);
    const fs::path log = Scratch("scan.jsonl");
    fs::remove(log);
    Device a(StationDevice()), b(StationDevice());
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--json", "--image", image.file.string(), "--log", log.string(),
                         "--port", a.Port(), "--port", b.Port()},
                        scanner);
    const auto wants = [&](const Device& device) {
        return Contains(flash.OutSoFar(), "{\"event\":\"wants_unit\",\"port\":\"" + device.Port() + "\"");
    };
    ASSERT_TRUE(WaitUntil([&] { return wants(a) && wants(b); })) << flash.OutSoFar();
    scanner.Scan(b.Port());
    scanner.Scan("U-0002");
    scanner.Scan("U-0002");  // read twice by the scanner while its port has it
    scanner.Scan("bad serial");
    ASSERT_TRUE(b.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"event\":\"finished\",\"port\":\"" + b.Port()); }));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "bad serial"); })) << flash.OutSoFar();
    EXPECT_EQ(a.sim.RequestsHeard(), 0) << "no request before a serial arms the port";
    scanner.Scan("U-0001");
    ASSERT_TRUE(a.sim.WaitForBlocks(40, 60s));
    scanner.End();
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    const std::string events[] = {
        std::string("{\"event\":\"scan\",\"result\":\"chosen\",\"port\":\"" + b.Port() + "\",\"waiting\":0}"),
        "{\"event\":\"scan\",\"result\":\"armed\",\"port\":\"" + b.Port() + "\",\"unit\":\"U-0002\"",
        std::string("{\"event\":\"scan\",\"result\":\"refused\",\"reason\":\"\\\"bad serial\\\" is not 1 to 64"),
        std::string("\"reason\":\"\\\"U-0002\\\" is already armed on " + b.Port()),
        "{\"event\":\"finished\",\"port\":\"" + a.Port() + "\",\"device\":1,\"unit\":\"U-0001\"",
        "{\"event\":\"summary\",\"updated\":2,\"failed\":0,"};
    for (const std::string& event : events) EXPECT_TRUE(Contains(flash.out, event)) << event << "\n" << flash.out;
    std::map<std::string, std::string> units;  // port: the unit its record names
    for (const auto& record : LogRecords(log)) {
        const auto json = nlohmann::json::parse(record);
        units[json.at("port").get<std::string>()] = json.at("unit").get<std::string>();
    }
    EXPECT_EQ(units, (std::map<std::string, std::string>{{a.Port(), "U-0001"}, {b.Port(), "U-0002"}}));
    fs::remove(log);
}

// --once: a unit updated with this very image is refused, by the log;
// one whose attempt failed, or that got another image, is updated.
TEST(FlashScan, OnceRefusesAUnitAlreadyUpdatedWithThisImage) {
    const ImageFile image(40);
    const std::string sha = Sha256sum(image.file.string());
    const fs::path log = Scratch("once.jsonl");
    const auto record = [&](const std::string& unit, const std::string& outcome, const std::string& recordSha) {
        return "{\"start\":\"2026-12-01T10:00:00.000Z\",\"end\":\"2026-12-01T10:00:09.000Z\",\"port\":\"COM3\","
               "\"image\":\"FILE-DEV\",\"blocks\":40,\"sha256\":\"" +
               recordSha + "\",\"outcome\":\"" + outcome +
               "\",\"exit_code\":0,\"blocks_accepted\":40,\"resends\":0,\"errors\":[],\"station\":\"BENCH-2\","
               "\"unit\":\"" +
               unit + "\"}\n";
    };
    std::ofstream(log) << record("U-DONE", "success", sha) << record("U-FAILED", "device-errors", sha)
                       << record("U-OTHER", "success", std::string(64, 'e'));
    Device device(StationDevice());
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--once", "--image", image.file.string(), "--log", log.string(),
                         "--port", device.Port()},
                        scanner);
    scanner.Scan("U-DONE");
    scanner.Scan("U-FAILED");
    ASSERT_TRUE(device.sim.WaitForBlocks(40, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "device 1 (unit U-FAILED): update complete"); }));
    device.sim.Reconfigure(StationDevice());
    scanner.Scan("U-FAILED");  // now updated by this very run
    scanner.Scan("U-OTHER");
    ASSERT_TRUE(WaitUntil(
        [&] { return device.sim.ReceivedBlocks().size() == 40u && Contains(flash.OutSoFar(), "U-OTHER goes"); }));
    scanner.End();
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.out,
                         "Scan: refused: unit U-DONE was updated with this image at "
                         "2026-12-01T10:00:09.000Z, station BENCH-2, port COM3 (--once)"))
        << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Scan: refused: unit U-FAILED was updated with this image at ")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Station: 2 updated, 0 failed")) << flash.out;
    // The technician's single update is refused the same way, before anything is sent.
    Device single;
    Flash again(
        {"--unit", "U-DONE", "--once", "--image", image.file.string(), "--log", log.string(), "--port", single.Port()});
    EXPECT_EQ(again.Wait(), 2);
    EXPECT_TRUE(Contains(again.err, "unit U-DONE was updated with this image at 2026-12-01T10:00:09.000Z"))
        << again.err;
    EXPECT_EQ(single.sim.RequestsHeard(), 0);
    fs::remove(log);
}

}  // namespace

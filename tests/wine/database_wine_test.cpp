// brivane-flash.exe under Wine delivering its records to the tests' own
// PostgreSQL server: Wine's odbc32.dll hands the calls to the host's unixODBC
// and its PostgreSQL driver, as Windows' own would to psqlODBC.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <nlohmann/json.hpp>

#include "child_program.h"
#include "device_simulator.h"
#include "free_port.h"
#include "http_client.h"
#include "test_database.h"

namespace {

using namespace std::chrono_literals;

// The records written, then the line page of brivane-report.exe reading them
// back through the same odbc32.dll, over Winsock.
TEST(FlashUnderWine, RecordsReachTheDatabaseThroughOdbc32AndTheLinePageReadsThem) {
    ASSERT_FALSE(DatabaseDir().empty()) << "run through ctest";
    const std::string since = NowUtc();
    DeviceOptions station;
    station.offAfterUpdate = true;
    DeviceSimulator device(station);
    ASSERT_TRUE(device.Start()) << device.Error();
    const fs::path link = fs::path(BRIVANE_WINE_PORTS) / "COM7";
    fs::remove(link);
    fs::create_symlink(device.PortPath(), link);
    const fs::path log = Scratch("wine-records.jsonl");
    fs::remove(log);
    const std::string name = "wine-" + std::to_string(::getpid());
    ChildProgram flash({BRIVANE_WINE_RUN, BRIVANE_FLASH_EXE, "--station", "--count", "2", "--port", "COM7", "--log",
                        "Z:" + log.string(), "--station-name", name},
                       -1, {"BRIVANE_DB=" + Connection()});
    ASSERT_TRUE(device.WaitForBlocks(645, 120s));
    device.Reconfigure(station);
    ASSERT_TRUE(device.WaitForBlocks(645, 120s));
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_EQ(flash.err.find("cannot take records"), std::string::npos) << flash.err;
    EXPECT_NE(flash.out.find("Records waiting for the database: 0"), std::string::npos) << flash.out;
    // Both records, once each, with what the log says of them.
    EXPECT_EQ(
        Sql("SELECT count(*), count(DISTINCT id), min(outcome), max(port) FROM brivane_updates WHERE station = '" +
            name + "'"),
        "2|2|success|COM7\n");
    fs::remove(log);

    const int port = FreePort();
    ChildProgram report(
        {BRIVANE_WINE_RUN, BRIVANE_REPORT_EXE, "--serve", "127.0.0.1:" + std::to_string(port), "--since", since}, -1,
        {"BRIVANE_DB=" + Connection()});
    // Until a reading has the station: Wine's first connection may take its time.
    nlohmann::json line, tile;
    ASSERT_TRUE(WaitUntil([&] {
        HttpConnection connection(port);
        line = nlohmann::json::parse(Fetch(connection, "/api/line").Body(), nullptr, false);
        if (!line.is_object() || line["source"]["ok"] != true) return false;
        for (const auto& each : line["stations"])
            if (each["station"] == name) tile = each;
        return tile.is_object();
    })) << line.dump()
        << report.ErrSoFar();
    EXPECT_EQ(tile["updated"], 2);
    EXPECT_EQ(tile["failed"], 0);
    EXPECT_EQ(tile["last"]["port"], "COM7");
    report.Signal(SIGINT);
    EXPECT_EQ(report.Wait(), 0) << report.out << report.err;
}

// The check before a shift through odbc32.dll: 0 with the tests' string, 8
// and the server's reason with a wrong password, which is never printed.
TEST(FlashUnderWine, CheckDbSaysWhetherTheDatabaseTakesRecords) {
    ASSERT_FALSE(DatabaseDir().empty()) << "run through ctest";
    ChildProgram good({BRIVANE_WINE_RUN, BRIVANE_FLASH_EXE, "--check-db"}, -1, {"BRIVANE_DB=" + Connection()});
    EXPECT_EQ(good.Wait(), 0) << good.out << good.err;
    EXPECT_NE(good.out.find(") takes records: "), std::string::npos) << good.out;
    std::string wrong = Connection();
    wrong.replace(wrong.find("Pwd=") + 4, std::string::npos, "not-the-password");
    ChildProgram bad({BRIVANE_WINE_RUN, BRIVANE_FLASH_EXE, "--check-db", "--db", wrong});
    EXPECT_EQ(bad.Wait(), 8) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("password authentication failed"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("not-the-password"), std::string::npos) << bad.err;
}

}  // namespace

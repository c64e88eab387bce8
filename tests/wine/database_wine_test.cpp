// brivane-flash.exe under Wine delivering its records to the tests' own
// PostgreSQL server: Wine's odbc32.dll hands the calls to the host's unixODBC
// and its PostgreSQL driver, as Windows' own would to psqlODBC.

#include <gtest/gtest.h>

#include "child_program.h"
#include "device_simulator.h"
#include "test_database.h"

namespace {

using namespace std::chrono_literals;

TEST(FlashUnderWine, RecordsReachTheDatabaseThroughOdbc32) {
    ASSERT_FALSE(DatabaseDir().empty()) << "run through ctest";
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
}

}  // namespace

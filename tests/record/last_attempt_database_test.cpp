// A unit judged by its last attempt in the shared record: --once asks the
// database for each unit's latest attempt, and the database's own figures
// and a unit's history say the same.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "child_program.h"
#include "device_simulator.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

// The image brivane-flash holds built in, by its SHA-256.
std::string BuiltInSha() {
    // Asks the program itself, so the records below name whatever image the binary under test
    // carries. Without the "sha256 " label the result is empty; output that ends early gives fewer
    // than 64 characters. The caller's length check stops the test in both cases.
    ChildProgram version({BRIVANE_FLASH_PATH, "--version"});
    EXPECT_EQ(version.Wait(), 0);
    const auto at = version.out.find("sha256 ");
    return at == std::string::npos ? "" : version.out.substr(at + 7, 64);
}

// One finished record, starting the given seconds after 08:00:00 on 2026-12-16: 60 gives 08:01:00.
// The image hash is left unset, so the caller must fill it in before inserting.
UpdateRecord Attempt(const std::string& station, const std::string& unit, int second, UpdateOutcome outcome,
                     int accepted) {
    UpdateRecord r;
    r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + std::chrono::seconds(second);
    r.end = r.start + 30s;
    r.port = "COM3";
    r.imageTitle = "RV270-4K_V1.07";
    r.blocks = 645;
    r.outcome = outcome;
    // Every outcome but success gets the same exit code, including NoAnswer.
    r.exitCode = outcome == UpdateOutcome::Success ? 0 : 130;
    r.blocksAccepted = accepted;
    r.id = NewRecordId();
    r.station = station;
    r.program = "brivane-flash 1.0";
    r.durationSeconds = 25;
    r.unit = unit;
    return r;
}

TEST(LastAttemptDatabase, AUnitUpdatedThenInterruptedIsNotUpdatedAndOnceUpdatesItAgain) {
    if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
    const std::string sha = BuiltInSha();
    ASSERT_EQ(sha.size(), 64u);
    const std::string station = "last-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // Unit names carry the station's name, and with it the process id, so rows left by other runs
    // do not enter these units' histories.
    const std::string cut = "U-CUT-" + station, retried = "U-RETRIED-" + station, kept = "U-KEPT-" + station;
    using O = UpdateOutcome;
    OdbcStore store(Connection());
    ASSERT_TRUE(store.Connect());
    // Three histories of two attempts, a minute apart: success then interrupted, interrupted then
    // success, and success then no answer with no block accepted.
    for (UpdateRecord r :
         {Attempt(station, cut, 0, O::Success, 645), Attempt(station, cut, 60, O::Interrupted, 187),
          Attempt(station, retried, 0, O::Interrupted, 187), Attempt(station, retried, 60, O::Success, 645),
          Attempt(station, kept, 0, O::Success, 645), Attempt(station, kept, 60, O::NoAnswer, 0)}) {
        r.sha256 = sha;
        ASSERT_TRUE(store.Insert(r));
    }
    ChildProgram history({BRIVANE_REPORT_PATH, "--unit", cut, "--db", Connection()});
    ASSERT_EQ(history.Wait(), 0) << history.err;
    EXPECT_EQ(history.out.substr(0, history.out.find('\n')),
              "unit " + cut +
                  ": 2 records, 2026-12-16 (local times); last attempt interrupted at 187 of 645 blocks: "
                  "update it again");
    // Takes the report from "units: " to its end, so the comparisons below also require that
    // nothing follows that line.
    const auto units = [&] {
        ChildProgram report({BRIVANE_REPORT_PATH, "--db", Connection(), "--station", station});
        EXPECT_EQ(report.Wait(), 0) << report.err;
        return report.out.substr(report.out.find("units: "));
    };
    // The interrupted unit has lost its earlier success; the one that gave no answer at 0 blocks
    // keeps its own, and is the only one counted at the first attempt. 1 of 3 is 33.3%, and 2 of 3
    // is shown cut to 66.6%, not rounded.
    EXPECT_EQ(units(),
              "units: 3 attempted, 2 updated, 1 at the first attempt; first-pass yield 33.3%, final yield "
              "66.6%\n");

    const std::string log = Scratch("last-attempt-database.jsonl").string();
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    for (const std::string& refused : {retried, kept}) {
        ChildProgram once({BRIVANE_FLASH_PATH, "--unit", refused, "--once", "--db", Connection(), "--log", log,
                           "--port", device.PortPath()});
        EXPECT_EQ(once.Wait(), 2) << once.err;
        EXPECT_NE(once.err.find("unit " + refused + " was updated with this image at 2026-12-16T08:"),
                  std::string::npos)
            << once.err;
    }
    // Must come before the next run, which does talk to the device: both refusals happened without
    // a single request.
    EXPECT_EQ(device.RequestsHeard(), 0);
    // Run under the same station name, so that its record joins the six inserted above in the
    // station's figures.
    ChildProgram again({BRIVANE_FLASH_PATH, "--unit", cut, "--once", "--db", Connection(), "--log", log,
                        "--station-name", station, "--port", device.PortPath()});
    EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
    EXPECT_EQ(device.ReceivedBlocks().size(), 645u);
    // Six rows plus the new one; waiting for it keeps the report below from being read too early.
    ASSERT_TRUE(WaitUntil(
        [&] { return Sql("SELECT count(*) FROM brivane_updates WHERE station = '" + station + "'") == "7\n"; }));
    // The third unit now counts as updated, but on its third attempt, so the first-pass yield
    // stays at 1 of 3.
    EXPECT_EQ(units(),
              "units: 3 attempted, 3 updated, 1 at the first attempt; first-pass yield 33.3%, final yield "
              "100.0%\n");
    std::filesystem::remove(log);
    std::filesystem::remove(RecordSender::ProgressPath(log));
}

}  // namespace

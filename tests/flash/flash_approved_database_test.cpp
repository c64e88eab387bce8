// brivane-flash --station --approved-only, the real program, against the
// private PostgreSQL server and a simulated device: the line's stage of the
// image's release decides whether a new device starts, as it changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "child_program.h"
#include "device_simulator.h"
#include "http_client.h"
#include "release_table.h"
#include "test_database.h"
#include "update_record.h"

using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The built-in image's SHA-256, as the program itself names it.
std::string BuiltInSha256() {
    // Asking the program keeps the release row tied to the image it will really send. If nothing
    // matches, the empty string fails the length check in SetUp.
    ChildProgram version({BRIVANE_FLASH_PATH, "--version"});
    version.Wait();
    std::smatch found;
    return std::regex_search(version.out, found, std::regex("sha256 ([0-9a-f]{64})")) ? found[1].str() : "";
}

// Every test starts with an empty release table and no kept rule, so the stage the station sees is
// one the test itself has set.
class ApprovedStation : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        m_sha256 = BuiltInSha256();
        ASSERT_EQ(m_sha256.size(), 64u);
        // Dropped before it is created, since a run that was cut short may have left the table
        // behind.
        Sql("DROP TABLE IF EXISTS brivane_releases");
        Sql(ReleaseTableDefinition());
        Sql("GRANT SELECT ON brivane_releases TO PUBLIC");
        fs::remove(m_log);
        // The kept rule lies beside the log. One left from another run would let the offline test
        // start a device where it expects none.
        fs::remove(m_log.string() + ".rule");
    }
    void TearDown() override {
        // TearDown runs even after SetUp has skipped the test, and then there is no database to
        // clean.
        if (DatabaseDir().empty()) return;
        Sql("DROP TABLE IF EXISTS brivane_releases");
        fs::remove(m_log);
        fs::remove(m_log.string() + ".rule");
        fs::remove(m_log.string() + ".delivered");
    }
    // Works for the first stage and for later changes: the table has one row for each sha256, and
    // on a conflict only the stage is replaced.
    void SetStage(const std::string& stage) {
        Sql("INSERT INTO brivane_releases (sha256, release_name, title, stage, set_at, set_by) VALUES ('" + m_sha256 +
            "', 'V1.07', 'RV270-4K_V1.07', '" + stage +
            "', now(), 'qa') ON CONFLICT (sha256) DO UPDATE SET stage = EXCLUDED.stage");
    }

    std::string m_sha256;
    fs::path m_log = Scratch("approved.jsonl");
};

DeviceOptions NextDevice() {
    DeviceOptions options;
    options.offAfterUpdate = true;
    return options;
}

// The port's tile on the station page.
nlohmann::json Tile(int port) {
    HttpConnection connection(port);
    // With exceptions turned off, a body that is no JSON parses to a discarded value, which is no
    // object, so the caller gets a null tile.
    const auto state = nlohmann::json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
    return state.is_object() && state["ports"].is_array() && !state["ports"].empty() ? state["ports"][0]
                                                                                     : nlohmann::json();
}

// One station runs through the whole test: device 1 is updated while approved, the release is
// withdrawn, device 2 is put on during the hold, and approval alone must get it updated.
TEST_F(ApprovedStation, TakesNoNewDeviceOnceWithdrawnAndGoesOnByItselfWhenApprovedAgain) {
    SetStage("approved");
    DeviceSimulator device(NextDevice());
    ASSERT_TRUE(device.Start()) << device.Error();
    // Port 0 lets the system pick a free port for the page; the number is read from the program's
    // output below.
    ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--approved-only", "--db", Connection(), "--log",
                        m_log.string(), "--serve", "127.0.0.1:0", "--port", device.PortPath()});
    ASSERT_TRUE(device.WaitForBlocks(645, 60s)) << flash.OutSoFar() << flash.ErrSoFar();
    ASSERT_TRUE(WaitUntil([&] { return Has(flash.OutSoFar(), "device 1: update complete"); }));
    std::smatch found;
    const std::string out = flash.OutSoFar();
    ASSERT_TRUE(std::regex_search(out, found, std::regex("Station page: http://127\\.0\\.0\\.1:([0-9]+)/")));
    const int page = std::stoi(found[1].str());
    ASSERT_TRUE(Has(ReadFile(m_log.string() + ".rule"), "\"stage\":\"approved\"")) << "the rule read is kept";

    // Withdrawn mid-shift: within 35 s the port says so and takes no device.
    SetStage("withdrawn");
    // Taken once the new stage is in the database, so the time measured is only what the station
    // needs to notice it.
    const auto withdrawn = std::chrono::steady_clock::now();
    const std::string held = ": takes no new device: the image's release is withdrawn at the line's database";
    // The wait is longer than the 35 s allowed, so a notice that comes slightly late fails on the
    // limit below with its real time, not on a timeout.
    ASSERT_TRUE(WaitUntil([&] { return Has(flash.OutSoFar(), held); }, 40s)) << flash.OutSoFar();
    EXPECT_LE(std::chrono::steady_clock::now() - withdrawn, 35s);
    // The device is made ready during the hold, so the check for "answered" below has a unit that
    // could have started.
    device.Reconfigure(NextDevice());  // the next unit is on the bench
    const auto tile = Tile(page);
    EXPECT_EQ(tile.value("state", ""), "held") << tile.dump();
    EXPECT_EQ(tile.value("stage", ""), "withdrawn") << tile.dump();
    EXPECT_TRUE(Has(tile.value("reason", ""), "отозван")) << tile.dump();

    // Approved again: the port goes on by itself, and the device waiting is updated.
    SetStage("approved");
    ASSERT_TRUE(WaitUntil([&] { return Has(flash.OutSoFar(), "device 2: update complete"); }, 60s)) << flash.OutSoFar();
    const std::string shift = flash.OutSoFar();
    const auto heldAt = shift.find(held);
    // The search begins at the hold, so an earlier "waiting for device 2", printed before the
    // withdrawal, is not taken for the resumption.
    const auto waitingAgain = shift.find("waiting for device 2", heldAt);
    ASSERT_NE(waitingAgain, std::string::npos) << shift;
    EXPECT_FALSE(Has(shift.substr(heldAt, waitingAgain - heldAt), "answered")) << "no device started while held";
    EXPECT_EQ(Tile(page).value("state", ""), "success");
    flash.Signal(SIGINT);
    // 130 is 128 plus 2, the number of SIGINT: the shell's convention for a program ended by that
    // signal.
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
}

// Offline, the kept rule holds for --rule-max-age; never read, nothing starts.
TEST_F(ApprovedStation, OfflineItGoesOnUnderTheKeptRuleWithinItsAgeAndNeverReadTakesNone) {
    // Only the port changes, so the string stays a valid connection string that leads to no
    // server. The ASSERT_NE below makes sure something was replaced; otherwise the test would run
    // against the live database.
    const std::string nowhere =
        std::regex_replace(Connection(), std::regex("Port=[0-9]+", std::regex::icase), "Port=1");
    ASSERT_NE(nowhere, Connection());
    {
        // The block ends this program and its device before the cases below start their own on the
        // same log.
        DeviceSimulator device(NextDevice());
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--approved-only", "--json", "--db", nowhere, "--log",
                            m_log.string(), "--port", device.PortPath()});
        // No rule file exists at this point, so the stage is null rather than an old value, and
        // the device number stays 1 because none has started.
        const std::string held =
            "\"event\":\"held\",\"port\":\"" + device.PortPath() +
            "\",\"device\":1,\"stage\":null,\"reason\":\"the line's database cannot be reached and the image's "
            "release stage was never read; no new device starts (--approved-only)\"}";
        ASSERT_TRUE(WaitUntil([&] { return Has(flash.OutSoFar(), held); }, 30s))
            << flash.OutSoFar() << flash.ErrSoFar();
        flash.Signal(SIGINT);
        // The output is complete only after the program has ended, which the check for a missing
        // "started" event depends on.
        flash.Wait();
        EXPECT_FALSE(Has(flash.out, "\"event\":\"started\"")) << flash.out;
        EXPECT_EQ(device.FramesReceived(), 0);
    }
    struct Case {
        std::chrono::hours age;
        bool goesOn;
    };
    // The two ages lie on either side of the 8 hours given to --rule-max-age: a rule read 1 h ago
    // still counts, one read 9 h ago does not.
    for (const Case c : {Case{1h, true}, Case{9h, false}}) {
        const auto readAt = std::chrono::system_clock::now() - c.age;
        // The temporary stream closes at the end of this statement, so the whole rule is on disk
        // before the program starts. It carries the built-in image's sha256, as a rule the station
        // had read itself would.
        std::ofstream(m_log.string() + ".rule", std::ios::trunc)
            << nlohmann::json{{"sha256", m_sha256}, {"stage", "approved"}, {"read_at", IsoUtc(readAt)}}.dump();
        DeviceSimulator device(NextDevice());
        ASSERT_TRUE(device.Start()) << device.Error();
        ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--approved-only", "--rule-max-age", "8", "--db", nowhere,
                            "--log", m_log.string(), "--port", device.PortPath()});
        const std::string expected = c.goesOn ? "device 1: update complete" : "is older than --rule-max-age 8 h";
        EXPECT_TRUE(WaitUntil([&] { return Has(flash.OutSoFar(), expected); }, 60s))
            << c.age.count() << " h\n"
            << flash.OutSoFar() << flash.ErrSoFar();
        flash.Signal(SIGINT);
        flash.Wait();
        if (!c.goesOn) {
            // The message alone would not prove the hold; no frame may have reached the device
            // either.
            EXPECT_EQ(device.FramesReceived(), 0);
        }
    }
}

}  // namespace

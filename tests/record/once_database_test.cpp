// --once against the real PostgreSQL server (see database_test.cpp): the
// table asked for each scanned unit, and a database that stops answering
// while a station starts or scans.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "child_program.h"
#include "device_simulator.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "scanner.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

std::string Unique(const std::string& name) {
    return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}

std::string Log(const std::string& name) {
    const std::string path = Scratch(name + ".jsonl").string();
    fs::remove(path);
    fs::remove(RecordSender::ProgressPath(path));
    return path;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Another connection that holds the table ACCESS EXCLUSIVE, as a long
// migration would, until it goes.
class TableLock {
public:
    TableLock()
        : m_psql([] { Quietly("BEGIN; LOCK TABLE brivane_updates IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(120);"); }) {
        EXPECT_TRUE(WaitUntil([] { return Count("l.granted AND l.mode = 'AccessExclusiveLock'") == "1"; }, 30s))
            << "the lock is held; the server's sessions:\n"
            << Sql("SELECT pid, state, wait_event_type, left(query, 80) FROM pg_stat_activity WHERE datname = "
                   "'brivane'");
    }
    // The server ends the transaction: a sleeping backend never notices its client gone.
    ~TableLock() {
        Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE 'BEGIN; LOCK TABLE%'");
        m_psql.join();
    }
    // Whether a statement of another connection waits for the lock.
    static bool Waited() { return Count("NOT l.granted") != "0"; }

private:
    // As Sql, the server's words when it ends the connection left unsaid.
    static void Quietly(const std::string& query) {
        std::ifstream portFile(DatabaseDir() + "/port");
        std::string port;
        portFile >> port;
        const std::string command = "psql -X -q -A -t -h " + DatabaseDir() + "/socket -p " + port +
                                    " -U postgres -d brivane -c \"" + query + "\" >/dev/null 2>&1";
        EXPECT_NE(std::system(command.c_str()), -1);
    }
    static std::string Count(const std::string& which) {
        std::string rows =
            Sql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = "
                "'brivane_updates' AND " +
                which);
        if (!rows.empty() && rows.back() == '\n') rows.pop_back();
        return rows;
    }
    std::thread m_psql;
};

class DatabaseOnce : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        OdbcStore store(Connection());
        ASSERT_TRUE(store.Connect()) << "the table exists, made as a station makes it";
    }
};

// Two stations sharing a database: a unit updated at A after B started is
// refused at B's next scan, by the table; another unit goes on at B.
TEST_F(DatabaseOnce, AUnitUpdatedAtAnotherStationAfterThisOneStartedIsRefusedAtTheNextScan) {
    const std::string a = Unique("station-a"), b = Unique("station-b"), unit = Unique("U-SHARED");
    const std::string logA = Log("once-a"), logB = Log("once-b");
    DeviceSimulator deviceA, deviceB;
    ASSERT_TRUE(deviceA.Start()) << deviceA.Error();
    ASSERT_TRUE(deviceB.Start()) << deviceB.Error();
    Scanner scans;
    ChildProgram stationB({BRIVANE_FLASH_PATH, "--station", "--scan", "--once", "--json", "--db", Connection(), "--log",
                           logB, "--station-name", b, "--port", deviceB.PortPath()},
                          -1, {}, scans.Input());
    ASSERT_TRUE(WaitUntil([&] { return Has(stationB.OutSoFar(), "\"event\":\"wants_unit\""); }))
        << stationB.OutSoFar() << stationB.ErrSoFar();
    ChildProgram stationA({BRIVANE_FLASH_PATH, "--unit", unit, "--once", "--db", Connection(), "--log", logA,
                           "--station-name", a, "--port", deviceA.PortPath()});
    ASSERT_EQ(stationA.Wait(), 0) << stationA.err;
    ASSERT_TRUE(WaitUntil([&] {
        return Sql("SELECT count(*) FROM brivane_updates WHERE station = '" + a + "' AND unit = '" + unit + "'") ==
               "1\n";
    }));
    scans.Scan(unit);
    ASSERT_TRUE(WaitUntil([&] { return Has(stationB.OutSoFar(), "\"result\":\"refused\""); }))
        << stationB.OutSoFar() << stationB.ErrSoFar();
    scans.End();
    EXPECT_EQ(stationB.Wait(), 0) << stationB.err;
    EXPECT_TRUE(Has(stationB.out, "\"reason\":\"unit " + unit + " was updated with this image at ")) << stationB.out;
    EXPECT_TRUE(Has(stationB.out, ", station " + a + ", port " + deviceA.PortPath() + " (--once)\"")) << stationB.out;
    EXPECT_EQ(deviceB.RequestsHeard(), 0);
    for (const auto& log : {logA, logB}) {
        fs::remove(log);
        fs::remove(RecordSender::ProgressPath(log));
    }
}

// A table locked by another connection while the station starts: its start
// read ends with its reason and exit 8 within the watch, or at once on
// Ctrl+C, for a unit named at the start and for a scanning station alike.
TEST_F(DatabaseOnce, AStartReadTheDatabaseDoesNotAnswerEndsWithItsReasonOrAtCtrlC) {
    struct Case {
        std::vector<std::string> how;
        bool interrupted;
    };
    const Case cases[] = {
        {{"--unit", "U-LOCKED"}, false},
        {{"--unit", "U-LOCKED"}, true},
        {{"--station", "--scan"}, false},
        {{"--station", "--scan"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how[0] + (c.interrupted ? " and Ctrl+C" : ""));
        const std::string log = Log("once-locked");
        DeviceSimulator device;
        ASSERT_TRUE(device.Start()) << device.Error();
        Scanner scans;
        TableLock lock;
        std::vector<std::string> command{BRIVANE_FLASH_PATH, "--once",         "--db", Connection(), "--log", log,
                                         "--port",           device.PortPath()};
        command.insert(command.end(), c.how.begin(), c.how.end());
        ChildProgram station(command, -1, {}, scans.Input());
        ASSERT_TRUE(WaitUntil(TableLock::Waited, 30s)) << station.ErrSoFar();
        const auto since = std::chrono::steady_clock::now();
        if (c.interrupted) station.Signal(SIGINT);
        const int code = station.Wait(40s);
        const auto took = std::chrono::steady_clock::now() - since;
        if (c.interrupted) {
            EXPECT_EQ(code, 128 + SIGINT) << station.err;
            EXPECT_LT(took, 8s) << "Ctrl+C is heard during the read";
        } else {
            EXPECT_EQ(code, 8) << station.err;
            EXPECT_LT(took, 25s);
            EXPECT_TRUE(Has(station.err, "--once cannot ask the database")) << station.err;
            EXPECT_TRUE(Has(station.err, "has not answered for 12 s") || Has(station.err, "statement timeout"))
                << station.err;
        }
        EXPECT_EQ(device.RequestsHeard(), 0);
        fs::remove(log);
        fs::remove(RecordSender::ProgressPath(log));
    }
}

// A server that holds its connections and answers nothing (every process
// stopped): the start read is watched, and ends with exit 8 within its watch.
TEST_F(DatabaseOnce, AStartReadOfAFrozenServerEndsWithinItsWatch) {
    const std::string log = Log("once-frozen");
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    Server("freeze");
    const auto since = std::chrono::steady_clock::now();
    ChildProgram station({BRIVANE_FLASH_PATH, "--unit", "U-FROZEN", "--once", "--db", Connection(), "--log", log,
                          "--port", device.PortPath()});
    const int code = station.Wait(40s);
    const auto took = std::chrono::steady_clock::now() - since;
    Server("thaw");
    EXPECT_EQ(code, 8) << station.err;
    EXPECT_LT(took, 25s);
    EXPECT_TRUE(Has(station.err, "--once cannot ask the database")) << station.err;
    EXPECT_EQ(device.RequestsHeard(), 0);
    fs::remove(log);
    fs::remove(RecordSender::ProgressPath(log));
}

// A database that stops answering while a station scans: the scan is judged
// by the log alone and says so, and the station goes on.
TEST_F(DatabaseOnce, AScanTheDatabaseCannotAnswerIsJudgedByTheLogAloneAndSaysSo) {
    const std::string log = Log("once-scan-locked"), unit = Unique("U-UNSURE");
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    Scanner scans;
    ChildProgram station({BRIVANE_FLASH_PATH, "--station", "--scan", "--once", "--db", Connection(), "--log", log,
                          "--port", device.PortPath()},
                         -1, {}, scans.Input());
    ASSERT_TRUE(WaitUntil([&] { return Has(station.OutSoFar(), "scan the next unit's serial"); }))
        << station.OutSoFar() << station.ErrSoFar();
    {
        TableLock lock;
        scans.Scan(unit);
        ASSERT_TRUE(WaitUntil([&] { return Has(station.OutSoFar(), "Scan: unit " + unit + " goes to "); }, 40s))
            << station.OutSoFar();
    }
    scans.End();
    EXPECT_EQ(station.Wait(), 0) << station.err;
    EXPECT_TRUE(Has(station.out, "Scan: unit " + unit + " goes to " + device.PortPath() +
                                     " (by the log alone: the database cannot say whether this unit was updated: "))
        << station.out;
    fs::remove(log);
    fs::remove(RecordSender::ProgressPath(log));
}

// A table that lacks the unit's index (made by hand, or the index dropped)
// gets it from the next station that connects; a reader changes nothing.
TEST_F(DatabaseOnce, ATableWithoutTheUnitIndexGetsItFromTheNextStation) {
    const auto indexes = [] {
        return Sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'brivane_updates' AND indexdef LIKE '%(unit)'");
    };
    Sql("DROP INDEX IF EXISTS brivane_updates_unit");
    ASSERT_EQ(indexes(), "0\n");
    {
        OdbcStore reader(Connection(), TableUse::Read);
        ASSERT_TRUE(reader.Connect());
    }
    EXPECT_EQ(indexes(), "0\n") << "a reader changes nothing";
    {
        OdbcStore station(Connection());
        const Status connected = station.Connect();
        ASSERT_TRUE(connected) << connected.Reason();
    }
    EXPECT_EQ(indexes(), "1\n");
}

}  // namespace

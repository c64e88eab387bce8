// Records in a real PostgreSQL server through ODBC: the private server the
// test command starts (tests/record/database), named by BRIVANE_TEST_DATABASE.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "child_program.h"
#include "device_simulator.h"
#include "log_source.h"
#include "odbc_store.h"
#include "record_keeper.h"
#include "record_sender.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

// Every stored record of a station: ids, repeats counted.
std::multiset<std::string> StoredIds(const std::string& station) {
    std::multiset<std::string> ids;
    OdbcStore store(Connection());
    if (!store.Connect()) return ids;
    // Rows another test made unreadable on purpose are no station's here.
    store.Read(
        {},
        [&](UpdateRecord&& r) {
            if (r.station == station) ids.insert(r.id);
        },
        [](std::uint64_t, const std::string&) {});
    return ids;
}

// A CSV report's devices summed over its rows: "success N" and "timeout N".
std::string CsvTotals(const std::string& csv) {
    auto totals = CsvColumnTotals(csv);
    return "success " + std::to_string(totals["updated"]) + "\ntimeout " + std::to_string(totals["timeout"]) + "\n";
}

std::string UniqueStation(const std::string& name) {
    return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}

UpdateRecord Sample(const std::string& station, int n) {
    UpdateRecord r;
    r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + std::chrono::seconds(n) + 125ms;
    r.end = r.start + 31s;
    r.port = "/dev/ttyUSB" + std::to_string(n % 8);
    r.imageTitle = "RV270-4K_V1.07 «прошивка»";
    r.blocks = 645;
    r.sha256 = std::string(64, 'c');
    r.outcome = n % 5 == 0 ? UpdateOutcome::TimedOut : UpdateOutcome::Success;
    r.exitCode = n % 5 == 0 ? 5 : 0;
    r.blocksAccepted = 645;
    r.errors = n % 5 == 0 ? std::vector<std::string>{"Block 1: \"CRC\" error"} : std::vector<std::string>{};
    r.id = NewRecordId();
    r.station = station;
    r.program = "brivane-flash 1.0";
    r.durationSeconds = 30.25;
    return r;
}

std::string ScratchLog(const std::string& name) {
    const auto path =
        (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()) + ".jsonl")).string();
    std::filesystem::remove(path);
    std::filesystem::remove(RecordSender::ProgressPath(path));
    return path;
}

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
    }
};

TEST_F(Database, StoresEachRecordOnceAndGivesItBackWhole) {
    OdbcStore store(Connection());
    ASSERT_TRUE(store.Connect());
    const std::string station = UniqueStation("once");
    UpdateRecord r = Sample(station, 5);
    r.adapterSerial = "A50285BI";
    ASSERT_TRUE(store.Insert(r));
    // Sent again, as after a crash before the progress was kept: stored once, and delivered.
    const Status again = store.Insert(r);
    EXPECT_TRUE(again) << again.Reason();
    std::vector<UpdateRecord> back;
    ASSERT_TRUE(store.Read({}, [&](UpdateRecord&& each) {
        if (each.station == station) back.push_back(std::move(each));
    }));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(RecordJson(back[0]), RecordJson(r));
    // A second connection finds the table made by the first.
    OdbcStore second(Connection());
    EXPECT_TRUE(second.Connect());
}

// A line upgrades station by station: the table the release before units
// made gets the column where a station first meets it, keeps its rows, and
// an older station's insert (which names no unit) still goes in.
TEST_F(Database, ATableFromBeforeUnitsIsUpgradedInPlaceAndKeepsItsRows) {
    const std::string name = "older" + std::to_string(::getpid());
    Sql("DROP DATABASE IF EXISTS " + name);
    Sql("CREATE DATABASE " + name + " OWNER brivane");
    const std::string before =
        "SET ROLE brivane; CREATE TABLE brivane_updates (id CHAR(36) NOT NULL PRIMARY KEY, station VARCHAR(255) NOT "
        "NULL, program VARCHAR(255) NOT NULL, port VARCHAR(255) NOT NULL, adapter_serial VARCHAR(255), image "
        "VARCHAR(255) NOT NULL, blocks INTEGER NOT NULL, sha256 CHAR(64) NOT NULL, outcome VARCHAR(32) NOT NULL, "
        "exit_code INTEGER NOT NULL, blocks_accepted INTEGER NOT NULL, resends INTEGER NOT NULL, errors "
        "VARCHAR(8000) NOT NULL, started_at TIMESTAMP NOT NULL, ended_at TIMESTAMP NOT NULL, duration_s DOUBLE "
        "PRECISION NOT NULL)";
    Sql(before, name);
    const std::string oldRow =
        "SET ROLE brivane; INSERT INTO brivane_updates VALUES ('00000000-0000-4000-8000-000000000001', 'old', "
        "'brivane-flash 1.0', 'COM3', NULL, 'RV', 645, '" +
        std::string(64, 'c') + "', 'success', 0, 645, 0, '[]', '2026-12-01 10:00:00', '2026-12-01 10:00:30', 30)";
    Sql(oldRow, name);
    const std::string connection =
        std::regex_replace(Connection(), std::regex("Database=brivane;"), "Database=" + name + ";");
    OdbcStore store(connection);
    const Status connected = store.Connect();
    ASSERT_TRUE(connected) << connected.Reason();
    UpdateRecord r = Sample("new", 1);
    r.unit = "4K-0012345";
    ASSERT_TRUE(store.Insert(r));
    // A station of the release before: its own columns only.
    Sql(std::regex_replace(oldRow, std::regex("0001', 'old'"), "0002', 'old'"), name);
    std::map<std::string, std::optional<std::string>> units;
    ASSERT_TRUE(store.Read({}, [&](UpdateRecord&& each) { units[each.id] = each.unit; }));
    const std::map<std::string, std::optional<std::string>> expected{
        {"00000000-0000-4000-8000-000000000001", std::nullopt},
        {"00000000-0000-4000-8000-000000000002", std::nullopt},
        {r.id, "4K-0012345"}};
    EXPECT_EQ(units, expected);
    // Two stations meeting it at once: the second finds the column there.
    OdbcStore second(connection);
    EXPECT_TRUE(second.Connect());
    EXPECT_NE(Sql("SELECT indexname FROM pg_indexes WHERE tablename = 'brivane_updates'", name).find("unit"),
              std::string::npos);
    store.Disconnect();
    second.Disconnect();
    Sql("DROP DATABASE " + name);
}

// The table of the release before (with units) gains the release and its
// signer in place where a station of this release first meets it; its rows
// stay, and a station of the release before goes on inserting its columns.
TEST_F(Database, ATableOfTheReleaseBeforeGainsTheReleaseAndSignerAndKeepsItsRows) {
    const std::string name = "unsigned" + std::to_string(::getpid());
    Sql("DROP DATABASE IF EXISTS " + name);
    Sql("CREATE DATABASE " + name + " OWNER brivane");
    Sql("SET ROLE brivane; CREATE TABLE brivane_updates (id CHAR(36) NOT NULL PRIMARY KEY, station VARCHAR(255) NOT "
        "NULL, program VARCHAR(255) NOT NULL, port VARCHAR(255) NOT NULL, adapter_serial VARCHAR(255), image "
        "VARCHAR(255) NOT NULL, blocks INTEGER NOT NULL, sha256 CHAR(64) NOT NULL, outcome VARCHAR(32) NOT NULL, "
        "exit_code INTEGER NOT NULL, blocks_accepted INTEGER NOT NULL, resends INTEGER NOT NULL, errors "
        "VARCHAR(8000) NOT NULL, started_at TIMESTAMP NOT NULL, ended_at TIMESTAMP NOT NULL, duration_s DOUBLE "
        "PRECISION NOT NULL, unit VARCHAR(64))",
        name);
    // The insert a station of the release before prepares: its own columns, by name.
    const auto oldInsert = [&](const std::string& n) {
        Sql("SET ROLE brivane; INSERT INTO brivane_updates (id, station, program, port, adapter_serial, image, "
            "blocks, sha256, outcome, exit_code, blocks_accepted, resends, errors, started_at, ended_at, duration_s, "
            "unit) VALUES ('00000000-0000-4000-8000-00000000000" +
                n + "', 'old', 'brivane-flash 1.0', 'COM3', NULL, 'RV', 645, '" + std::string(64, 'c') +
                "', 'success', 0, 645, 0, '[]', '2026-12-01 10:00:00', '2026-12-01 10:00:30', 30, '4K-" + n + "')",
            name);
    };
    oldInsert("1");
    const std::string connection =
        std::regex_replace(Connection(), std::regex("Database=brivane;"), "Database=" + name + ";");
    OdbcStore store(connection);
    const Status connected = store.Connect();
    ASSERT_TRUE(connected) << connected.Reason();
    EXPECT_EQ(Sql("SELECT column_name || ' ' || data_type || ' ' || character_maximum_length FROM "
                  "information_schema.columns WHERE table_name = 'brivane_updates' AND column_name IN "
                  "('release_name', 'signer') ORDER BY ordinal_position",
                  name),
              "release_name character varying 64\nsigner character 16\n");
    UpdateRecord r = Sample("new", 1);
    r.release = "V1.08";
    r.signer = "3f2a9c0d11e4b7a2";
    ASSERT_TRUE(store.Insert(r));
    UpdateRecord plain = Sample("new", 2);
    ASSERT_TRUE(store.Insert(plain));
    oldInsert("2");
    std::map<std::string, std::string> rows;
    ASSERT_TRUE(store.Read({}, [&](UpdateRecord&& each) {
        rows[each.id] = each.unit.value_or("-") + " " + each.release.value_or("-") + " " + each.signer.value_or("-");
    }));
    const std::map<std::string, std::string> expected{{"00000000-0000-4000-8000-000000000001", "4K-1 - -"},
                                                      {"00000000-0000-4000-8000-000000000002", "4K-2 - -"},
                                                      {r.id, "- V1.08 3f2a9c0d11e4b7a2"},
                                                      {plain.id, "- - -"}};
    EXPECT_EQ(rows, expected);
    // Read back whole, and found by its release alone.
    std::vector<std::string> named;
    RecordQuery query;
    query.release = "V1.08";
    ASSERT_TRUE(store.Read(query, [&](UpdateRecord&& each) { named.push_back(RecordJson(each)); }));
    EXPECT_EQ(named, std::vector<std::string>{RecordJson(r)});
    store.Disconnect();
    Sql("DROP DATABASE " + name);
}

// --once asks the database too: a unit another station updated with this
// very image is refused before anything is sent; one whose update failed is not.
TEST_F(Database, OnceRefusesAUnitTheDatabaseSaysWasUpdatedWithThisImage) {
    ChildProgram version({BRIVANE_FLASH_PATH, "--version"});
    ASSERT_EQ(version.Wait(), 0);
    const auto at = version.out.find("sha256 ");
    ASSERT_NE(at, std::string::npos) << version.out;
    const std::string sha = version.out.substr(at + 7, 64);
    const std::string station = UniqueStation("once");
    OdbcStore store(Connection());
    ASSERT_TRUE(store.Connect());
    UpdateRecord done = Sample(station, 1), failed = Sample(station, 5);
    done.sha256 = failed.sha256 = sha;
    done.unit = "U-DB-" + station;
    failed.unit = "U-FAILED-" + station;
    const Status inserted = store.Insert(done);
    ASSERT_TRUE(inserted) << inserted.Reason();
    ASSERT_TRUE(store.Insert(failed));
    const std::string log = ScratchLog("once");
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    ChildProgram refused({BRIVANE_FLASH_PATH, "--unit", *done.unit, "--once", "--db", Connection(), "--log", log,
                          "--port", device.PortPath()});
    EXPECT_EQ(refused.Wait(), 2) << refused.err;
    EXPECT_NE(refused.err.find("unit " + *done.unit +
                               " was updated with this image at 2026-12-16T08:00:32.125Z, station " + station),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(device.RequestsHeard(), 0);
    ChildProgram tried({BRIVANE_FLASH_PATH, "--unit", *failed.unit, "--once", "--db", Connection(), "--log", log,
                        "--station-name", station, "--port", device.PortPath()});
    EXPECT_EQ(tried.Wait(), 0) << tried.err;
    ASSERT_TRUE(WaitUntil([&] { return StoredIds(station).size() == 3; }));
    std::filesystem::remove(log);
    std::filesystem::remove(RecordSender::ProgressPath(log));
}

// One listener that accepts and never says a word.
class SilentServer {
public:
    SilentServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 8);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_socket); }
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

TEST_F(Database, EachRefusalIsOneClearLineAndTheRecordsWait) {
    SilentServer silent;
    const std::string good = Connection();
    const std::string wrongPassword = good.substr(0, good.find("Pwd=")) + "Pwd=not-the-password";
    const std::string silentServer =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(silent.Port()) +
        ";Database=brivane;Uid=brivane;Pwd=hush";
    const std::pair<std::string, std::string> cases[] = {
        {wrongPassword, "password authentication failed"},
        {"DSN=no-such-line", "Data source name not found"},
        {silentServer, "timeout expired"},
    };
    for (const auto& [connection, said] : cases) {
        SCOPED_TRACE(said);
        const std::string log = ScratchLog("refused");
        {
            std::ofstream file(log);
            file << RecordJson(Sample("refused", 1)) << RecordJson(Sample("refused", 2));
        }
        RecordSender sender(log, std::make_unique<OdbcStore>(connection));
        ASSERT_TRUE(WaitUntil([&] { return !sender.State().problem.empty(); }, 30s));
        const SenderState state = sender.State();
        EXPECT_NE(state.problem.find(said), std::string::npos) << state.problem;
        EXPECT_EQ(state.problem.find('\n'), std::string::npos) << state.problem;
        EXPECT_EQ(state.problem.find("not-the-password"), std::string::npos) << state.problem;
        EXPECT_EQ(state.problem.find("hush"), std::string::npos) << state.problem;
        EXPECT_EQ(state.waiting, 2u);
        EXPECT_FALSE(state.reached);
        sender.Stop(2s);
        std::filesystem::remove(log);
        std::filesystem::remove(RecordSender::ProgressPath(log));
    }
}

TEST_F(Database, FourStationsOfEightPortsAtOnce) {
    constexpr int kStations = 4, kPorts = 8, kRecords = 2000;
    const std::string line = UniqueStation("line");
    std::vector<std::unique_ptr<RecordKeeper>> keepers;
    std::vector<std::string> logs;
    for (int s = 0; s < kStations; ++s) {
        logs.push_back(ScratchLog("station" + std::to_string(s) + "-"));
        auto keeper = RecordKeeper::Open({logs.back(), Connection(), line + "-" + std::to_string(s), "test"});
        ASSERT_TRUE(keeper) << keeper.Reason();
        keepers.push_back(std::move(*keeper));
    }
    // Every port of every station at once, as fast as they can.
    std::mutex idsMutex;
    std::set<std::string> written;
    std::vector<std::thread> ports;
    for (int p = 0; p < kStations * kPorts; ++p) {
        ports.emplace_back([&, p] {
            RecordKeeper& keeper = *keepers[static_cast<std::size_t>(p % kStations)];
            for (int n = p; n < kRecords; n += kStations * kPorts) {
                UpdateRecord r = Sample(keeper.Settings().station, n);
                EXPECT_TRUE(keeper.Keep(r));
                std::lock_guard lock(idsMutex);
                written.insert(r.id);
            }
        });
    }
    for (auto& port : ports) port.join();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kRecords));
    const auto stored = [&] {
        std::multiset<std::string> all;
        for (auto& keeper : keepers) {
            const auto ids = StoredIds(keeper->Settings().station);
            all.insert(ids.begin(), ids.end());
        }
        return all;
    };
    ASSERT_TRUE(WaitUntil([&] { return stored().size() >= static_cast<std::size_t>(kRecords); }, 120s));
    for (auto& keeper : keepers) {
        EXPECT_TRUE(keeper->Close());
        EXPECT_EQ(keeper->Delivery()->waiting, 0u);
    }
    const auto all = stored();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kRecords)) << "none lost, none twice";
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), written);

    // brivane-report gives the database's own counts, from the database and from the logs alike.
    std::vector<std::string> fromDatabase{BRIVANE_REPORT_PATH, "--csv", "--db", Connection()};
    std::vector<std::string> fromLogs{BRIVANE_REPORT_PATH, "--csv"};
    fromLogs.insert(fromLogs.end(), logs.begin(), logs.end());
    for (auto& keeper : keepers) {
        for (auto* args : {&fromDatabase, &fromLogs})
            args->insert(args->end(), {"--station", keeper->Settings().station});
    }
    ChildProgram database(fromDatabase), files(fromLogs);
    ASSERT_EQ(database.Wait(), 0) << database.err;
    ASSERT_EQ(files.Wait(), 0) << files.err;
    EXPECT_EQ(database.out, files.out);
    const auto counted = Sql("SELECT outcome || ' ' || count(*) FROM brivane_updates WHERE station LIKE '" + line +
                             "-%' GROUP BY outcome ORDER BY outcome");
    EXPECT_EQ(counted, "success " + std::to_string(kRecords - kRecords / 5) + "\ntimeout " +
                           std::to_string(kRecords / 5) + "\n");
    EXPECT_EQ(CsvTotals(database.out), counted);
    for (const auto& log : logs) {
        std::filesystem::remove(log);
        std::filesystem::remove(RecordSender::ProgressPath(log));
    }
}

// A station of eight simulated devices, two ports of four in turn, while the
// database is down at the start and stopped for 20 s in the middle.
TEST_F(Database, AStationRidesOutTheDatabaseGoingAway) {
    const std::string log = ScratchLog("station-e2e");
    const std::string station = UniqueStation("e2e");
    DeviceOptions options;
    options.offAfterUpdate = true;
    DeviceSimulator ports[2] = {DeviceSimulator(options), DeviceSimulator(options)};
    for (auto& port : ports) ASSERT_TRUE(port.Start()) << port.Error();
    Server("pause");
    ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--count", "8", "--port", ports[0].PortPath(), "--port",
                        ports[1].PortPath(), "--log", log, "--station-name", station},
                       -1, {"BRIVANE_DB=" + Connection()});
    const auto records = [&] {
        std::ifstream file(log);
        std::string text((std::istreambuf_iterator<char>(file)), {});
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // Each port's next device switched on once the last one's record is written.
    const auto updated = [&](std::size_t count) {
        ASSERT_TRUE(WaitUntil([&] { return records() == count; })) << flash.OutSoFar();
    };
    const auto nextDevices = [&] {
        for (auto& port : ports) port.Reconfigure(options);
    };
    updated(2);  // two records wait: the database is down
    Server("resume");
    ASSERT_TRUE(WaitUntil([&] { return StoredIds(station).size() == 2; })) << flash.ErrSoFar();
    Server("pause");
    const auto stopped = std::chrono::steady_clock::now();
    nextDevices();
    updated(4);
    nextDevices();
    updated(6);                                    // six updated, four of them while it is down
    std::this_thread::sleep_until(stopped + 20s);  // the database stays down for 20 s
    Server("resume");
    ASSERT_TRUE(WaitUntil([&] { return StoredIds(station).size() == 6; })) << flash.ErrSoFar();
    nextDevices();
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    EXPECT_NE(flash.err.find("cannot take records"), std::string::npos) << flash.err;
    EXPECT_EQ(flash.err.find(Connection().substr(Connection().find("Pwd=") + 4)), std::string::npos)
        << "no password shown";
    const auto stored = StoredIds(station);
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), 8u);
    // The updates went as they would without a database: every one whole, none resent.
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        const auto r = ParseRecord(line);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, UpdateOutcome::Success);
        EXPECT_EQ(r->resends, 0);
        EXPECT_EQ(stored.count(r->id), 1u);
    }
    std::filesystem::remove(log);
    std::filesystem::remove(RecordSender::ProgressPath(log));
}

// A log of records for one station, appended as a station appends them.
struct StationLog {
    std::string path = ScratchLog("station-log");
    std::string station = UniqueStation("log");
    std::vector<UpdateRecord> records;
    void Add(int n, const std::function<void(UpdateRecord&)>& change = {}) {
        UpdateRecord r = Sample(station, n);
        if (change) change(r);
        std::ofstream(path, std::ios::app) << RecordJson(r);
        records.push_back(r);
    }
    // Every record of the log is in the table exactly once.
    void ExpectStoredOnce() const {
        const auto stored = StoredIds(station);
        EXPECT_EQ(stored.size(), records.size());
        for (const auto& r : records) EXPECT_EQ(stored.count(r.id), 1u) << r.id;
    }
    ~StationLog() {
        std::filesystem::remove(path);
        std::filesystem::remove(RecordSender::ProgressPath(path));
    }
};

// A constraint that refuses one record is no duplicate: the record waits,
// the reason is told, and it is delivered once the table takes it.
TEST_F(Database, ARefusedRecordWaitsWithItsReasonUntilTheTableTakesIt) {
    StoredIds("");  // the table exists
    StationLog log;
    const std::string refused = "/dev/ttyREFUSED" + std::to_string(::getpid());
    Sql("ALTER TABLE brivane_updates ADD CONSTRAINT no_refused_port CHECK (port <> '" + refused + "')");
    log.Add(1);
    log.Add(2, [&](UpdateRecord& r) { r.port = refused; });
    log.Add(3);
    std::vector<std::string> problems;
    std::mutex mutex;
    RecordSender sender(log.path, std::make_unique<OdbcStore>(Connection()),
                        [&](const SenderState& state) {
                            std::lock_guard lock(mutex);
                            if (!state.problem.empty() && (problems.empty() || problems.back() != state.problem))
                                problems.push_back(state.problem);
                        },
                        {100ms, 200ms});
    ASSERT_TRUE(WaitUntil([&] { return !sender.State().problem.empty(); }, 30s));
    EXPECT_NE(sender.State().problem.find("no_refused_port"), std::string::npos) << sender.State().problem;
    EXPECT_EQ(sender.State().waiting, 2u) << "the refused record and the one after it wait";
    EXPECT_EQ(StoredIds(log.station).size(), 1u);
    Sql("ALTER TABLE brivane_updates DROP CONSTRAINT no_refused_port");
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().problem.empty(); }, 30s));
    log.ExpectStoredOnce();
    std::lock_guard lock(mutex);
    EXPECT_EQ(problems.size(), 1u) << "said once, not at every try";
}

// A server that holds its connections but answers nothing (every process
// stopped) is told within the time-outs, and the whole backlog is counted.
TEST_F(Database, AServerThatStopsAnsweringIsToldAndItsBacklogCounted) {
    StationLog log;
    log.Add(1);
    RecordSender sender(log.path, std::make_unique<OdbcStore>(Connection()), {}, {100ms, 1000ms});
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().reached; }, 30s));
    Server("freeze");
    for (int n = 2; n <= 19; ++n) {
        log.Add(n);
        sender.Wake();
    }
    const bool told = WaitUntil([&] { return !sender.State().problem.empty(); }, 40s);
    const SenderState state = sender.State();
    Server("thaw");
    EXPECT_TRUE(told) << "a frozen server goes unnoticed";
    EXPECT_EQ(state.waiting, 18u);
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0; }, 60s)) << sender.State().problem;
    log.ExpectStoredOnce();
}

// A log cut mid-line (a power cut mid-write) loses that line alone: the
// records kept after it start lines of their own, are delivered and counted.
TEST_F(Database, ATornLastLineSpoilsNoRecordAfterIt) {
    StoredIds("");  // the table exists
    StationLog log;
    log.Add(1);
    const std::string torn = RecordJson(Sample(log.station, 2));
    std::ofstream(log.path, std::ios::app) << torn.substr(0, torn.size() / 2);
    auto keeper = RecordKeeper::Open({log.path, Connection(), log.station, "brivane-flash 1.0"});
    ASSERT_TRUE(keeper) << keeper.Reason();
    for (int n = 3; n <= 4; ++n) {
        log.records.push_back(Sample(log.station, n));
        ASSERT_TRUE((*keeper)->Keep(log.records.back()));
    }
    const bool delivered = WaitUntil([&] { return StoredIds(log.station).size() == log.records.size(); }, 30s);
    EXPECT_TRUE((*keeper)->Close());
    EXPECT_TRUE(delivered) << StoredIds(log.station).size() << " of " << log.records.size() << " stored";
    log.ExpectStoredOnce();
    std::vector<std::string> counted;
    MalformedLines malformed;
    ASSERT_TRUE(ReadLogs(
        {log.path}, [&](const UpdateRecord& r) { counted.push_back(r.id); }, malformed));
    EXPECT_EQ(counted.size(), log.records.size());
    EXPECT_EQ(malformed.Count(), 1u) << "the torn line alone";
}

// A database stopped mid-run and back before its end, as a shift sees it:
// the sender's pauses have grown to 8 s by then, and the run's end cuts the
// one under way short for a last delivery: every record is in the table.
TEST_F(Database, ADatabaseBackBeforeTheRunsEndGetsEveryRecord) {
    StoredIds("");  // the table exists
    StationLog log;
    log.Add(1);
    RecordSender sender(log.path, std::make_unique<OdbcStore>(Connection()), {}, {1s, 30s});
    ASSERT_TRUE(WaitUntil([&] { return StoredIds(log.station).size() == 1; }, 30s));
    Server("pause");
    for (int n = 2; n <= 4; ++n) log.Add(n);
    sender.Wake();
    const bool told = WaitUntil([&] { return !sender.State().problem.empty(); }, 30s);
    // Tried again after 1, 2 and 4 s, each time refused: from 7 s on it waits 8 s.
    std::this_thread::sleep_for(10s);
    Server("resume");
    ASSERT_TRUE(told);
    EXPECT_TRUE(sender.Stop(10s));
    EXPECT_EQ(sender.State().waiting, 0u) << sender.State().problem;
    log.ExpectStoredOnce();
}

// A row the report cannot read (an outcome from another tool or a later
// release, a time the clock cannot hold) is passed over by name, as a log's
// line is, and the rest is reported.
TEST_F(Database, TheReportPassesOverRowsItCannotRead) {
    StoredIds("");  // the table exists
    const std::string station = UniqueStation("rows");
    OdbcStore store(Connection());
    ASSERT_TRUE(store.Connect());
    std::vector<UpdateRecord> records;
    for (int n = 1; n <= 4; ++n) {
        records.push_back(Sample(station, n));
        ASSERT_TRUE(store.Insert(records.back()));
    }
    Sql("UPDATE brivane_updates SET outcome = 'flashed-twice' WHERE id = '" + records[1].id + "'");
    Sql("UPDATE brivane_updates SET started_at = '9999-12-16 08:00:00' WHERE id = '" + records[2].id + "'");
    Sql("UPDATE brivane_updates SET duration_s = -1500000015 WHERE id = '" + records[3].id + "'");
    ChildProgram report({BRIVANE_REPORT_PATH, "--csv", "--db", Connection(), "--station", station});
    EXPECT_EQ(report.Wait(), 0) << report.err;
    EXPECT_EQ(CsvTotals(report.out), "success 1\ntimeout 0\n") << report.out;
    for (const char* said : {"unknown outcome \"flashed-twice\"", "out of range: 9999-12-16",
                             "duration_s is out of range", "3 rows skipped"})
        EXPECT_NE(report.err.find(said), std::string::npos) << said << "\n" << report.err;
    EXPECT_NE(report.err.find(records[1].id), std::string::npos) << "the row is named by its record's id";
    Sql("DELETE FROM brivane_updates WHERE station = '" + station + "'");
}

// Nothing is stranded: records a run left waiting are sent by --deliver,
// which ends by itself, and a run that leaves some names that command.
TEST_F(Database, DeliverSendsWhatARunLeftWaitingAndEnds) {
    StoredIds("");  // the table exists
    StationLog log;
    const std::vector<std::string> env{"BRIVANE_DB=" + Connection()};
    Server("pause");
    DeviceSimulator device;
    ASSERT_TRUE(device.Start()) << device.Error();
    ChildProgram flash(
        {BRIVANE_FLASH_PATH, "--quiet", "--port", device.PortPath(), "--log", log.path, "--station-name", log.station},
        -1, env);
    EXPECT_EQ(flash.Wait(), 0) << flash.err;
    EXPECT_NE(flash.err.find("1 record(s) wait in " + log.path + " for the database; brivane-flash --deliver --log " +
                             log.path + " sends them"),
              std::string::npos)
        << flash.err;
    log.Add(2);
    log.Add(3);

    ChildProgram refused({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path}, -1, env);
    EXPECT_EQ(refused.Wait(), 8) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("cannot take records"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("3 record(s) wait in " + log.path), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(Connection().substr(Connection().find("Pwd=") + 4)), std::string::npos);

    Server("resume");
    ChildProgram delivered({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path}, -1, env);
    EXPECT_EQ(delivered.Wait(), 0) << delivered.out << delivered.err;
    EXPECT_NE(delivered.out.find("every record of " + log.path + " is in the database"), std::string::npos)
        << delivered.out;
    const auto stored = StoredIds(log.station);
    EXPECT_EQ(stored.size(), 3u) << "the run's own record and the two added";
    for (const auto& r : log.records) EXPECT_EQ(stored.count(r.id), 1u);

    ChildProgram noDatabase({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path});
    EXPECT_EQ(noDatabase.Wait(), 2);
    EXPECT_NE(noDatabase.err.find("--deliver needs a database"), std::string::npos) << noDatabase.err;
}

// What is no regular file where the delivery's progress is kept (a FIFO
// would hold the sender for good) stops delivery with its reason; once it is
// gone, every record of the log is delivered, each once.
TEST_F(Database, AFifoWhereTheProgressIsKeptHoldsNothingOnceItIsGone) {
    StoredIds("");  // the table exists
    StationLog log;
    for (int n = 1; n <= 3; ++n) log.Add(n);
    const std::string progress = RecordSender::ProgressPath(log.path);
    ASSERT_EQ(::mkfifo(progress.c_str(), 0600), 0);
    ChildProgram held({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path, "--db", Connection()});
    EXPECT_EQ(held.Wait(), 8) << held.out << held.err;
    EXPECT_NE(held.err.find("a FIFO"), std::string::npos) << held.err;
    EXPECT_NE(held.err.find("3 record(s) wait"), std::string::npos) << held.err;
    std::filesystem::remove(progress);
    ChildProgram delivered({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path, "--db", Connection()});
    EXPECT_EQ(delivered.Wait(), 0) << delivered.out << delivered.err;
    log.ExpectStoredOnce();
}

// One unit's history is the same from the database as from the log that was
// delivered to it: the unit goes into the query, and the rows come back whole.
TEST_F(Database, AUnitsHistoryFromTheDatabaseIsTheLogs) {
    StoredIds("");  // the table exists
    StationLog log;
    const std::string unit = "4K-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    const auto of = [](const std::optional<std::string>& serial) {
        return [serial](UpdateRecord& r) { r.unit = serial; };
    };
    log.Add(6, of(unit));  // written before an earlier start: a second station's clock
    log.Add(5, of(unit));
    log.Add(3, of(unit + "0"));
    log.Add(4, of(std::nullopt));
    ChildProgram deliver({BRIVANE_FLASH_PATH, "--deliver", "--log", log.path, "--db", Connection()});
    ASSERT_EQ(deliver.Wait(), 0) << deliver.out << deliver.err;
    log.ExpectStoredOnce();
    // Another unit's row the report cannot read: never read when the unit is in the query.
    Sql("UPDATE brivane_updates SET outcome = 'flashed-twice' WHERE id = '" + log.records[2].id + "'");

    const std::string sha(64, 'c');
    const std::string expected =
        "time,station,port,image,sha256,outcome,duration_s,errors\n"
        "2026-12-16T08:00:05.125Z," +
        log.station + ",/dev/ttyUSB5,RV270-4K_V1.07 «прошивка»," + sha +
        ",timeout,30.250,\"Block 1: \"\"CRC\"\" error\"\n"
        "2026-12-16T08:00:06.125Z," +
        log.station + ",/dev/ttyUSB6,RV270-4K_V1.07 «прошивка»," + sha + ",success,30.250,\n";
    for (const std::vector<std::string>& form : {std::vector<std::string>{"--csv"}, std::vector<std::string>{}}) {
        std::vector<std::string> fromDatabase{BRIVANE_REPORT_PATH, "--unit", unit, "--db", Connection()};
        std::vector<std::string> fromLog{BRIVANE_REPORT_PATH, "--unit", unit, log.path};
        fromDatabase.insert(fromDatabase.end(), form.begin(), form.end());
        fromLog.insert(fromLog.end(), form.begin(), form.end());
        ChildProgram database(fromDatabase), file(fromLog);
        ASSERT_EQ(database.Wait(), 0) << database.err;
        ASSERT_EQ(file.Wait(), 0) << file.err;
        EXPECT_EQ(database.out, file.out);
        EXPECT_EQ(database.err, "");
        if (!form.empty()) {
            EXPECT_EQ(database.out, expected);
        }
    }
    ChildProgram none({BRIVANE_REPORT_PATH, "--unit", unit + "-none", "--db", Connection()});
    EXPECT_EQ(none.Wait(), 0) << none.err;
    EXPECT_EQ(none.out, "no records of unit " + unit + "-none\n");
    Sql("DELETE FROM brivane_updates WHERE station = '" + log.station + "'");
}

}  // namespace

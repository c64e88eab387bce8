// A line that upgrades while its table belongs to another role: stations may
// only insert and select, the report's user only select. The private server's
// superuser plays the table's owner.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "child_program.h"
#include "database_source.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "test_database.h"
#include "units_updated.h"

using namespace std::chrono_literals;

namespace {

// --once's question for one unit, as a station asks it, and its answer.
UnitAnswer AskOnce(const std::string& connection, const std::string& unit) {
    std::mutex mutex;
    std::optional<UnitAnswer> answer;
    UnitAsker asker(connection, [&](const UnitAnswer& given) {
        std::lock_guard lock(mutex);
        answer = given;
    });
    asker.Ask(unit);
    const bool answered = WaitUntil([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    });
    std::lock_guard lock(mutex);
    return answered ? *answer : UnitAnswer{unit, std::nullopt, "no answer"};
}

constexpr char kAddUnit[] = "ALTER TABLE brivane_updates ADD unit VARCHAR(64)";

// The table of the release before units, made and owned by the line's own
// administrator; the station's role may insert and select, the reader select.
class OwnedTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        Sql("DROP DATABASE IF EXISTS " + m_database, "postgres");
        Sql("DROP ROLE IF EXISTS " + m_owner, "postgres");
        Sql("DROP ROLE IF EXISTS " + m_reader, "postgres");
        Sql("CREATE ROLE " + m_owner, "postgres");
        Sql("CREATE ROLE " + m_reader + " LOGIN PASSWORD '" + Password() + "'", "postgres");
        Sql("CREATE DATABASE " + m_database, "postgres");
        Sql("CREATE TABLE brivane_updates (id CHAR(36) NOT NULL PRIMARY KEY, station VARCHAR(255) NOT NULL, program "
            "VARCHAR(255) NOT NULL, port VARCHAR(255) NOT NULL, adapter_serial VARCHAR(255), image VARCHAR(255) NOT "
            "NULL, blocks INTEGER NOT NULL, sha256 CHAR(64) NOT NULL, outcome VARCHAR(32) NOT NULL, exit_code INTEGER "
            "NOT NULL, blocks_accepted INTEGER NOT NULL, resends INTEGER NOT NULL, errors VARCHAR(8000) NOT NULL, "
            "started_at TIMESTAMP NOT NULL, ended_at TIMESTAMP NOT NULL, duration_s DOUBLE PRECISION NOT NULL); "
            "ALTER TABLE brivane_updates OWNER TO " +
                m_owner + "; GRANT SELECT, INSERT ON brivane_updates TO brivane; GRANT SELECT ON brivane_updates TO " +
                m_reader,
            m_database);
        std::filesystem::remove(m_log);
        std::filesystem::remove(RecordSender::ProgressPath(m_log));
    }
    void TearDown() override {
        if (DatabaseDir().empty()) return;
        Sql("DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)", "postgres");
        Sql("DROP ROLE IF EXISTS " + m_owner, "postgres");
        Sql("DROP ROLE IF EXISTS " + m_reader, "postgres");
        std::filesystem::remove(m_log);
        std::filesystem::remove(RecordSender::ProgressPath(m_log));
    }

    static std::string Password() {
        std::ifstream file(DatabaseDir() + "/password");
        std::string password;
        file >> password;
        return password;
    }
    std::string Station() const {
        return std::regex_replace(Connection(), std::regex("Database=brivane;"), "Database=" + m_database + ";");
    }
    std::string Reader() const {
        return std::regex_replace(Station(), std::regex("Uid=brivane;"), "Uid=" + m_reader + ";");
    }
    // Appended as a station appends them; unit-less where unit is empty.
    UpdateRecord Add(int n, const std::string& unit = "") {
        UpdateRecord r;
        r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + std::chrono::seconds(n);
        r.end = r.start + 31s;
        r.port = "/dev/ttyUSB0";
        r.imageTitle = "RV270-4K_V1.07";
        r.blocks = 645;
        r.sha256 = std::string(64, 'c');
        r.outcome = UpdateOutcome::Success;
        r.blocksAccepted = 645;
        r.id = NewRecordId();
        r.station = "upgrade";
        r.program = "brivane-flash 1.0";
        r.durationSeconds = 30.25;
        if (!unit.empty()) r.unit = unit;
        std::ofstream(m_log, std::ios::app) << RecordJson(r);
        m_records.push_back(r);
        return r;
    }
    // The table's rows as "id unit", one a line in id order, as the server says them.
    std::string Rows() const {
        return Sql("SELECT id || ' ' || " + std::string(m_unitAdded ? "coalesce(unit, '-')" : "'-'") +
                       " FROM brivane_updates ORDER BY id",
                   m_database);
    }
    // What the rows should be once these records are in.
    static std::string RowsOf(std::vector<UpdateRecord> records) {
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::string rows;
        for (const auto& r : records) rows += r.id + " " + r.unit.value_or("-") + "\n";
        return rows;
    }
    std::vector<UpdateRecord> Unitless() const {
        std::vector<UpdateRecord> some;
        for (const auto& r : m_records) {
            if (!r.unit) some.push_back(r);
        }
        return some;
    }
    void AddUnitAsOwner() {
        Sql("SET ROLE " + m_owner + "; " + kAddUnit, m_database);
        m_unitAdded = true;
    }

    const std::string m_run = std::to_string(::getpid());
    const std::string m_database = "upgrade" + m_run;
    const std::string m_owner = "line_admin" + m_run;
    const std::string m_reader = "line_reader" + m_run;
    const std::string m_log = (std::filesystem::temp_directory_path() / ("upgrade" + m_run + ".jsonl")).string();
    std::vector<UpdateRecord> m_records;
    bool m_unitAdded = false;
    bool m_releaseAdded = false;
};

// Records with no unit go in; those with one wait, the statement the owner
// must run said once; once it is run, each record of the log is in once and
// the delivery's progress is at the log's end.
TEST_F(OwnedTable, RecordsTheTableCanHoldAreDeliveredAndTheRestWaitForItsOwner) {
    Add(1);
    Add(2, "4K-0000002");
    Add(3);
    Add(4, "4K-0000004");
    Add(5);
    std::mutex mutex;
    std::vector<std::string> said;
    RecordSender sender(m_log, std::make_unique<OdbcStore>(Station()),
                        [&](const SenderState& state) {
                            std::lock_guard lock(mutex);
                            if (said.empty() ? !state.problem.empty() : said.back() != state.problem)
                                said.push_back(state.problem);
                        },
                        {100ms, 200ms});
    ASSERT_TRUE(WaitUntil([&] { return Rows() == RowsOf(Unitless()); }, 30s))
        << Rows() << sender.State().problem << " waiting " << sender.State().waiting << " reached "
        << sender.State().reached;
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 2; }, 30s)) << sender.State().waiting;
    EXPECT_NE(sender.State().problem.find(kAddUnit), std::string::npos) << sender.State().problem;
    // More of both while they wait: the one without a unit goes in too.
    Add(6, "4K-0000006");
    Add(7);
    sender.Wake();
    ASSERT_TRUE(WaitUntil([&] { return Rows() == RowsOf(Unitless()); }, 30s)) << Rows();
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 3; }, 30s)) << sender.State().waiting;

    AddUnitAsOwner();
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().problem.empty(); }, 30s))
        << sender.State().problem;
    EXPECT_EQ(Rows(), RowsOf(m_records)) << "each record once, with its unit";
    ASSERT_TRUE(sender.Stop(2s));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(said.size(), 2u) << "said once, then cleared";
        EXPECT_EQ(said[1], "");
    }
    std::ifstream progress(RecordSender::ProgressPath(m_log));
    std::uint64_t offset = 0;
    progress >> offset;
    EXPECT_EQ(offset, std::filesystem::file_size(m_log)) << "the log delivered to its end";
}

// A table of the release before whose owner has not yet added the release
// and its signer: unsigned records go in, signed ones wait naming what the
// owner must run, and once it is run they go in with both.
TEST_F(OwnedTable, SignedRecordsWaitForTheReleaseColumnsOfAnOwnedTable) {
    AddUnitAsOwner();
    std::vector<UpdateRecord> plain;
    for (int n = 1; n <= 4; ++n) {
        UpdateRecord r;
        r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + std::chrono::seconds(n);
        r.end = r.start + 31s;
        r.port = "/dev/ttyUSB0";
        r.imageTitle = "RV270-4K_V1.08";
        r.blocks = 645;
        r.sha256 = std::string(64, 'd');
        r.outcome = UpdateOutcome::Success;
        r.blocksAccepted = 645;
        r.id = NewRecordId();
        r.station = "upgrade";
        r.program = "brivane-flash 1.1";
        if (n % 2 == 0) {
            r.release = "V1.08";
            r.signer = "3f2a9c0d11e4b7a2";
        } else {
            plain.push_back(r);
        }
        std::ofstream(m_log, std::ios::app) << RecordJson(r);
        m_records.push_back(r);
    }
    const auto rows = [&] {
        return Sql(
            "SELECT id || ' ' || " +
                std::string(m_releaseAdded ? "coalesce(release_name, '-') || ' ' || coalesce(signer, '-')" : "'- -'") +
                " FROM brivane_updates ORDER BY id",
            m_database);
    };
    const auto rowsOf = [](std::vector<UpdateRecord> records) {
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::string text;
        for (const auto& r : records)
            text += r.id + " " + r.release.value_or("-") + " " + r.signer.value_or("-") + "\n";
        return text;
    };
    const char kAddRelease[] =
        "ALTER TABLE brivane_updates ADD release_name VARCHAR(64); ALTER TABLE brivane_updates ADD signer CHAR(16)";
    RecordSender sender(m_log, std::make_unique<OdbcStore>(Station()), {}, {100ms, 200ms});
    ASSERT_TRUE(WaitUntil([&] { return rows() == rowsOf(plain) && sender.State().waiting == 2; }, 30s))
        << rows() << sender.State().problem << " waiting " << sender.State().waiting;
    EXPECT_NE(sender.State().problem.find(std::string("records that name a release or a signer wait until the "
                                                      "table's owner runs ") +
                                          kAddRelease),
              std::string::npos)
        << sender.State().problem;
    Sql("SET ROLE " + m_owner + "; " + kAddRelease, m_database);
    m_releaseAdded = true;
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().problem.empty(); }, 30s))
        << sender.State().problem;
    EXPECT_EQ(rows(), rowsOf(m_records)) << "each record once, with its release and signer";
}

// --deliver delivers what the table can hold and ends with what waits and why, said once.
TEST_F(OwnedTable, DeliverTakesWhatTheTableCanHoldAndNamesTheStatementOnce) {
    for (int n = 1; n <= 40; ++n) Add(n, n % 4 == 0 ? "4K-00000" + std::to_string(n) : "");
    ChildProgram deliver({BRIVANE_FLASH_PATH, "--deliver", "--log", m_log, "--db", Station()});
    EXPECT_EQ(deliver.Wait(), 8) << deliver.out << deliver.err;
    EXPECT_EQ(Rows(), RowsOf(Unitless()));
    EXPECT_NE(deliver.err.find("10 record(s) wait in " + m_log), std::string::npos) << deliver.err;
    const auto first = deliver.err.find(kAddUnit);
    EXPECT_NE(first, std::string::npos) << deliver.err;
    EXPECT_EQ(deliver.err.find(kAddUnit, first + 1), std::string::npos) << deliver.err;
    AddUnitAsOwner();
    ChildProgram again({BRIVANE_FLASH_PATH, "--deliver", "--log", m_log, "--db", Station()});
    EXPECT_EQ(again.Wait(), 0) << again.out << again.err;
    EXPECT_EQ(Rows(), RowsOf(m_records));
}

// The report, the line page and --once read the table as it is, as a user
// who may only select: no unit column reads as records without a unit.
TEST_F(OwnedTable, ReadersOnlySelectAndReadTheTableAsItIs) {
    // A row of the release before, put in as its stations did.
    const UpdateRecord old = Add(1);
    Sql("INSERT INTO brivane_updates VALUES ('" + old.id +
            "', 'upgrade', 'brivane-flash 1.0', '/dev/ttyUSB0', NULL, 'RV270-4K_V1.07', 645, '" + old.sha256 +
            "', 'success', 0, 645, 0, '[]', '2026-12-16 08:00:01', '2026-12-16 08:00:32', 30.25)",
        m_database);
    std::filesystem::remove(m_log);
    ChildProgram report({BRIVANE_REPORT_PATH, "--csv", "--db", Reader()});
    EXPECT_EQ(report.Wait(), 0) << report.err;
    EXPECT_EQ(CsvColumnTotals(report.out)["updated"], 1) << report.out;
    ChildProgram unit({BRIVANE_REPORT_PATH, "--unit", "4K-0000001", "--db", Reader()});
    EXPECT_EQ(unit.Wait(), 0) << unit.err;
    EXPECT_EQ(unit.out, "no records of unit 4K-0000001\n");

    DatabaseLine line(Reader());
    const auto figures = line.Read(old.start - 1h);
    ASSERT_TRUE(figures) << figures.Reason();
    ASSERT_EQ(figures->stations.size(), 1u);
    EXPECT_EQ(figures->stations[0].updated, 1);
    EXPECT_EQ(figures->units.records, 0);

    UnitsUpdated units(old.sha256);
    const UnitAnswer asked = AskOnce(Reader(), "4K-0000001");
    EXPECT_EQ(asked.problem, "");
    EXPECT_FALSE(asked.latest);
    EXPECT_EQ(Rows(), RowsOf(m_records)) << "nothing changed by reading";
    EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.columns WHERE table_name = 'brivane_updates' AND "
                  "column_name = 'unit'",
                  m_database),
              "0\n");

    // Once the owner adds the column, a unit's rows are read by it.
    AddUnitAsOwner();
    const UpdateRecord named = Add(2, "4K-0000002");
    {
        RecordSender sender(m_log, std::make_unique<OdbcStore>(Station()), {}, {100ms, 200ms});
        ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().reached; }, 30s))
            << sender.State().problem;
    }
    ChildProgram history({BRIVANE_REPORT_PATH, "--unit", "4K-0000002", "--csv", "--db", Reader()});
    EXPECT_EQ(history.Wait(), 0) << history.err;
    EXPECT_NE(history.out.find(named.station), std::string::npos) << history.out;
    const UnitAnswer found = AskOnce(Reader(), "4K-0000002");
    ASSERT_EQ(found.problem, "");
    units.Told(found);
    EXPECT_TRUE(units.Where("4K-0000002")) << "--once finds the unit updated";
}

// A reader meets no table at all (no station has delivered yet): no records,
// and it makes none.
TEST_F(OwnedTable, AReaderOfADatabaseWithoutTheTableFindsNoRecordsAndMakesNone) {
    Sql("DROP TABLE brivane_updates", m_database);
    Sql("GRANT CREATE ON SCHEMA public TO " + m_reader, m_database);
    ChildProgram report({BRIVANE_REPORT_PATH, "--db", Reader()});
    EXPECT_EQ(report.Wait(), 0) << report.err;
    EXPECT_EQ(report.out, "no records\n");
    DatabaseLine line(Reader());
    const auto figures = line.Read(std::chrono::system_clock::now() - 1h);
    ASSERT_TRUE(figures) << figures.Reason();
    EXPECT_TRUE(figures->stations.empty());
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'brivane_updates'", m_database), "0\n");
    // A station makes it later: the same page, still connected, finds it.
    Sql("GRANT CREATE ON SCHEMA public TO brivane", m_database);
    const UpdateRecord first = Add(1);
    RecordSender sender(m_log, std::make_unique<OdbcStore>(Station()), {}, {100ms, 200ms});
    ASSERT_TRUE(WaitUntil([&] { return sender.State().waiting == 0 && sender.State().reached; }, 30s))
        << sender.State().problem;
    Sql("GRANT SELECT ON brivane_updates TO " + m_reader, m_database);
    const auto later = line.Read(first.start - 1h);
    ASSERT_TRUE(later) << later.Reason();
    EXPECT_EQ(later->stations.size(), 1u);
}

}  // namespace

// A unit column of another type fails each insert after the connection is
// made: the failure is said once, never cleared by the connection alone, so
// that a station does not tell the database answering again before each try.
TEST_F(OwnedTable, AColumnOfTheWrongTypeIsSaidOnceAcrossTheTries) {
    Sql("SET ROLE " + m_owner + "; ALTER TABLE brivane_updates ADD unit INTEGER", m_database);
    Add(1, "4K-0000001");
    std::mutex mutex;
    std::vector<std::string> said;
    int connects = 0;
    RecordSender sender(m_log, std::make_unique<OdbcStore>(Station()),
                        [&](const SenderState& state) {
                            std::lock_guard lock(mutex);
                            if (state.reached) ++connects;
                            if (said.empty() ? !state.problem.empty() : said.back() != state.problem)
                                said.push_back(state.problem);
                        },
                        {50ms, 100ms});
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return connects >= 5;
        },
        30s));
    ASSERT_TRUE(sender.Stop(2s));
    std::lock_guard lock(mutex);
    ASSERT_EQ(said.size(), 1u) << "told and cleared in turn; last: " << said.back();
    EXPECT_NE(said[0].find("integer"), std::string::npos) << said[0];
    EXPECT_EQ(sender.State().waiting, 1u);
}

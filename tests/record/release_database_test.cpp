// The line's rule of releases in a real PostgreSQL server: brivane-pack
// --stage and --releases against the table, and the stations' reading of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "child_program.h"
#include "database_source.h"
#include "line_json.h"
#include "odbc_store.h"
#include "release_table.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

class ReleaseTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        Sql("DROP DATABASE IF EXISTS " + m_database, "postgres");
        Sql("CREATE DATABASE " + m_database + " OWNER brivane", "postgres");
        fs::remove_all(m_work);
        fs::create_directories(m_work / "base");
        fs::copy_file(BRIVANE_WINDOW_PATH, m_work / "base" / "brivane");
        fs::copy_file(BRIVANE_FLASH_PATH, m_work / "base" / "brivane-flash");
    }
    void TearDown() override {
        if (DatabaseDir().empty()) return;
        Sql("DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)", "postgres");
        fs::remove_all(m_work);
    }
    std::string Line() const {
        return std::regex_replace(Connection(), std::regex("Database=brivane;"), "Database=" + m_database + ";");
    }
    static int Run(const std::vector<std::string>& command, std::string* said = nullptr) {
        ChildProgram program(command);
        const int code = program.Wait();
        if (said) *said = program.out + program.err;
        return code;
    }
    // A packed Linux archive of an image titled RV270-4K_V1.08, and the image's SHA-256.
    // signing: more of brivane-pack's options, a signed release's.
    std::pair<fs::path, std::string> Packed(const std::vector<std::string>& signing = {}) {
        const fs::path image = m_work / "new.bin";
        EXPECT_EQ(Run({BRIVANE_MKIMAGE_PATH, image.string(), "--blocks", "3", "--title", "RV270-4K_V1.08"}), 0);
        std::string said;
        std::vector<std::string> pack{BRIVANE_PACK_PATH,          image.string(), "--base",
                                      (m_work / "base").string(), "--out",        (m_work / "out").string()};
        pack.insert(pack.end(), signing.begin(), signing.end());
        EXPECT_EQ(Run(pack, &said), 0) << said;
        std::string sha;
        Run({"/usr/bin/sha256sum", image.string()}, &sha);
        return {m_work / "out" / "brivane-RV270-4K_V1.08-linux-x64.tar.gz", sha.substr(0, 64)};
    }

    const std::string m_run = std::to_string(::getpid());
    const std::string m_database = "releases" + m_run;
    const fs::path m_work = fs::temp_directory_path() / ("releases" + m_run);
};

// A signed release is named by its manifest, not by its archive's name.
TEST_F(ReleaseTable, ASignedReleaseIsNamedByItsManifest) {
    std::string said;
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--new-key", (m_work / "maker").string()}, &said), 0) << said;
    const fs::path archive = Packed({"--key", (m_work / "maker.key.pem").string(), "--release", "V1.08"}).first;
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--stage", "approved", archive.string(), "--db", Line()}, &said), 0) << said;
    EXPECT_NE(said.find(" (RV270-4K_V1.08, release V1.08) approved, by "), std::string::npos) << said;
}

// Set from an archive, then by the image's SHA-256 and from the program
// itself: one row an image, its title and name kept, the user and computer
// that set it, listed as a table.
TEST_F(ReleaseTable, StageAndReleasesRoundTrip) {
    const auto [archive, sha] = Packed();
    ASSERT_TRUE(fs::exists(archive));
    OdbcStore store(Line(), TableUse::Read);
    ASSERT_TRUE(store.Connect());
    const auto none = ReadReleaseStage(store, sha);
    ASSERT_TRUE(none) << none.Reason();
    EXPECT_FALSE(*none) << "no table: no stage";

    std::string said;
    ASSERT_EQ(
        Run({BRIVANE_PACK_PATH, "--stage", "testing", archive.string(), "--db", Line(), "--note", "pilot"}, &said), 0)
        << said;
    EXPECT_EQ(
        said, "set " + sha + " (RV270-4K_V1.08, release brivane-RV270-4K_V1.08-linux-x64) testing, by brivane@" + [] {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            return std::string(host);
        }() + "\n");
    EXPECT_EQ(*ReadReleaseStage(store, sha), ReleaseStage::Testing);
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--stage=approved", upper, "--db", Line()}, &said), 0) << said;
    EXPECT_EQ(*ReadReleaseStage(store, upper), ReleaseStage::Approved);
    EXPECT_EQ(Sql("SELECT release_name || ' ' || title || ' ' || stage || ' ' || coalesce(note, '-') FROM "
                  "brivane_releases",
                  m_database),
              "brivane-RV270-4K_V1.08-linux-x64 RV270-4K_V1.08 approved -\n");

    ASSERT_EQ(Run({"/bin/tar", "-xzf", archive.string(), "-C", m_work.string()}), 0);
    const fs::path program = m_work / "brivane-RV270-4K_V1.08-linux-x64" / "brivane-flash";
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--stage", "withdrawn", program.string(), "--db", Line()}, &said), 0) << said;
    EXPECT_EQ(*ReadReleaseStage(store, sha), ReleaseStage::Withdrawn);
    const auto own = ReadReleaseStage(Line(), sha);
    ASSERT_TRUE(own) << own.Reason();
    EXPECT_EQ(*own, ReleaseStage::Withdrawn) << "on a connection of its own";
    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--stage", "approved", std::string(64, 'e'), "--db", Line()}, &said), 0) << said;

    ASSERT_EQ(Run({BRIVANE_PACK_PATH, "--releases", "--db", Line()}, &said), 0) << said;
    const std::regex rows("sha256 +release +title +stage +set at \\(UTC\\) +set by +note\n" + sha +
                          " +brivane-flash +RV270-4K_V1.08 +withdrawn +20[0-9-]+T[0-9:]+ +brivane@[^ ]+\n" +
                          std::string(64, 'e') + " +approved +20[0-9-]+T[0-9:]+ +brivane@[^ ]+\n");
    EXPECT_TRUE(std::regex_match(said, rows)) << said;
    const auto read = ReadReleases(store, std::chrono::seconds(10));
    ASSERT_TRUE(read) << read.Reason();
    ASSERT_EQ(read->size(), 2u);
    // The table itself holds no other stage.
    EXPECT_NE(Sql("INSERT INTO brivane_releases VALUES ('" + std::string(64, 'f') +
                      "', NULL, '', 'pending', now(), 'x', NULL)",
                  m_database),
              "INSERT 0 1\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM brivane_releases", m_database), "2\n");
}

// The line page judges each station's last image by the table once it has
// rows: under test, the alarm stands; approved, it clears; withdrawn, it
// stands again. The tile names the release the station writes.
TEST_F(ReleaseTable, TheLinePageRaisesAndClearsUnapprovedImage) {
    const auto now = std::chrono::system_clock::now();
    const std::string sha(64, 'a');
    {
        OdbcStore station(Line());
        ASSERT_TRUE(station.Connect());
        UpdateRecord r;
        r.start = std::chrono::floor<std::chrono::milliseconds>(now - 2min);
        r.end = r.start + 31s;
        r.port = "/dev/ttyUSB0";
        r.imageTitle = "RV270-4K_V1.08";
        r.blocks = 645;
        r.sha256 = sha;
        r.outcome = UpdateOutcome::Success;
        r.blocksAccepted = 645;
        r.id = NewRecordId();
        r.station = "L1";
        r.program = "brivane-flash";
        r.durationSeconds = 30;
        r.release = "V1.08";
        r.signer = "3f2a9c0d11e4b7a2";
        ASSERT_TRUE(station.Insert(r));
    }
    DatabaseLine line(Line());
    const auto alarms = [&] {
        const auto figures = line.Read(now - 1h, now);
        EXPECT_TRUE(figures) << figures.Reason();
        std::vector<std::string> said;
        if (!figures) return said;
        const LineView view = ComputeLineView(*figures, now - 1h, now, {});
        EXPECT_EQ(nlohmann::json::parse(LineJson(view))["stations"][0]["last"]["release"], "V1.08");
        for (const auto& alarm : view.alarms) {
            if (alarm.kind == AlarmKind::UnapprovedImage) said.push_back(alarm.reason);
        }
        return said;
    };
    using Said = std::vector<std::string>;
    EXPECT_EQ(alarms(), Said{}) << "no table, no rule";
    const auto stage = [&](const char* to, const std::string& what) {
        std::string said;
        EXPECT_EQ(Run({BRIVANE_PACK_PATH, "--stage", to, what, "--db", Line()}, &said), 0) << said;
    };
    stage("approved", std::string(64, 'b'));
    EXPECT_EQ(alarms(), Said{"Образ aaaaaaaaaaaa не одобрен для линии"}) << "a rule that does not name it";
    stage("testing", sha);
    EXPECT_EQ(alarms(), Said{"Образ aaaaaaaaaaaa на испытании, не одобрен для линии"});
    stage("approved", sha);
    EXPECT_EQ(alarms(), Said{});
    stage("withdrawn", sha);
    EXPECT_EQ(alarms(), Said{"Образ aaaaaaaaaaaa отозван"});
    Sql("DELETE FROM brivane_releases", m_database);
    EXPECT_EQ(alarms(), Said{}) << "an empty table is no rule";
}

// A table held by another session (a migration's lock) costs a station's
// reading of its stage the statement's time-out, then it gives up saying why.
TEST_F(ReleaseTable, AStageReadOfALockedTableGivesUpAtTheStatementsTimeOut) {
    OdbcStore store(Line(), TableUse::Read);
    ASSERT_TRUE(store.Connect());
    ASSERT_TRUE(EnsureReleaseTable(store));
    const std::string sha(64, 'a');
    ASSERT_TRUE(ReadReleaseStage(store, sha, 2s));
    auto holder = std::async(std::launch::async, [&] {
        return Sql("BEGIN; LOCK TABLE brivane_releases IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60); COMMIT",
                   m_database);
    });
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Sql("SELECT count(*) FROM pg_locks WHERE relation = 'brivane_releases'::regclass AND mode = "
                       "'AccessExclusiveLock' AND granted",
                       m_database) == "1\n";
        },
        30s));
    const auto started = std::chrono::steady_clock::now();
    const auto read = ReadReleaseStage(store, sha, 2s);
    const auto took = std::chrono::steady_clock::now() - started;
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' AND pid <> "
        "pg_backend_pid()",
        m_database);
    holder.wait();
    EXPECT_FALSE(read) << "no stage from a table it could not read";
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 15s);
}

// What names no image, no stage, or an unreachable database is refused in one
// line, the password never shown.
TEST_F(ReleaseTable, RefusalsSayWhyAndShowNoPassword) {
    const fs::path junk = m_work / "junk.zip";
    std::ofstream(junk) << "no zip";
    const struct {
        std::vector<std::string> args;
        int code;
        const char* said;
    } cases[] = {
        {{"--stage", "maybe", std::string(64, 'a'), "--db", "DSN=x"},
         2,
         "--stage takes approved, testing or withdrawn"},
        {{"--stage", "approved", "--db", "DSN=x"}, 2, "--stage needs a packed archive"},
        {{"--stage", "approved", junk.string(), "--db", Line()}, 2, "junk.zip"},
        {{"--stage", "approved", (m_work / "base" / "brivane-flash").string(), "--db", Line()}, 0, "set "},
        {{"--releases", "--stage", "approved", "--db", Line()}, 2, "--releases lists the releases"},
        {{"--releases", "--db", "postgresql://u:secret@host/db"}, 2, "ODBC"},
        {{"--releases", "--db", "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Uid=u;Pwd=secret;"},
         3,
         "cannot reach the database"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{BRIVANE_PACK_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(command));
        std::string said;
        EXPECT_EQ(Run(command, &said), c.code) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

}  // namespace

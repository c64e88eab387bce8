// brivane-flash --check-db against the real PostgreSQL server (see
// database_test.cpp): a database of its own, so that the table it makes and
// the record it takes back are its own to look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_program.h"
#include "test_database.h"

namespace {

// The tests' connection string with one attribute's value replaced.
std::string WithAttribute(std::string connection, const std::string& key, const std::string& value) {
    const auto at = connection.find(key + "=");
    const auto end = connection.find(';', at);
    return connection.replace(at + key.size() + 1,
                              (end == std::string::npos ? connection.size() : end) - at - key.size() - 1, value);
}

std::string Password() { return ReadFile(DatabaseDir() + "/password").substr(0, 24); }

class CheckDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        m_name = "check_" + std::to_string(::getpid());
        Sql("CREATE DATABASE " + m_name + " OWNER brivane");
        ASSERT_EQ(Sql("SELECT 1 FROM pg_database WHERE datname = '" + m_name + "'"), "1\n");
    }
    void TearDown() override {
        if (m_name.empty()) return;
        Sql("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
        Sql("DROP ROLE IF EXISTS " + m_name + "_reader");
    }
    std::string Own() const { return WithAttribute(Connection(), "Database", m_name); }
    std::string m_name;
};

struct Checked {
    int code;
    std::string out, err;
};

Checked Check(const std::string& connection, bool inEnvironment = false) {
    std::vector<std::string> command{BRIVANE_FLASH_PATH, "--check-db"};
    std::vector<std::string> environment;
    if (inEnvironment) {
        environment.push_back("BRIVANE_DB=" + connection);
    } else {
        command.insert(command.end(), {"--db", connection});
    }
    ChildProgram run(command, -1, environment);
    const int code = run.Wait(std::chrono::seconds(60));
    return {code, run.out, run.err};
}

// One line on stdout, the table made, the test record taken back; BRIVANE_DB as --db.
TEST_F(CheckDatabase, AGoodStringMakesTheTableAndLeavesNoRecord) {
    for (const bool inEnvironment : {false, true}) {
        SCOPED_TRACE(inEnvironment ? "BRIVANE_DB" : "--db");
        const Checked checked = Check(Own(), inEnvironment);
        EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.err, "");
        EXPECT_EQ(checked.out.find('\n'), checked.out.size() - 1) << checked.out;
        EXPECT_NE(checked.out.find("PostgreSQL) takes records"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("Pwd=***"), std::string::npos) << checked.out;
        EXPECT_EQ(checked.out.find(Password()), std::string::npos) << "the password is printed";
        EXPECT_EQ(Sql("SELECT count(*) FROM brivane_updates", m_name), "0\n") << "the test record stayed";
    }
}

// Each fault a shift would otherwise meet after its first device: exit 8 and
// its reason in one line on stderr, never the password.
TEST_F(CheckDatabase, EachFaultIsExit8WithItsReason) {
    ASSERT_EQ(Check(Own()).code, 0) << "the table is made";
    Sql("CREATE ROLE " + m_name + "_reader LOGIN PASSWORD 'reader-secret'");
    Sql("GRANT SELECT ON brivane_updates TO " + m_name + "_reader", m_name);
    const std::string reader = WithAttribute(WithAttribute(Own(), "Uid", m_name + "_reader"), "Pwd", "reader-secret");
    struct Case {
        const char* what;
        std::string connection;
        std::string reason;
        bool serverDown = false;
    };
    const Case cases[] = {
        {"a wrong password", WithAttribute(Own(), "Pwd", "not-the-password"), "password authentication failed"},
        {"a server down", Own(), "Connection refused", true},
        {"a role that may not insert", reader, "permission denied for table brivane_updates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serverDown) Server("pause");
        const Checked checked = Check(c.connection);
        if (c.serverDown) Server("resume");
        EXPECT_EQ(checked.code, 8) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "");
        EXPECT_EQ(checked.err.rfind("brivane-flash: the database (", 0), 0) << checked.err;
        EXPECT_NE(checked.err.find(") cannot take records: "), std::string::npos) << checked.err;
        EXPECT_NE(checked.err.find(c.reason), std::string::npos) << checked.err;
        EXPECT_EQ(checked.err.find('\n'), checked.err.size() - 1) << checked.err;
        for (const std::string& secret : {Password(), std::string("not-the-password"), std::string("reader-secret")})
            EXPECT_EQ(checked.err.find(secret), std::string::npos) << "a password is printed";
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM brivane_updates", m_name), "0\n");
}

// Nothing to check is bad usage; so is what the check does not do.
TEST(CheckDatabaseUsage, NoDatabaseOrAnotherTaskIsBadUsage) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--db", "DSN=line1", "--port", "ttyUSB0"}, {"--db", "DSN=x", "--deliver"}}) {
        std::vector<std::string> command{BRIVANE_FLASH_PATH, "--check-db"};
        command.insert(command.end(), extra.begin(), extra.end());
        ChildProgram run(command, -1, {"BRIVANE_DB="});
        EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 2) << run.out << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

}  // namespace

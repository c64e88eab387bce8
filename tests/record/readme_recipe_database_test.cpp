// The README's database recipe run as written against the tests' own server
// (see database_test.cpp): its SQL, its DSN and its check, each taken from
// the README by its marker, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "child_program.h"
#include "test_database.h"

namespace {

// The fenced block after "<!-- database recipe: NAME -->", without its fences.
std::string RecipeBlock(const std::string& readme, const std::string& name) {
    const auto marker = readme.find("<!-- database recipe: " + name + " -->");
    if (marker == std::string::npos) return "";
    const auto fence = readme.find("```", marker);
    const auto from = readme.find('\n', fence) + 1;
    const auto to = readme.find("\n```", from);
    return fence == std::string::npos || to == std::string::npos ? "" : readme.substr(from, to - from + 1);
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

class ReadmeRecipe : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
    }
    void TearDown() override {
        if (DatabaseDir().empty()) return;
        Sql("DROP DATABASE IF EXISTS brivane_line WITH (FORCE)", "postgres");
        Sql("DROP ROLE IF EXISTS station", "postgres");
    }
    fs::path work = Scratch("recipe");
};

TEST_F(ReadmeRecipe, TheSqlTheDsnAndTheCheckWorkAsWritten) {
    const std::string readme = ReadFile(BRIVANE_README);
    const std::string sql = RecipeBlock(readme, "SQL"), ini = RecipeBlock(readme, "odbc.ini"),
                      check = RecipeBlock(readme, "check");
    ASSERT_NE(sql, "");
    ASSERT_NE(ini, "");
    ASSERT_NE(check, "");
    fs::create_directories(work);

    // As the postgres user types it at psql's prompt.
    std::ofstream(work / "recipe.sql") << sql;
    const std::string port = ReadFile(DatabaseDir() + "/port").substr(0, 5);
    ChildProgram psql({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", DatabaseDir() + "/socket", "-p",
                       std::to_string(std::stoi(port)), "-U", "postgres", "-d", "postgres", "-f",
                       (work / "recipe.sql").string()});
    ASSERT_EQ(psql.Wait(), 0) << sql << psql.err;

    // The DSN as written; only the server's port is the tests' own.
    const std::string dsn = Replaced(ini, "Port = 5432", "Port = " + std::to_string(std::stoi(port)));
    ASSERT_NE(dsn, ini) << "the DSN names no port 5432";
    std::ofstream(work / "odbc.ini") << dsn;
    const std::string flashFolder = fs::path(BRIVANE_FLASH_PATH).parent_path().string();
    const char* path = std::getenv("PATH");
    ChildProgram run(
        {"/bin/bash", "-c", check}, -1,
        {"ODBCINI=" + (work / "odbc.ini").string(), "PATH=" + flashFolder + ":" + (path ? path : ""), "BRIVANE_DB="});
    EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 0) << check << run.out << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    // The line the README shows is the one the check prints.
    EXPECT_NE(readme.find(run.out.substr(0, run.out.size() - 1)), std::string::npos) << run.out;
    EXPECT_EQ(Sql("SELECT count(*) FROM brivane_updates", "brivane_line"), "0\n") << "the test record stayed";
    fs::remove_all(work);
}

}  // namespace

// brivane-flash given what psql takes for a database (a URI, libpq's
// key=value): refused at once in one line, its password never shown, nothing
// else done.

#include <gtest/gtest.h>

#include <filesystem>

#include "child_program.h"

namespace fs = std::filesystem;

namespace {

// Each case pairs one wrong form with one source, the --db option or BRIVANE_DB, and expects the
// message to name that source.
TEST(FlashConnection, WhatIsNoOdbcConnectionStringIsRefusedAtOnceInOneLine) {
    const fs::path log = Scratch("refused-connection.jsonl");
    // The common tail of every message. It carries the only newline, so the exact comparison below
    // also proves that stderr is one line and that no part of the given connection string is
    // echoed.
    const std::string howTo =
        ": write DSN=line1, or Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=...;Pwd=...\n";
    const std::string uri = "postgresql://station:pw@host/brivane", libpq = "host=db user=station password=pw";
    struct Case {
        std::vector<std::string> arguments;
        std::string environment;  // BRIVANE_DB, or empty
        std::string said;
    };
    // The last case has no --log, which shows that BRIVANE_DB is checked for a plain --demo as
    // well.
    const Case cases[] = {
        {{"--demo", "--log", log.string(), "--db", uri}, "", "--db is a URI, not an ODBC connection string"},
        {{"--deliver", "--log", log.string(), "--db", libpq},
         "",
         "--db names neither DSN= nor Driver=, so it is no ODBC connection string"},
        {{"--demo", "--log", log.string()}, uri, "BRIVANE_DB is a URI, not an ODBC connection string"},
        {{"--deliver", "--log", log.string()},
         libpq,
         "BRIVANE_DB names neither DSN= nor Driver=, so it is no ODBC connection string"},
        {{"--demo"}, libpq, "BRIVANE_DB names neither DSN= nor Driver=, so it is no ODBC connection string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " BRIVANE_DB=" + c.environment);
        // A log left by the case before would make the check that none was created fail.
        fs::remove(log);
        std::vector<std::string> command = {BRIVANE_FLASH_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        // An empty environment field adds no BRIVANE_DB entry, so those cases test --db alone.
        ChildProgram flash(command, -1,
                           c.environment.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"BRIVANE_DB=" + c.environment});
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_EQ(flash.err, "brivane-flash: " + c.said + howTo);
        EXPECT_EQ(flash.out, "");
        EXPECT_FALSE(fs::exists(log)) << "nothing is done";
    }
    // A BRIVANE_DB that nothing reads stops nothing.
    ChildProgram version({BRIVANE_FLASH_PATH, "--version"}, -1, {"BRIVANE_DB=" + uri});
    EXPECT_EQ(version.Wait(), 0) << version.err;
    ChildProgram listed({BRIVANE_FLASH_PATH, "--list-ports"}, -1, {"BRIVANE_DB=" + uri});
    // The exit status is not checked here; the test only asks that the listing says nothing about
    // BRIVANE_DB.
    listed.Wait();
    EXPECT_EQ(listed.err.find("BRIVANE_DB"), std::string::npos) << listed.err;
}

}  // namespace

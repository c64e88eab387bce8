#include "connection_text.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskPassword, ShowsEverythingButThePassword) {
    struct Case {
        const char* connection;
        const char* shown;
    };
    const Case cases[] = {
        {"Driver={PostgreSQL Unicode};Server=db;Uid=brivane;Pwd=secret",
         "Driver={PostgreSQL Unicode};Server=db;Uid=brivane;Pwd=***"},
        {"PWD=secret;Server=db", "PWD=***;Server=db"},
        {"password=s3cret", "password=***"},
        {"Server=db;PassWord=x;", "Server=db;PassWord=***;"},
        {"DSN=line;PWD=a;PASSWORD=b", "DSN=line;PWD=***;PASSWORD=***"},
        // In braces a value may hold ';' and '}}' (a brace); all of it is the password.
        {"Uid=u;Pwd={se;cr}}et};Server=db", "Uid=u;Pwd=***;Server=db"},
        {"Pwd= {a;b};Server=db", "Pwd=***;Server=db"},
        // A brace never closed: the rest may all be the password.
        {"Pwd={unclosed;Server=db", "Pwd=***"},
        {" pwd =secret;Server=db", " pwd =***;Server=db"},
        // An empty password stays empty: it says that none was given.
        {"Server=db;Pwd=;Uid=u", "Server=db;Pwd=;Uid=u"},
        // Neither a value that reads "pwd" nor a key that only contains it.
        {"Uid=pwd;Pwdx=1;OldPassword=2", "Uid=pwd;Pwdx=1;OldPassword=2"},
        // A braced value of another key holds no attribute of its own.
        {"Driver={x;Pwd=y};Server=db", "Driver={x;Pwd=y};Server=db"},
        {"DSN=line;Trusted", "DSN=line;Trusted"},
        // psqlODBC hands pqopt's braces to libpq, whose own secrets are masked too.
        {"Driver={PostgreSQL Unicode};pqopt={password=secret};Server=db",
         "Driver={PostgreSQL Unicode};pqopt={password=***};Server=db"},
        {"pqopt={sslmode=require password = 'se cr\\'et' sslpassword=key connect_timeout=5}",
         "pqopt={sslmode=require password = *** sslpassword=*** connect_timeout=5}"},
        {"PQOPT={PASSWORD=x}", "PQOPT={PASSWORD=***}"},
        {"pqopt={password=a}}b};Server=db", "pqopt={password=***};Server=db"},
        {"pqopt={application_name=password}", "pqopt={application_name=password}"},
        // What psql takes, should it ever be shown: a URI's user:password@ and
        // its query, libpq's password= and sslpassword=.
        {"postgresql://station:pw@host/brivane", "postgresql://station:***@host/brivane"},
        {"postgres://station:p@ss:w@host:5432/brivane?sslmode=require",
         "postgres://station:***@host:5432/brivane?sslmode=require"},
        {"postgresql://station@host/brivane?password=pw&sslpassword=key&application_name=a",
         "postgresql://station@host/brivane?password=***&sslpassword=***&application_name=a"},
        {"postgresql://host/brivane", "postgresql://host/brivane"},
        {"host=db dbname=brivane user=station password=pw", "host=db dbname=brivane user=station password=***"},
        {"host=db password = 'p w;x' sslpassword=key port=5432", "host=db password = *** sslpassword=*** port=5432"},
        {"password=p;w host=db", "password=*** host=db"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPassword(c.connection), c.shown) << c.connection;
    // A mistyped --db=... shows its value as a connection string is shown.
    EXPECT_EQ(MaskOption("--dbx=Pwd=pw;DSN=x"), "--dbx=Pwd=***;DSN=x");
    EXPECT_EQ(MaskOption("--dbx=postgresql://u:pw@h"), "--dbx=postgresql://u:***@h");
    EXPECT_EQ(MaskOption("--bogus=1"), "--bogus=1");
}

// Only an ODBC connection string reaches a driver: what psql takes instead
// is refused in one line that says how to write one and never the password.
TEST(MaskPassword, WhatIsNoOdbcConnectionStringIsRefusedInOneLine) {
    const std::string howTo =
        ": write DSN=line1, or Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=...;Pwd=...";
    struct Case {
        const char* connection;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        {"postgresql://station:pw@host/brivane", "--db is a URI, not an ODBC connection string" + howTo},
        {" POSTGRES://station:pw@host", "--db is a URI, not an ODBC connection string" + howTo},
        {"host=db dbname=brivane user=station password=pw",
         "--db names neither DSN= nor Driver=, so it is no ODBC connection string" + howTo},
        {"Server=db;Uid=station;Pwd=pw",
         "--db names neither DSN= nor Driver=, so it is no ODBC connection string" + howTo},
        {"Pwd=x;Driverx=y;Server={DSN=z}",
         "--db names neither DSN= nor Driver=, so it is no ODBC connection string" + howTo},
        {"DSN=line1", ""},
        {"dsn = line1;Pwd=pw", ""},
        {"Driver={PostgreSQL Unicode};Server=db;Database=brivane;Uid=station;Pwd=pw", ""},
        {"FILEDSN=/etc/brivane.dsn;PWD=pw", ""},
        {"Server=db;DRIVER=PostgreSQL", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        const auto refusal = NotOdbcConnection("--db", c.connection);
        EXPECT_EQ(refusal.value_or(""), c.refusal);
        if (refusal) {
            EXPECT_EQ(refusal->find("pw"), std::string::npos);
        }
    }
    EXPECT_EQ(NotOdbcConnection("BRIVANE_DB", "postgresql://h/db").value_or(""),
              "BRIVANE_DB is a URI, not an ODBC connection string" + howTo);
}

}  // namespace

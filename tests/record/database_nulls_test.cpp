// A table made by hand without NOT NULL, holding NULLs where the table this
// program makes holds none: such a row is no record, passed over by name by
// the report and the line page, which read the rest.

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>

#include "child_program.h"
#include "http_client.h"
#include "test_database.h"

namespace {

constexpr char kColumns[] =
    "id, station, program, port, adapter_serial, image, blocks, sha256, outcome, exit_code, blocks_accepted, "
    "resends, errors, started_at, ended_at, duration_s, unit";

// A row of the columns above, each value as SQL writes it.
struct Row {
    std::vector<std::string> values;
    std::string Sql() const {
        std::string sql = "INSERT INTO brivane_updates (" + std::string(kColumns) + ") VALUES (";
        for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + values[i];
        return sql + ")";
    }
};

Row Good(int n, const std::string& outcome) {
    const std::string id = "'00000000-0000-4000-8000-00000000000" + std::to_string(n) + "'";
    const std::string start = "'2025-03-01 08:0" + std::to_string(n) + ":00'";
    return {{id, "'good'", "'brivane-flash 1.0'", "'COM3'", "NULL", "'RV270'", "645", "'" + std::string(64, 'c') + "'",
             "'" + outcome + "'", outcome == "success" ? "0" : "5", "645", "0", "'[]'", start, start, "30", "'SN-1'"}};
}

class TableWithNulls : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        ::Sql("DROP DATABASE IF EXISTS " + m_name);
        ::Sql("CREATE DATABASE " + m_name + " OWNER brivane");
        Sql("CREATE TABLE brivane_updates (id CHAR(36), station VARCHAR(255), program VARCHAR(255), port "
            "VARCHAR(255), adapter_serial VARCHAR(255), image VARCHAR(255), blocks INTEGER, sha256 CHAR(64), outcome "
            "VARCHAR(32), exit_code INTEGER, blocks_accepted INTEGER, resends INTEGER, errors VARCHAR(8000), "
            "started_at TIMESTAMP, ended_at TIMESTAMP, duration_s DOUBLE PRECISION, unit VARCHAR(64))");
    }
    void TearDown() override {
        if (!DatabaseDir().empty()) ::Sql("DROP DATABASE IF EXISTS " + m_name);
    }
    void Sql(const std::string& statement) { ::Sql("SET ROLE brivane; " + statement, m_name); }
    std::string Connection() const {
        return std::regex_replace(::Connection(), std::regex("Database=brivane;"), "Database=" + m_name + ";");
    }

private:
    std::string m_name = "nulls" + std::to_string(::getpid());
};

TEST_F(TableWithNulls, TheReportAndTheLinePagePassOverTheRowsByNameAndReadTheRest) {
    for (const auto& [n, outcome] : {std::pair{1, "success"}, std::pair{2, "success"}, std::pair{3, "timeout"}})
        Sql(Good(n, outcome).Sql());
    // Each column the README's table keeps NOT NULL, NULL in a row of its own.
    const char* notNull[] = {"id",      "station", "program",    "port",      "image",
                             "blocks",  "sha256",  "outcome",    "exit_code", "blocks_accepted",
                             "resends", "errors",  "started_at", "ended_at",  "duration_s"};
    for (std::size_t column = 0; column < std::size(notNull); ++column) {
        Row row = Good(4, "success");
        // Its own id, unless the id is what is NULL.
        row.values[0] = "'00000000-0000-4000-8000-1000000000" + std::to_string(10 + column) + "'";
        const std::size_t at = column < 4 ? column : column + 1;  // adapter_serial may be NULL
        row.values[at] = "NULL";
        Sql(row.Sql());
    }

    ChildProgram csv({BRIVANE_REPORT_PATH, "--csv", "--db", Connection()});
    EXPECT_EQ(csv.Wait(), 0) << csv.err;
    // Two updated and a time-out, of one unit, which its last attempt (the time-out) leaves not updated.
    EXPECT_NE(csv.out.find("\ntotal,,,,2,1,0.6666,30.000,0,1,0,0,0,0,1,0,0,"), std::string::npos) << csv.out;
    // The first ten named (by start, then id: a NULL id or start comes last), and all counted.
    EXPECT_NE(csv.err.find("15 rows skipped"), std::string::npos) << csv.err;
    for (const char* said : {"row 1: record 00000000-0000-4000-8000-100000000011: station is NULL",
                             "100000000017: outcome is NULL", "100000000020: resends is NULL"})
        EXPECT_NE(csv.err.find(said), std::string::npos) << said << "\n" << csv.err;

    // A unit's history reads the records one by one: the same rows passed over.
    ChildProgram history({BRIVANE_REPORT_PATH, "--unit", "SN-1", "--csv", "--db", Connection()});
    EXPECT_EQ(history.Wait(), 0) << history.err;
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 4) << history.out;  // a header, 3 records
    EXPECT_NE(history.err.find("15 rows skipped"), std::string::npos) << history.err;

    ChildProgram page({BRIVANE_REPORT_PATH, "--db", Connection(), "--serve", "0", "--since", "2025-03-01"});
    int port = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = page.OutSoFar();
        const auto at = out.find("Line page: ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
        port = std::stoi(out.substr(out.rfind(':', out.find('\n', at)) + 1));
        return true;
    })) << page.ErrSoFar();
    nlohmann::json line;
    ASSERT_TRUE(WaitUntil([&] {
        HttpConnection connection(port);
        line = nlohmann::json::parse(Fetch(connection, "/api/line").Body(), nullptr, false);
        return line.is_object() && line["source"]["reason"] != "not read yet";
    })) << line.dump();
    EXPECT_EQ(line["source"]["ok"], true) << line.dump();
    ASSERT_EQ(line["stations"].size(), 1u) << line.dump();
    EXPECT_EQ(line["stations"][0]["station"], "good") << line.dump();
    EXPECT_EQ(line["stations"][0]["last"]["start"], "2025-03-01T08:03:00.000Z") << line.dump();
    EXPECT_EQ(line["updated"], 2) << line.dump();
    page.Signal(SIGINT);
    EXPECT_EQ(page.Wait(), 0) << page.err;
}

}  // namespace

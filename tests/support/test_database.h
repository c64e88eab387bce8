#pragma once
// The private PostgreSQL server the record tests run against
// (tests/record/database), named by BRIVANE_TEST_DATABASE.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

inline std::string DatabaseDir() {
    const char* dir = std::getenv("BRIVANE_TEST_DATABASE");
    return dir ? dir : "";
}

// Its ODBC connection string, password included.
inline std::string Connection() {
    std::ifstream file(DatabaseDir() + "/connection");
    std::string line;
    std::getline(file, line);
    return line;
}

// What the server itself says to a query, one row a line (psql as the
// server's owner, on its socket), in the tests' database or another.
inline std::string Sql(const std::string& query, const std::string& database = "brivane") {
    std::ifstream portFile(DatabaseDir() + "/port");
    std::string port;
    portFile >> port;
    const std::string command = "psql -X -q -A -t -h " + DatabaseDir() + "/socket -p " + port + " -U postgres -d " +
                                database + " -c \"" + query + "\"";
    std::string rows;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) rows.append(buffer, n);
        ::pclose(pipe);
    }
    return rows;
}

#ifdef BRIVANE_DATABASE_SCRIPT
// Stops or starts the server (database pause/resume).
inline void Server(const std::string& action) {
    const std::string command = std::string(BRIVANE_DATABASE_SCRIPT) + " " + action + " " + DatabaseDir();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}
#endif

// Polls for what another process does, with a deadline.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Now in UTC, to the second, as --since takes it.
inline std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A CSV report's numeric columns summed over its rows, by the header's names.
inline std::map<std::string, long> CsvColumnTotals(const std::string& csv) {
    std::istringstream lines(csv);
    std::string header, line, cell;
    std::getline(lines, header);
    std::vector<std::string> names;
    for (std::istringstream cells(header); std::getline(cells, cell, ',');) names.push_back(cell);
    std::map<std::string, long> totals;
    while (std::getline(lines, line)) {
        std::size_t i = 0;
        for (std::istringstream row(line); std::getline(row, cell, ',') && i < names.size(); ++i) {
            char* end = nullptr;
            const long value = std::strtol(cell.c_str(), &end, 10);
            if (!cell.empty() && *end == '\0') totals[names[i]] += value;
        }
    }
    return totals;
}

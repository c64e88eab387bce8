#pragma once
// brivane-report's command line.

#include <optional>
#include <string>
#include <vector>

#include "line_view.h"
#include "record_source.h"
#include "result.h"

struct ReportOptions {
    std::vector<std::string> logs;  // files, or folders of *.jsonl files
    std::string database;           // an ODBC connection string (--db or BRIVANE_DB), or empty
    RecordFilter filter;
    std::string filterText;  // the filter but the unit, as the page says it: "since 2026-12-01, station BENCH-1"
    bool csv = false;
    std::string htmlFile;
    // --serve: the line page's address (port 0: any free one), and its alarms' settings.
    bool serve = false;
    std::string serveHost;
    int servePort = 0;
    LineSettings line;
    bool help = false, version = false;
};

constexpr int kExitUsage = 2;
constexpr int kExitSource = 3;  // a log or the database cannot be read
constexpr int kExitPage = 4;    // the --html page cannot be written
constexpr int kExitServe = 5;   // the line page cannot be served

std::string ReportUsage();

// environmentDatabase: BRIVANE_DB's value, taken when neither a log nor --db is named.
Result<ReportOptions> ParseReportOptions(const std::vector<std::string>& arguments,
                                         const std::optional<std::string>& environmentDatabase);

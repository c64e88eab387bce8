// brivane-line-bench [ROWS [STATIONS]]: brivane-report against a table of ROWS
// records (default 1,000,000: 30 days up to the end of today, 50 stations each
// on two images, a third naming their unit) in a private PostgreSQL server, started here as the
// tests start theirs. The whole table's report and today's, each against
// psql's own aggregate over the same rows (the query's time as psql's
// \timing gives it); one refresh of the line page against the same; then an
// hour of refreshes (720, one every 5 s, run back to back) with the
// program's and the server's memory along it. Prints figures; never fails a build.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "database_source.h"
#include "line_feed.h"
#include "line_json.h"
#include "odbc_store.h"

namespace fs = std::filesystem;

namespace {

const fs::path kServer = fs::temp_directory_path() / "brivane-line-bench-db";

bool Server(const std::string& action) {
    return std::system((std::string(BRIVANE_DATABASE_SCRIPT) + " " + action + " " + kServer.string()).c_str()) == 0;
}

std::string FirstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// psql as the server's owner on its socket, the statements from a file.
std::string Psql(const std::string& statements, const char* output = "/dev/null") {
    const fs::path file = kServer / "bench.sql";
    std::ofstream(file) << statements;
    const std::string command = "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + (kServer / "socket").string() + " -p " +
                                FirstLine(kServer / "port") + " -U postgres -d brivane -o " + output + " -f " +
                                file.string();
    std::string said;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
        ::pclose(pipe);
    }
    return said;
}

// psql's own time for a query, the best of three, in seconds.
double PsqlSeconds(const std::string& query) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const std::string said = Psql("\\timing on\n" + query + ";\n");
        const auto at = said.rfind("Time: ");
        if (at != std::string::npos) best = std::min(best, std::strtod(said.c_str() + at + 6, nullptr) / 1000);
    }
    return best;
}

// The program's best time of three, with the peak memory of that run.
Figures Best(const std::vector<std::string>& command) {
    Figures best;
    best.seconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        const Figures figures = Run(command);
        if (figures.seconds < best.seconds) best = figures;
    }
    return best;
}

// A figure of /proc/PID/status, in MiB ("VmRSS", "RssAnon").
double StatusMiB(const std::string& pid, const std::string& key) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024;
    }
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The private server started and the table made in it; its connection.
std::optional<std::string> StartServer() {
    if (!Server("start")) return std::nullopt;
    const std::string connection = FirstLine(kServer / "connection");
    OdbcStore store(connection);  // the table and its indexes, as a station makes them
    if (const Status made = store.Connect(); !made) {
        std::fprintf(stderr, "%s\n", made.Reason().c_str());
        return std::nullopt;
    }
    return connection;
}

// A tenth of each station's records carry the second image, as on a rollout day.
void FillTable(long rows, long stations) {
    const std::string count = std::to_string(rows);
    const std::string line = std::to_string(stations);
    const std::string second = "n / " + line + " % 10 = 0";
    std::printf("filling the table: %ld records, %ld stations\n", rows, stations);
    Psql("INSERT INTO brivane_updates SELECT md5(n::text)::uuid::text, 'BENCH-' || n % " + line +
         ", "
         "'brivane-flash 1.0 (commit 1a2b3c4)', 'ttyUSB' || n % 4, NULL, "
         "CASE WHEN " +
         second +
         " THEN 'RV270-4K_V1.08' ELSE 'RV270-4K_V1.07' END, 645, "
         "repeat(CASE WHEN " +
         second +
         " THEN 'b' ELSE 'a' END, 64), "
         "CASE WHEN n % 23 = 0 THEN 'timeout' WHEN n % 29 = 0 THEN 'device-errors' WHEN n % 37 = 0 THEN "
         "'no-answer' WHEN n % 41 = 0 THEN 'interrupted' ELSE 'success' END, 0, 645, 0, '[]', started, "
         "started + interval '26 seconds', 24 + n % 5000 / 1000.0, CASE WHEN n % 3 = 0 THEN 'SN' || n / 3 % 250000 END "
         "FROM generate_series(1, " +
         count + ") AS n, LATERAL (SELECT CAST(current_date + 1 AS TIMESTAMP) - n * (interval '30 days' / " + count +
         ") AS started) AS s;\nANALYZE brivane_updates;\n");
    std::printf("%s", Psql("SELECT count(*) || ' rows, ' || count(*) FILTER (WHERE started_at >= current_date) || "
                           "' of them today' FROM brivane_updates;\n",
                           "/dev/stdout")
                          .c_str());
}

// The whole table's report and today's, each against psql's own aggregate:
// the records counted by the report's groups and outcome.
void TimeReports(TimePoint today) {
    const std::string aggregate =
        "SELECT CAST(started_at AS DATE), station, port, image, outcome, count(*) FROM brivane_updates";
    const std::string grouped = " GROUP BY 1, 2, 3, 4, 5";
    const std::string todayText = IsoUtc(today).substr(0, 10);
    struct Report {
        const char* what;
        std::vector<std::string> arguments;
        std::string where;
    };
    const Report reports[] = {
        {"whole table", {}, ""},
        {"today", {"--since", todayText}, " WHERE started_at >= TIMESTAMP '" + todayText + "'"},
    };
    for (const auto& report : reports) {
        std::vector<std::string> command{BRIVANE_REPORT_PATH, "--csv"};
        command.insert(command.end(), report.arguments.begin(), report.arguments.end());
        const Figures figures = Best(command);
        const double psql = PsqlSeconds(aggregate + report.where + grouped);
        std::printf("brivane-report --db, %s: %.3f s, peak %.1f MiB, exit %d; psql's aggregate %.3f s; ratio %.2f\n",
                    report.what, figures.seconds, figures.peakMiB, figures.code, psql, figures.seconds / psql);
    }
}

// The first reading connects.
bool FirstReading(DatabaseLine& line, TimePoint since) {
    const auto first = std::chrono::steady_clock::now();
    if (const auto figures = line.Read(since); !figures) {
        std::fprintf(stderr, "line: %s\n", figures.Reason().c_str());
        return false;
    }
    std::printf("line page, first reading (connecting): %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count());
    return true;
}

// The page's backends on the server, one a connection.
std::vector<std::string> LineBackends() {
    std::vector<std::string> backends;
    std::istringstream pids(
        Psql("SELECT pid FROM pg_stat_activity WHERE datname = 'brivane' AND backend_type = 'client backend' AND pid "
             "<> pg_backend_pid();\n",
             "/dev/stdout"));
    for (std::string pid; std::getline(pids, pid);) backends.push_back(pid);
    return backends;
}

// An hour of refreshes, back to back, with the program's and the server's memory along it.
bool Refreshes(DatabaseLine& line, TimePoint since) {
    const std::vector<std::string> backends = LineBackends();
    const auto backendsMiB = [&backends] {
        double sum = 0;
        for (const auto& pid : backends) sum += StatusMiB(pid, "RssAnon");
        return sum;
    };
    const double psqlLine =
        PsqlSeconds("SELECT station, outcome, count(*) FROM brivane_updates WHERE started_at >= TIMESTAMP '" +
                    IsoUtc(since - LineSettings::kBusyHour).substr(0, 19) + "' GROUP BY 1, 2");
    std::vector<double> seconds;
    const std::string self = std::to_string(::getpid());
    std::printf("refresh  program RSS (MiB)  server backends RSS, private (MiB)\n");
    for (int refresh = 1; refresh <= 720; ++refresh) {
        const auto start = std::chrono::steady_clock::now();
        const TimePoint now = std::chrono::system_clock::now();
        const auto figures = line.Read(since, now);
        if (!figures) {
            std::fprintf(stderr, "line: %s\n", figures.Reason().c_str());
            return false;
        }
        const std::string json = LineJson(ComputeLineView(*figures, since, now, {}));
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (refresh == 1 || refresh % 120 == 0)
            std::printf("%7d  %17.1f  %33.1f\n", refresh, StatusMiB(self, "VmRSS"), backendsMiB());
    }
    const double median = Median(seconds);
    std::printf(
        "line page, one refresh: median %.3f s, slowest %.3f s; psql's aggregate %.3f s; ratio %.2f; "
        "program peak %.1f MiB\n",
        median, *std::max_element(seconds.begin(), seconds.end()), psqlLine, median / psqlLine,
        StatusMiB(self, "VmHWM"));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const long stations = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 50;
    const auto connection = StartServer();
    if (!connection) return 1;
    FillTable(rows, stations);
    ::setenv("BRIVANE_DB", connection->c_str(), 1);  // not on the command line
    const TimePoint today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    TimeReports(today);
    // The line page's refreshes, on the connections the page keeps.
    DatabaseLine line(*connection);
    if (!FirstReading(line, today) || !Refreshes(line, today)) return 1;
    Server("stop");
    fs::remove_all(kServer);
    return 0;
}

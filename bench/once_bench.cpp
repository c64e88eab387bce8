// brivane-once-bench [ROWS]: a scanning --once station's start against a
// table of ROWS successful records of its own image (default 1,000,000, each
// a unit of its own) in a private PostgreSQL server, started here as the
// tests start theirs. Three starts: the time from the program's start to its
// first call for a serial, the time a scanned serial that the table holds
// takes to be refused, and the program's peak resident memory (getrusage's
// maxrss of the brivane-flash process). Prints figures; never fails a build.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "odbc_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kServer = fs::temp_directory_path() / "brivane-once-bench-db";

bool Server(const std::string& action) {
    return std::system((std::string(BRIVANE_DATABASE_SCRIPT) + " " + action + " " + kServer.string()).c_str()) == 0;
}

std::string FirstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string Psql(const std::string& statements) {
    const fs::path file = kServer / "bench.sql";
    std::ofstream(file) << statements;
    const std::string command = "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + (kServer / "socket").string() + " -p " +
                                FirstLine(kServer / "port") + " -U postgres -d brivane -f " + file.string();
    std::string said;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
        ::pclose(pipe);
    }
    return said;
}

// The built-in image's SHA-256, as brivane-flash --version says it.
std::string ImageSha256() {
    std::string said;
    if (FILE* pipe = ::popen(BRIVANE_FLASH_PATH " --version", "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
        ::pclose(pipe);
    }
    const auto at = said.find("sha256 ");
    return at == std::string::npos ? std::string() : said.substr(at + 7, 64);
}

void FillTable(long rows, const std::string& sha256) {
    std::printf("filling the table: %ld successful records of this image, one unit each\n", rows);
    Psql(
        "INSERT INTO brivane_updates SELECT md5(n::text)::uuid::text, 'BENCH-' || n % 50, "
        "'brivane-flash 1.0 (commit 1a2b3c4)', 'ttyUSB' || n % 4, NULL, 'RV270-4K_V1.07', 645, '" +
        sha256 +
        "', 'success', 0, 645, 0, '[]', started, started + interval '26 seconds', 24 + n % 5000 / 1000.0, 'SN' || n "
        "FROM generate_series(1, " +
        std::to_string(rows) +
        ") AS n, LATERAL (SELECT TIMESTAMP '2026-12-01' + n * interval '1 second' AS started) "
        "AS s;\nANALYZE brivane_updates;\n");
    std::printf("%s", Psql("SELECT count(*) || ' rows' FROM brivane_updates;\n").c_str());
}

struct Start {
    double ready = -1;    // s from the start to the first call for a serial
    double refused = -1;  // s from a scan of a unit the table holds to its refusal
    double peakMiB = 0;
    int code = -1;
};

// Waits on the program's output until it holds what, or the limit passes.
bool WaitFor(int fd, std::string& output, const std::string& what, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (output.find(what) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

Start OneStart(const std::string& connection, const std::string& port, const fs::path& log) {
    fs::remove(log);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    std::fflush(stdout);
    const auto since = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        std::freopen("/dev/null", "w", stderr);
        const std::string args[] = {BRIVANE_FLASH_PATH, "--station", "--scan",     "--once", "--db",
                                    connection,         "--log",     log.string(), "--port", port};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    Start start;
    std::string output;
    if (WaitFor(out[0], output, "scan the next unit's serial", std::chrono::seconds(120))) {
        start.ready = std::chrono::duration<double>(Clock::now() - since).count();
        const auto scanned = Clock::now();
        const std::string serial = "SN1\n";
        if (::write(in[1], serial.data(), serial.size()) == static_cast<ssize_t>(serial.size()) &&
            WaitFor(out[0], output, "refused: unit SN1 was updated", std::chrono::seconds(30)))
            start.refused = std::chrono::duration<double>(Clock::now() - scanned).count();
    }
    ::close(in[1]);  // the end of the serials ends the station
    std::string rest;
    WaitFor(out[0], rest, "\x01", std::chrono::seconds(30));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    start.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    start.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    fs::remove(log);
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const std::string sha256 = ImageSha256();
    if (sha256.size() != 64 || !Server("start")) return 1;
    const std::string connection = FirstLine(kServer / "connection");
    {
        OdbcStore store(connection);  // the table and its indexes, as a station makes them
        if (const Status made = store.Connect(); !made) {
            std::fprintf(stderr, "%s\n", made.Reason().c_str());
            return 1;
        }
    }
    FillTable(rows, sha256);
    DeviceSimulator device;
    if (!device.Start()) return 1;
    const fs::path log = fs::temp_directory_path() / "brivane-once-bench.jsonl";
    for (int run = 1; run <= 3; ++run) {
        const Start start = OneStart(connection, device.PortPath(), log);
        std::printf(
            "start %d: first call for a serial after %.3f s; a unit the table holds refused %.3f s after its scan; "
            "peak %.1f MiB; exit %d\n",
            run, start.ready, start.refused, start.peakMiB, start.code);
    }
    Server("stop");
    fs::remove_all(kServer);
    return 0;
}

// brivane-report-bench [MIB]: brivane-report itself on a large log (default
// 100 MiB of records, ten stations over a month, one line of 8 MiB among
// them), then on the same log named twice. Prints the wall time and the
// program's peak resident memory for each.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_run.h"

namespace fs = std::filesystem;

namespace {

// Records as brivane-flash writes them, about 420 bytes each; returns how many.
long WriteLog(const fs::path& path, std::uintmax_t bytes) {
    std::ofstream log(path, std::ios::binary);
    long records = 0;
    char line[1024];
    for (std::uintmax_t written = 0; written < bytes; ++records) {
        const long day = 1 + records % 28, second = records / 28 % 86400;
        const char* outcome = records % 23 == 0 ? "timeout" : records % 37 == 0 ? "no-answer" : "success";
        const int length = std::snprintf(
            line, sizeof line,
            R"({"start":"2026-12-%02ldT%02ld:%02ld:%02ld.000Z","end":"2026-12-%02ldT%02ld:%02ld:%02ld.500Z",)"
            R"("port":"ttyUSB%ld","adapter_serial":"A50285BI","image":"RV270-4K_V1.07","blocks":645,)"
            R"("sha256":"43793d3b2c4d6e6edebdc162ba9997b841dd4cee6d082f36cddb4c71f6eddd92","outcome":"%s",)"
            R"("exit_code":0,"blocks_accepted":645,"resends":0,"errors":[],)"
            R"("id":"%08lx-2fa1-4d2b-a3c4-5c0e1f2a3b4c","station":"BENCH-%ld",)"
            R"x("program":"brivane-flash 1.0 (commit 1a2b3c4)","duration_s":%ld.%03ld})x"
            "\n",
            day, second / 3600, second / 60 % 60, second % 60, day, second / 3600, second / 60 % 60, second % 60,
            records % 4, outcome, records, records % 10, 24 + records % 5, records % 1000);
        log.write(line, length);
        written += static_cast<std::uintmax_t>(length);
        // One line far over the report's bound: skipped, never held.
        if (records == 1000) log << "{\"errors\":[\"" << std::string(8 << 20, 'x') << "\"]}\n";
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uintmax_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const fs::path log = fs::temp_directory_path() / ("brivane-report-bench-" + std::to_string(::getpid()) + ".jsonl");
    const long records = WriteLog(log, mib << 20);
    std::printf("log: %ju MiB, %ld records and one line of 8 MiB\n", mib, records);
    const std::pair<const char*, std::vector<std::string>> runs[] = {
        {"the log", {BRIVANE_REPORT_PATH, log.string()}},
        {"the log named twice (every record met again)", {BRIVANE_REPORT_PATH, log.string(), log.string()}},
    };
    for (const auto& [name, command] : runs) {
        const Figures figures = Run(command);
        std::printf("brivane-report on %s: %.2f s, peak resident memory %.1f MiB, exit %d\n", name, figures.seconds,
                    figures.peakMiB, figures.code);
    }
    fs::remove(log);
    return 0;
}

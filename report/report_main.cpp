// brivane-report: what the update records say, per station, port, image and
// day, or of one unit, from logs or from the database.

#include <chrono>
#include <filesystem>
#include <optional>

#include "build_commit.h"
#include "connection_text.h"
#include "console.h"
#include "database_source.h"
#include "line_serve.h"
#include "local_time.h"
#include "log_source.h"
#include "open_records.h"
#include "report_html.h"
#include "report_options.h"
#include "report_text.h"
#include "text.h"
#include "unit_history.h"

namespace {

int Refuse(const std::string& text, int code) {
    WriteText(stderr, "brivane-report: " + text + "\n");
    return code;
}

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the records came from, as the page says it.
std::string SourceText(const std::vector<std::string>& files) {
    if (files.empty()) return "the database";
    constexpr std::size_t kNamed = 10;
    std::string text = std::to_string(files.size()) + (files.size() == 1 ? " log: " : " logs: ");
    for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) text += (i ? ", " : "") + FileName(files[i]);
    if (files.size() > kNamed) text += " and " + std::to_string(files.size() - kNamed) + " more";
    return text;
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void TellMalformed(const MalformedLines& malformed, const char* one = "line", const char* many = "lines") {
    for (const auto& line : malformed.Named()) WriteText(stderr, "brivane-report: " + line + "\n");
    if (malformed.Count() == 0) return;
    const bool more = malformed.Count() > malformed.Named().size();
    WriteText(stderr, "brivane-report: " + Counted(malformed.Count(), one, many) + " skipped" +
                          (more ? " (the first " + std::to_string(malformed.Named().size()) + " named above)" : "") +
                          "\n");
}

// Whether the page would be written over a log just read: "--html a.jsonl
// b.jsonl", its own name forgotten, would replace a production record.
bool IsOneOf(const std::string& path, const std::vector<std::string>& files) {
    const auto pathOf = [](const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    };
    for (const auto& file : files) {
        std::error_code error;
        if (std::filesystem::equivalent(pathOf(path), pathOf(file), error)) return true;
    }
    return false;
}

// The records of the logs or the database, counted into summary (and a
// unit's history); the log files read, for the page. A failure's code is the
// exit code, where it has one.
Result<std::vector<std::string>> Gather(const ReportOptions& options, Summary& summary,
                                        std::optional<UnitHistory>& history) {
    using Files = Result<std::vector<std::string>>;
    // The summary drops what the filter refuses and what it met already; a
    // unit's history takes what it counted.
    const RecordSink sink = [&](const UpdateRecord& record) {
        if (summary.Add(record) && history) history->Add(record);
    };
    if (!options.database.empty()) {
        MalformedLines malformed;
        // A unit's history lists its records; a summary needs only what the database counts.
        const Status read = history ? ReadDatabaseRecords(options.database, options.filter, sink, malformed)
                                    : ReadDatabaseSummary(options.database, options.filter, summary, malformed);
        TellMalformed(malformed, "row", "rows");
        if (!read)
            return Files::Failure("cannot read the database " + Printable(MaskPassword(options.database)) + ": " +
                                  read.Reason());
        return std::vector<std::string>();
    }
    const auto files = LogFiles(options.logs);
    if (!files) return files;
    if (!options.htmlFile.empty() && IsOneOf(options.htmlFile, *files)) {
        return Files::Failure(
            "--html names a log that is read: " + Printable(options.htmlFile) + "; name a file for the page",
            kExitUsage);
    }
    MalformedLines malformed;
    const Status read = ReadLogs(*files, sink, malformed);
    TellMalformed(malformed);
    if (!read) return Files::Failure(read.Reason());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardStreams();
    PrepareOutput();
    const auto options = ParseReportOptions(ProgramArguments(argc, argv), DatabaseFromEnvironment());
    if (!options) return Refuse(options.Reason(), kExitUsage);
    const std::string program = std::string("brivane-report ") + BRIVANE_VERSION + " (commit " + BRIVANE_COMMIT + ")";
    if (options->help || options->version) {
        WriteText(stdout, options->help ? ReportUsage() : program + "\n");
        return 0;
    }
    if (options->serve) return ServeLinePage(*options);
    Summary summary(options->filter);
    std::optional<UnitHistory> history;
    if (options->filter.unit) history.emplace(*options->filter.unit);
    const auto files = Gather(*options, summary, history);
    if (!files) return Refuse(files.Reason(), files.Code() != 0 ? files.Code() : kExitSource);
    if (summary.Duplicates() > 0)
        WriteText(stderr, "brivane-report: " + Counted(summary.Duplicates(), "record", "records") +
                              " met again (the same id), counted once\n");
    // The page first: when it cannot be written, nothing is printed that looks like success.
    if (!options->htmlFile.empty()) {
        const std::string made = LocalTimeText(std::chrono::system_clock::now(), false);
        const PageFacts facts{program, made, SourceText(*files), options->filterText};
        const std::string page = history ? UnitHistoryHtml(*history, facts) : ReportHtml(summary, facts);
        const Status written = WriteFileWhole(options->htmlFile, {page.begin(), page.end()});
        if (!written)
            return Refuse("cannot write " + Printable(options->htmlFile) + ": " + written.Reason(), kExitPage);
    }
    if (history) {
        if (options->csv && history->Unlisted() > 0)
            WriteText(stderr, "brivane-report: " + Counted(history->Unlisted(), "newer record", "newer records") +
                                  " of the unit not listed\n");
        WriteText(stdout, options->csv ? UnitHistoryCsv(*history) : UnitHistoryTable(*history, options->filterText));
        return 0;
    }
    WriteText(stdout, options->csv ? ReportCsv(summary) : ReportTable(summary));
    return 0;
}

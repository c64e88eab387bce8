#include "report_options.h"

#include <charconv>
#include <cmath>
#include <map>
#include <tuple>

#include "command_line.h"
#include "connection_text.h"
#include "serve_address.h"
#include "text.h"

namespace {

const char kUsage[] = R"(usage: brivane-report [LOG | FOLDER]... [--since WHEN] [--until WHEN]
                      [--station NAME]... [--release NAME] [--unit SERIAL]
                      [--csv] [--html FILE]
       brivane-report --db CONNECTION [--since WHEN] ...
       brivane-report [LOG | FOLDER]... | --db CONNECTION  --serve [ADDR:]PORT
                      [--since WHEN] [--silent-after MINUTES] [--idle-after MINUTES]
                      [--min-yield PERCENT]
       brivane-report --version

Sums up the update records of Brivane's logs (brivane-flash --log): per
station, port, image and UTC day the devices updated and failed, the
first-pass yield and the median update time, then the total. A FOLDER stands
for its *.jsonl files, say one log a station in a shared folder. A record
met twice (a log named twice, or copied) is counted once, by its id. A line
that is no record is skipped and named on stderr (the first 10, then how many
more). Options take their value as --since WHEN or --since=WHEN; -- ends the
options.

  --db CONNECTION  read the records from the database instead of logs (an
                   ODBC connection string; without logs or --db, that of the
                   environment variable BRIVANE_DB). Its password is never
                   shown
  --since WHEN     only updates that started at WHEN or later
  --until WHEN     only updates that started before WHEN; a day takes its
                   whole day. WHEN is a UTC date (2026-12-16), today or
                   yesterday (days of this computer's calendar), or a time,
                   UTC (2026-12-16T08:00 or 2026-12-16T08:00:00Z) unless it
                   ends with its offset (2026-12-16T11:00+03:00)
  --station NAME   only this station (its computer's name; letters in any
                   case); repeat for more
  --release NAME   only updates of this release (its name exactly, as the
                   signed image names it; at most 64 characters)
  --unit SERIAL    list one unit's updates instead, oldest first: time,
                   station, port, image, the image's SHA-256 (its first 12
                   digits; whole in CSV), outcome, duration and error lines.
                   SERIAL is the unit's serial as scanned, exactly (at most
                   64 characters); a unit with no record is said so, exit 0
  --csv            print CSV instead of the table: a header row, then one row
                   a group (RFC 4180 quoting; a text that starts with = + -
                   or @ gets a ' in front, so a spreadsheet shows it as text)
  --html FILE      also write the report as one page to FILE, for a browser:
                   bars per day and per station, the table (with --unit,
                   the unit's updates); no script and nothing from outside.
                   FILE is replaced whole, or left as it was; one of the
                   logs is refused
  --serve [ADDR:]PORT
                   serve a live page of the whole line instead, until Ctrl+C:
                   a tile a station with records since --since (default:
                   today, UTC) and its alarms, read again every 5 s; JSON at
                   /api/line, its changes at /api/events. ADDR is 127.0.0.1
                   unless given; PORT 0 takes a free port. The address is
                   printed. Not with --until, --station, --unit, --csv, --html
  --silent-after MINUTES
                   with --serve: a station that had been at work is silent
                   after this long without a record (default 15)
  --idle-after MINUTES
                   with --serve: a station this long without a record is
                   idle, grey and in no alarm (default 60)
  --min-yield PERCENT
                   with --serve: a station's first-pass yield under this, once
                   it has 20 attempts, is low (default 90)
  --version        print the version and the build's commit

An attempt is an update in which a device answered: success, device-errors,
timeout, and interrupted once the device had taken a block. no-answer,
port-failed, port-gone and an interruption before the first block are no
attempt; they are listed under "not updated" only. "failed" counts the
attempts that did not succeed. The first-pass yield is the share of attempts
that succeeded: counted by attempt, a device updated at its second attempt
counts one failure and one success. The median is that of the successful
updates' duration_s: from the device's first answer to the end.

Where records name their unit (the serial the operator scanned), a line
"units:" follows the total (in CSV, a row "total" with columns of its own; on
the page, tiles of their own). Units attempted: units with an attempt. Units
updated: those whose last attempt (the latest by start) succeeded; a unit
updated and then interrupted part way holds a torn image and is not. Their
first-pass yield: the share of units attempted whose first attempt succeeded
and no later one failed; the final yield: the share of units attempted that
are updated. A record that is no attempt changes neither. Records that name
no unit count in the other figures only.

For one unit, brivane-report /srv/brivane/logs --unit 4K-0012345 begins with
"unit 4K-0012345: 2 records, 2026-12-16 (local times); updated at attempt 2
of 2" (or "last attempt interrupted at 187 of 645 blocks: update it again"),
then a line each record, its error lines under it.

Exit codes: 0 the report was made (lines that are no record named and
skipped); 2 bad usage; 3 a log or the database cannot be read (a missing
file, a folder with no *.jsonl file); 4 the --html page cannot be written;
5 the line page cannot be served (its address is taken, say).
)";

// What each option with a value needs, said when it is missing or empty.
const std::map<std::string, std::string> kNeeds = {
    {"--db", "an ODBC connection string"}, {"--since", "a date or a time"},   {"--until", "a date or a time"},
    {"--station", "a station's name"},     {"--html", "a file name"},         {"--unit", "a unit's serial"},
    {"--serve", "[ADDRESS:]PORT"},         {"--silent-after", "minutes"},     {"--min-yield", "a percentage"},
    {"--idle-after", "minutes"},           {"--release", "a release's name"},
};

// A number from text, whole or with a fraction, in (least, most] or [least, most].
bool ParseDecimal(const std::string& text, double least, double most, bool leastIncluded, double& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || !(value <= most)) return false;
    return leastIncluded ? value >= least : value > least;
}

struct LineTexts {
    std::string serve, silentAfter, idleAfter, minYield;
};

// Minutes over 0, at most a day, to the millisecond.
Status ParseMinutes(const std::string& option, const std::string& text, std::chrono::milliseconds& value) {
    if (text.empty()) return Done{};
    double minutes = 0;
    if (!ParseDecimal(text, 0, 1440, false, minutes) || std::llround(minutes * 60000) <= 0)
        return Failed(option + " takes minutes over 0, at most 1440, not '" + Printable(text) + "'");
    value = std::chrono::milliseconds(std::llround(minutes * 60000));
    return Done{};
}

// --serve and what goes with it.
Status CheckServe(ReportOptions& options, const LineTexts& texts, const std::string& until, const std::string& unit) {
    if (texts.serve.empty()) {
        if (!texts.silentAfter.empty() || !texts.idleAfter.empty() || !texts.minYield.empty())
            return Failed("--silent-after, --idle-after and --min-yield go with --serve");
        return Done{};
    }
    if (options.csv || !options.htmlFile.empty() || !unit.empty() || !until.empty() || !options.filter.stations.empty())
        return Failed("--serve shows the whole line live: not with --until, --station, --unit, --csv or --html");
    if (options.filter.release) return Failed("--serve shows the whole line live: not with --release");
    if (const Status parsed = ParseServeAddress(texts.serve, options.serveHost, options.servePort); !parsed)
        return parsed;
    options.serve = true;
    if (const Status silent = ParseMinutes("--silent-after", texts.silentAfter, options.line.silentAfter); !silent)
        return silent;
    if (const Status idle = ParseMinutes("--idle-after", texts.idleAfter, options.line.idleAfter); !idle) return idle;
    if (!texts.minYield.empty() && !ParseDecimal(texts.minYield, 0, 100, true, options.line.minYieldPercent))
        return Failed("--min-yield takes a percentage from 0 to 100, not '" + Printable(texts.minYield) + "'");
    return Done{};
}

using Refusal = Result<ReportOptions>;

// A serial as it stands in a record: what the table holds, and nothing a
// record's writer would have escaped.
std::optional<std::string> UnitRefusal(const std::string& unit) {
    const std::size_t length = FromUtf8(unit).size();
    if (length > kRecordUnitLimit)
        return "--unit takes a serial of at most " + std::to_string(kRecordUnitLimit) + " characters, not " +
               std::to_string(length);
    if (Printable(unit) != unit)
        return "--unit takes a serial without control characters or bytes that are not UTF-8, not '" + Printable(unit) +
               "'";
    return std::nullopt;
}

// A release's name as a record holds it.
std::optional<std::string> ReleaseRefusal(const std::string& release) {
    const std::size_t length = FromUtf8(release).size();
    if (length > kRecordReleaseLimit)
        return "--release takes a name of at most " + std::to_string(kRecordReleaseLimit) + " characters, not " +
               std::to_string(length);
    if (Printable(release) != release)
        return "--release takes a name without control characters or bytes that are not UTF-8, not '" +
               Printable(release) + "'";
    return std::nullopt;
}

// The values' own checks, and the filter made of them.
Refusal Check(ReportOptions options, const std::string& since, const std::string& until, const std::string& unit,
              const std::optional<std::string>& environmentDatabase) {
    if (!unit.empty()) {
        if (const auto refused = UnitRefusal(unit)) return Refusal::Failure(*refused);
        options.filter.unit = unit;
    }
    std::string filter;
    for (const auto& [name, text, endOfRange] :
         {std::tuple{"--since", &since, false}, std::tuple{"--until", &until, true}}) {
        if (text->empty()) continue;
        const auto when = ParseTimeBound(*text, endOfRange);
        if (!when) return Refusal::Failure(std::string(name) + " " + when.Reason());
        (endOfRange ? options.filter.until : options.filter.since) = *when;
        filter += (filter.empty() ? "" : ", ") + std::string(name + 2) + " " + Printable(*text);
    }
    if (options.filter.since && options.filter.until && *options.filter.since >= *options.filter.until)
        return Refusal::Failure("--since must come before --until");
    for (const auto& station : options.filter.stations)
        filter += (filter.empty() ? "station " : ", station ") + Printable(station);
    if (options.filter.release) {
        if (const auto refused = ReleaseRefusal(*options.filter.release)) return Refusal::Failure(*refused);
        filter += (filter.empty() ? "release " : ", release ") + *options.filter.release;
    }
    options.filterText = filter;
    if (!options.database.empty() && !options.logs.empty())
        return Refusal::Failure("--db does not go with logs: the database holds what the logs delivered");
    const char* named = "--db";
    if (options.database.empty() && options.logs.empty()) {
        if (!environmentDatabase || environmentDatabase->empty())
            return Refusal::Failure("name a log or a folder of logs, or a database with --db (see --help)");
        options.database = *environmentDatabase;
        named = "BRIVANE_DB";
    }
    // What psql takes would only meet the driver manager's "Data source name not found".
    if (options.database.empty()) return options;
    if (const auto refused = NotOdbcConnection(named, options.database)) return Refusal::Failure(*refused);
    return options;
}

// CLI11 reads "--html=" as "--html" and takes the next argument for its
// value: "--html= a.jsonl b.jsonl" would write the page over a log.
std::optional<std::string> EmptyValue(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() || argument.back() != '=') continue;
        const auto needs = kNeeds.find(argument.substr(0, argument.size() - 1));
        if (needs != kNeeds.end()) return needs->first + " needs " + needs->second;
    }
    return std::nullopt;
}

}  // namespace

std::string ReportUsage() { return kUsage; }

Result<ReportOptions> ParseReportOptions(const std::vector<std::string>& arguments,
                                         const std::optional<std::string>& environmentDatabase) {
    ReportOptions options;
    std::string since, until, unit, release;
    LineTexts line;
    CommandLineParser parser("brivane-report");
    CLI::App& app = parser.App();
    // A value may be missing (refused below in our words), and is never taken
    // from an option that follows: "--html --csv" is no page named "--csv".
    parser.AddValue("--db", options.database)->expected(0, 1);
    parser.AddValue("--since", since)->expected(0, 1);
    parser.AddValue("--until", until)->expected(0, 1);
    app.add_option("--station", options.filter.stations)->expected(0, 1)->allow_extra_args(false)->take_all();
    parser.AddValue("--html", options.htmlFile)->expected(0, 1);
    parser.AddValue("--unit", unit)->expected(0, 1);
    parser.AddValue("--release", release)->expected(0, 1);
    parser.AddValue("--serve", line.serve)->expected(0, 1);
    parser.AddValue("--silent-after", line.silentAfter)->expected(0, 1);
    parser.AddValue("--idle-after", line.idleAfter)->expected(0, 1);
    parser.AddValue("--min-yield", line.minYield)->expected(0, 1);
    app.add_flag("--csv", options.csv);
    app.add_flag("--version", options.version);
    app.add_flag("--help,-h", options.help);
    app.add_option("logs", options.logs);

    if (const auto empty = EmptyValue(arguments)) return Refusal::Failure(*empty);
    if (const auto fault = parser.Parse(arguments)) {
        const auto needs = kNeeds.find(fault->option);
        if (needs != kNeeds.end()) return Refusal::Failure(needs->first + " needs " + needs->second);
        return Refusal::Failure(Printable(fault->what) + " (see --help)");
    }
    if (const auto extras = parser.Extras(); !extras.empty())
        return Refusal::Failure("unknown option '" + MaskOption(Printable(extras.front())) + "' (see --help)");
    if (options.help || options.version) return options;
    for (const auto& [name, what] : kNeeds) {
        if (parser.EmptyValue({name})) return Refusal::Failure(name + " needs " + what);
    }
    if (!release.empty()) options.filter.release = release;
    if (const Status serve = CheckServe(options, line, until, unit); !serve) return Refusal::Failure(serve.Reason());
    return Check(std::move(options), since, until, unit, environmentDatabase);
}

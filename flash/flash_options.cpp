#include "flash_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "command_line.h"
#include "connection_text.h"
#include "exit_code.h"
#include "network_port.h"
#include "serve_address.h"
#include "text.h"
#include "unit_scan.h"
#include "update_record.h"

namespace {

#ifdef _WIN32
#define BRIVANE_PORT_EXAMPLE "COM3 (COM10 and above too)"
#define BRIVANE_USER_LOG "%LOCALAPPDATA%\\Brivane\\updates.jsonl"
#define BRIVANE_KEYS_EXAMPLE "%ProgramData%\\Brivane\\keys"
#else
#define BRIVANE_PORT_EXAMPLE "ttyUSB0 or any path"
#define BRIVANE_USER_LOG "~/.local/state/brivane/updates.jsonl"
#define BRIVANE_KEYS_EXAMPLE "/etc/brivane/keys"
#endif

const char kUsageHead[] =
    R"(usage: brivane-flash [--port NAME]... [--image FILE] [--expect-sha256 HEX]
                     [--wait SECONDS] [--quiet | --json] [--log FILE] [--demo]
                     [--db CONNECTION] [--station-name NAME]
                     [--unit SERIAL [--unit-pattern REGEX] [--once]]
       brivane-flash --station [--count N] [--max-failures-in-row N]
                     [--serve [ADDR:]PORT]
                     [--scan [--unit-pattern REGEX] [--once]]
                     [--approved-only [--pilot] [--rule-max-age HOURS]]
                     [--port NAME]... [--image FILE] [--expect-sha256 HEX] ...
       brivane-flash --list-ports [--json]
       brivane-flash --deliver [--log FILE] [--db CONNECTION]
       brivane-flash --check-db [--db CONNECTION] [--station-name NAME]
       brivane-flash --version

Writes the firmware into the device on each port, as the window does: requests
every 100 ms until the device answers (switch it on after starting), then the
blocks, one per acknowledgement. Several --port options update several devices
at once. With no --port, the only USB serial adapter plugged in is used; with
none or several, they are listed and nothing is sent (name one with --port).
Options take their value as --port NAME or --port=NAME; -- ends the options.

  --port NAME      a port such as )" BRIVANE_PORT_EXAMPLE R"(,
                   a USB adapter by its serial number (usb:A50285BI), or a
                   port behind a serial device server (tcp://HOST:PORT,
                   rfc2217://HOST:PORT); repeat for more devices
  --image FILE     send this image file instead of the one built in
  --expect-sha256 HEX
                   refuse (exit 2, before any port is opened) unless the image
                   to be sent, the file or the built-in one, has this SHA-256
  --trusted-keys DIR
                   the folder of the public keys (*.pem) whose signature an
                   image must carry (default: )" BRIVANE_KEYS_EXAMPLE R"(); with
                   none there, any image is sent and named as it is
  --wait SECONDS   give up on a device that has not answered by then
                   (default: wait until interrupted)
  --quiet          print only the outcome
  --json           print one JSON object per event: waiting, started,
                   block_error, finished, failed (with --station also
                   port_lost and the shift's summary with any port retired
                   and the units to rework, and each device's number;
                   with --scan also wants_unit and scan, and each unit),
                   and at the end records: how many were kept, and where
  --log FILE       append one JSON line per device update to FILE (a
                   production record: start and end in UTC, port, adapter
                   serial, image title, blocks and SHA-256, outcome, exit
                   code, resends, errors, a unique id, the station and
                   program, the update's seconds); FILE is checked before
                   anything is sent. Without --log, the user's log,
                   )" BRIVANE_USER_LOG R"(; the run's last
                   line (not with --quiet) says where the records went
  --db CONNECTION  also deliver each record to a database through ODBC
                   (DSN=line1, or Driver={PostgreSQL Unicode};Server=...;
                   Port=...;Database=...;Uid=...;Pwd=...), into the table
                   brivane_updates, made if missing. Better in the
                   environment as BRIVANE_DB, so that no password is on a
                   command line. Records go to the log first (without
                   --log the user's log,
                   )" BRIVANE_USER_LOG R"(), and from
                   there to the database, oldest first, whenever it answers;
                   what is left is delivered by the next run on that log.
                   The database never delays an update or changes an exit
                   code; a password is never printed
  --station-name NAME
                   the station named in the records (default: the
                   computer's name)
  --deliver        send the records that wait in the log (--log, or the
                   user's log) to the database (--db or BRIVANE_DB), then
                   end: 0 once none waits, 8 while the database cannot take
                   them. No port is opened
  --check-db       before a shift: log in to the database (--db or
                   BRIVANE_DB), make the table if missing, insert a record
                   and read it back in a transaction rolled back, and say
                   so in one line: 0 when it takes records, 8 and the
                   reason when not. No port is opened, no log written
  --version        print the version, the build's commit and the built-in
                   image's title and SHA-256
  --station        update device after device on each port until stopped:
                   when an update ends, the port, still open, waits for the
                   next device to be switched on. A device just updated is
                   not updated twice: it answers only after its next
                   power-up. The next device is waited for once the line has
                   been quiet for 1 s; a ready byte that only silence follows
                   is line noise, told but neither counted nor recorded. On a
                   terminal one row a port is redrawn in place; at the end a
                   summary of the shift (updated and failed devices a port,
                   failures by kind, the units to rework with their last
                   outcome)
  --count N        with --station: end once N devices in all have been
                   updated (ports already sending finish their device)
  --max-failures-in-row N
                   with --station: a port whose last N devices all failed
                   takes no more (a fixture or cable at fault), said in its
                   row and in the summary. Without it such a port goes on;
                   3 failures in a row are said in its row, with a bell
  --scan           with --station: each device is a unit whose serial is
                   read from standard input, one a line (a barcode scanner
                   on the terminal, or a file or pipe). A port sends nothing
                   until a serial arms it: each serial arms the port that has
                   waited longest, or the port whose name was scanned just
                   before it. Serials scanned while every port is busy wait
                   in order. A line that is no serial arms nothing and is
                   said, with a bell on a terminal; it fails no device. At
                   the end of input the units armed are finished and the
                   station ends. Each record names its unit
  --unit SERIAL    one update: the device is this unit, named in its record
  --unit-pattern REGEX
                   with --scan or --unit: what a serial looks like, an
                   ECMAScript regular expression the whole serial matches
                   (default: 1 to 64 printable ASCII characters, no spaces)
  --once           with --scan or --unit: refuse a unit already updated with
                   this very image (the same SHA-256), as the log and the
                   database (if named) say; a unit whose attempts failed may
                   be tried again
  --serve [ADDR:]PORT
                   with --station: serve a live page of the station for a
                   screen above the bench at http://ADDR:PORT/, its state as
                   JSON at /api/state and as events at /api/events; ADDR is
                   127.0.0.1 unless given (0.0.0.0: the line's network), PORT
                   0 takes a free port; read-only, at most 32 clients
  --approved-only  with --station and a database: a new device starts only
                   while the line's table brivane_releases holds the image's
                   release as approved, read at the start and every 30 s;
                   otherwise the device in hand finishes, no new one starts,
                   and each port says why until the stage allows it again.
                   The rule last read is kept beside the log (LOG.rule)
  --pilot          with --approved-only: releases in testing are written too
  --rule-max-age HOURS
                   with --approved-only: while the database cannot be
                   reached, the rule last read holds this long (default 8),
                   then no device starts; never read, none starts
  --demo           add a simulated device (a pseudo-terminal; on Windows
                   inside the program, as DEMO)
  --list-ports     print the ports found, one per line with what the system
                   knows of each (USB ids, maker, product, serial number,
                   stable name), and exit; with --json one JSON object a port

Exit codes:
)";

const char kUsageTail[] =
    R"(With several ports, the code is that of the first port, in command-line
order, that did not succeed. With --station: 0 when --count was reached with
no failure; otherwise the code of the first device that failed (4 or 5), or,
with no failure, that of the signal that stopped the station; 3 when a port
could not be opened at the start, or when every port went away for good (a
network port that closes takes no more devices); 7 as soon as a record could
not be written: the station then takes no more devices, and ports finish the
device in hand.
)";

// What each option with a value needs, said when it is missing or empty.
const std::map<std::string, std::string> kNeeds = {
    {"--port", "a port name"},
    {"--image", "a file name"},
    {"--wait", "a number of seconds"},
    {"--count", "a number of devices"},
    {"--max-failures-in-row", "a number of devices"},
    {"--expect-sha256", "a SHA-256 in hex"},
    {"--trusted-keys", "a folder"},
    {"--log", "a file name"},
    {"--db", "an ODBC connection string"},
    {"--station-name", "a name"},
    {"--serve", "[ADDRESS:]PORT"},
    {"--unit", "a serial"},
    {"--unit-pattern", "a regular expression"},
    {"--rule-max-age", "a number of hours"},
};

// A whole number from 1 to most, or false.
bool ParseCount(const std::string& text, int most, int& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && value >= 1 && value <= most;
}

using Refusal = Result<FlashOptions>;

// Whether a --port is given an empty value ("--port ''", or "--port=" with a
// word after it, which CLI11 would take for the port). Walks the words as
// CLI11 does: an option with a value takes the next word, whatever it is.
bool EmptyPortGiven(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") return false;
        // "--image=" as "--image": CLI11 reads an empty value after '=' as none.
        const std::string name = !word.empty() && word.back() == '=' ? word.substr(0, word.size() - 1) : word;
        if (kNeeds.count(name) == 0) continue;
        if (i + 1 == arguments.size()) return false;
        if (name == "--port" && (word != name || arguments[i + 1].empty())) return true;
        ++i;
    }
    return false;
}

// --scan, --unit and what goes with them.
Status CheckUnits(const FlashOptions& options, bool unitPatternGiven) {
    if (options.scan && !options.station) return Failed("--scan goes with --station");
    if (options.unit && options.station)
        return Failed("--unit names the unit of one update; a station reads its units with --scan");
    if (options.unit && options.ports.size() > 1) return Failed("--unit goes with one port");
    if ((unitPatternGiven || options.once) && !options.scan && !options.unit)
        return Failed(std::string(options.once ? "--once" : "--unit-pattern") + " goes with --scan or --unit");
    const auto pattern = UnitPattern::Make(options.unitPattern);
    if (!pattern) return Failed(pattern.Reason());
    if (options.unit) {
        if (const auto refusal = pattern->Refusal(*options.unit)) return Failed("--unit: " + *refusal);
    }
    return Done{};
}

// --approved-only and what goes with it; the database is checked where BRIVANE_DB is known.
Status CheckRule(FlashOptions& options, const std::string& maxAge) {
    if (!maxAge.empty() && !ParseCount(maxAge, 8760, options.ruleMaxAgeHours))
        return Failed("--rule-max-age takes a whole number of hours from 1 to 8760, not '" + Printable(maxAge) + "'");
    if ((options.pilot || !maxAge.empty()) && !options.approvedOnly)
        return Failed(std::string(options.pilot ? "--pilot" : "--rule-max-age") + " goes with --approved-only");
    if (options.approvedOnly && !options.station) return Failed("--approved-only goes with --station");
    return Done{};
}

// The station's own numbers, parsed.
Status CheckStationCounts(FlashOptions& options, const std::string& count, const std::string& failures) {
    if (!count.empty() && !ParseCount(count, 1000000, options.count))
        return Failed("--count takes a whole number of devices from 1 to 1000000, not '" + Printable(count) + "'");
    if (!failures.empty() && !ParseCount(failures, 1000000, options.maxFailuresInRow))
        return Failed("--max-failures-in-row takes a whole number of devices from 1 to 1000000, not '" +
                      Printable(failures) + "'");
    return Done{};
}

// The parsed values' own checks, in the order the options are listed.
Refusal Check(FlashOptions options, const std::string& wait, const std::string& count, const std::string& failures,
              std::string sha256, const std::string& serve, bool quiet, bool json, bool unitPatternGiven) {
    if (!wait.empty() && !ParseCount(wait, 86400, options.waitSeconds))
        return Refusal::Failure("--wait takes a whole number of seconds from 1 to 86400, not '" + Printable(wait) +
                                "'");
    if (const Status counts = CheckStationCounts(options, count, failures); !counts)
        return Refusal::Failure(counts.Reason());
    if (!sha256.empty()) {
        if (sha256.size() != 64 || !std::all_of(sha256.begin(), sha256.end(),
                                                [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return Refusal::Failure("--expect-sha256 takes 64 hex digits, not '" + Printable(sha256) + "'");
        std::transform(sha256.begin(), sha256.end(), sha256.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        options.expectedSha256 = sha256;
    }
    if (quiet && json) return Refusal::Failure("--quiet and --json do not go together");
    if (options.deliver && (options.station || !options.ports.empty() || options.demo || options.listPorts ||
                            !options.imageFile.empty() || !wait.empty() || !serve.empty()))
        return Refusal::Failure("--deliver goes with --log, --db and --station-name alone: it opens no port");
    if (options.checkDatabase &&
        (options.deliver || options.station || !options.ports.empty() || options.demo || options.listPorts ||
         !options.imageFile.empty() || !wait.empty() || !serve.empty() || !options.logFile.empty() || quiet || json ||
         !sha256.empty() || options.unit || options.scan))
        return Refusal::Failure("--check-db goes with --db and --station-name alone: it opens no port");
    if (options.count > 0 && !options.station) return Refusal::Failure("--count goes with --station");
    if (options.maxFailuresInRow > 0 && !options.station)
        return Refusal::Failure("--max-failures-in-row goes with --station");
    if (const Status units = CheckUnits(options, unitPatternGiven); !units) return Refusal::Failure(units.Reason());
    // What a record cannot keep whole is refused here, before anything is sent.
    if (const Status fits = FitsRecord("--station-name", options.stationName); !fits)
        return Refusal::Failure(fits.Reason());
    for (const auto& port : options.ports) {
        if (const Status fits = FitsRecord("--port " + Printable(port.substr(0, 40)) + "...", port); !fits)
            return Refusal::Failure(fits.Reason());
    }
    if (!serve.empty()) {
        if (!options.station) return Refusal::Failure("--serve goes with --station");
        if (const Status parsed = ParseServeAddress(serve, options.serveHost, options.servePort); !parsed)
            return Refusal::Failure(parsed.Reason());
        options.serve = true;
    }
    if (options.station && options.waitSeconds > 0)
        return Refusal::Failure(
            "--wait does not go with --station: a station waits for the next device until it is stopped");
    // A network name that cannot name a port is bad usage, found before anything is opened.
    for (const auto& port : options.ports) {
        if (!IsNetworkPortName(port)) continue;
        if (const auto address = ParseNetworkPortName(port); !address) return Refusal::Failure(address.Reason());
    }
    if (quiet) options.style = ReportStyle::Quiet;
    if (json) options.style = ReportStyle::Json;
    return options;
}

// What psql takes (a URI, libpq's key=value) would meet only the driver
// manager's "Data source name not found", once the update is done. BRIVANE_DB
// counts where the run reads it: without --db, and not to list the ports.
Status CheckDatabase(const FlashOptions& options, const std::optional<std::string>& environmentDatabase) {
    std::optional<std::string> refused;
    if (!options.database.empty()) {
        refused = NotOdbcConnection("--db", options.database);
    } else if (environmentDatabase && !environmentDatabase->empty() && !options.listPorts && !options.help &&
               !options.version) {
        refused = NotOdbcConnection("BRIVANE_DB", *environmentDatabase);
    }
    if (refused) return Failed(*refused);
    if (options.approvedOnly && options.database.empty() && environmentDatabase.value_or("").empty())
        return Failed("--approved-only reads the line's database: --db CONNECTION, or BRIVANE_DB in the environment");
    return Done{};
}

void AddFlags(CLI::App& app, FlashOptions& options, bool& quiet, bool& json) {
    app.add_flag("--once", options.once);
    app.add_flag("--station", options.station);
    app.add_flag("--quiet", quiet);
    app.add_flag("--json", json);
    app.add_flag("--list-ports", options.listPorts);
    app.add_flag("--deliver", options.deliver);
    app.add_flag("--check-db", options.checkDatabase);
    app.add_flag("--demo", options.demo);
    app.add_flag("--version", options.version);
    app.add_flag("--help,-h", options.help);
}

}  // namespace

std::string FlashUsage() { return kUsageHead + ExitCodeTable() + kUsageTail; }

Result<FlashOptions> ParseFlashOptions(const std::vector<std::string>& arguments, ReportStyle terminalStyle,
                                       const std::optional<std::string>& environmentDatabase) {
    FlashOptions options;
    options.style = terminalStyle;
    std::string wait, count, failures, sha256, serve, maxAge;
    bool quiet = false, json = false;
    std::vector<std::string> positional;

    CommandLineParser parser("brivane-flash");
    CLI::App& app = parser.App();
    app.add_option("--port", options.ports)->expected(1)->take_all();
    parser.AddValue("--image", options.imageFile);
    parser.AddValue("--wait", wait);
    parser.AddValue("--count", count);
    parser.AddValue("--max-failures-in-row", failures);
    parser.AddValue("--expect-sha256", sha256);
    parser.AddValue("--trusted-keys", options.trustedKeys);
    AddRecordOptions(parser, options.logFile, options.database, options.stationName);
    parser.AddValue("--serve", serve);
    std::string unit;
    parser.AddValue("--unit", unit);
    parser.AddValue("--unit-pattern", options.unitPattern);
    app.add_flag("--scan", options.scan);
    app.add_flag("--approved-only", options.approvedOnly);
    app.add_flag("--pilot", options.pilot);
    parser.AddValue("--rule-max-age", maxAge);
    AddFlags(app, options, quiet, json);
    app.add_option("arguments", positional);

    if (const auto fault = parser.Parse(arguments)) {
        // "--wait: 1 required TEXT missing": said as the program always has.
        const auto needs = kNeeds.find(fault->option);
        if (needs != kNeeds.end()) return Refusal::Failure(needs->first + " needs " + needs->second);
        return Refusal::Failure(fault->what + " (see --help)");
    }
    if (EmptyPortGiven(arguments)) return Refusal::Failure("--port takes a port name, not an empty value");
    // A mistyped --db=... may hold a password.
    if (const auto extras = parser.Extras(); !extras.empty())
        return Refusal::Failure("unknown option '" + MaskOption(Printable(extras.front())) + "' (see --help)");
    if (!positional.empty())
        return Refusal::Failure("unexpected argument '" + Printable(positional.front()) + "' (see --help)");
    for (const auto& [name, what] : kNeeds) {
        if (parser.EmptyValue({name})) return Refusal::Failure(name + " needs " + what);
    }
    if (app.count("--unit") > 0) options.unit = unit;
    if (const Status rule = CheckRule(options, maxAge); !rule) return Refusal::Failure(rule.Reason());
    auto checked =
        Check(std::move(options), wait, count, failures, sha256, serve, quiet, json, app.count("--unit-pattern") > 0);
    if (!checked) return checked;
    if (const Status database = CheckDatabase(*checked, environmentDatabase); !database)
        return Refusal::Failure(database.Reason());
    return checked;
}

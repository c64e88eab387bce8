#pragma once
// brivane-flash's command line.

#include <optional>
#include <string>
#include <vector>

#include "result.h"

enum class ReportStyle { Terminal, Plain, Quiet, Json };

struct FlashOptions {
    std::vector<std::string> ports;
    std::string imageFile;
    int waitSeconds = 0;
    ReportStyle style = ReportStyle::Plain;
    bool listPorts = false;
    bool deliver = false;        // --deliver: send the log's waiting records to the database, and end
    bool checkDatabase = false;  // --check-db: whether the database takes records, and end
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string logFile;
    bool station = false;
    int count = 0;               // --count: devices updated before a station ends, or 0
    int maxFailuresInRow = 0;    // --max-failures-in-row: a port's failed devices in a row before it is retired, or 0
    std::string expectedSha256;  // lower case
    std::string trustedKeys;     // --trusted-keys: the folder of trusted public keys, or the default
    std::string database;        // --db: an ODBC connection string (or BRIVANE_DB, read by the run)
    std::string stationName;     // --station-name: the records' station, instead of the computer's name
    // --scan: each port waits for a unit's serial from standard input before each device.
    bool scan = false;
    std::string unitPattern;          // --unit-pattern: what a serial looks like (ECMAScript), or the default
    bool once = false;                // --once: a unit already updated with this image is refused
    std::optional<std::string> unit;  // --unit: the unit of one update
    // --serve: the station page's address; servePort 0 takes any free port.
    bool serve = false;
    std::string serveHost;
    int servePort = 0;
    // --approved-only: a new device starts only while the line's database
    // holds the image's release as approved (or testing, with --pilot).
    bool approvedOnly = false;
    bool pilot = false;
    int ruleMaxAgeHours = 8;  // --rule-max-age: how long a rule read offline holds
};

// arguments[0] is the program; bytes throughout. terminalStyle: the style when
// neither --quiet nor --json is given. environmentDatabase: BRIVANE_DB's
// value, checked here and read by the run. Refused with one line naming the
// option.
Result<FlashOptions> ParseFlashOptions(const std::vector<std::string>& arguments, ReportStyle terminalStyle,
                                       const std::optional<std::string>& environmentDatabase = std::nullopt);

// What --help prints.
std::string FlashUsage();

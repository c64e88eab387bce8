/*
 * Tries the database with a made-up record and turns the outcome into one printed line and an exit
 * code. A single Status runs through the steps, connect and then round trip, so a later step is
 * skipped once one has failed and the message gives the first reason.
 */
#include "database_check.h"

#include <chrono>

#include "build_info.h"
#include "connection_text.h"
#include "console.h"
#include "exit_code.h"
#include "odbc_store.h"
#include "open_records.h"
#include "record_table.h"
#include "text.h"

namespace {

// A record of no device, as a station writes one; it never stays in the table.
UpdateRecord Probe(const FlashOptions& options) {
    UpdateRecord probe;
    probe.start = probe.end = std::chrono::system_clock::now();
    probe.port = "--check-db";
    probe.imageTitle = "--check-db";
    probe.sha256 = std::string(64, '0');
    probe.outcome = UpdateOutcome::Interrupted;
    probe.exitCode = SignalCode(2);
    probe.id = NewRecordId();
    probe.station = RecordStation(options.stationName);
    probe.program = "brivane-flash " + BuildVersion();
    return probe;
}

}  // namespace

int CheckDatabaseRun(const FlashOptions& options) {
    // The option wins over the environment; a variable set to nothing counts as no database.
    const std::string connection = options.database.empty() ? DatabaseFromEnvironment().value_or("") : options.database;
    if (connection.empty()) {
        WriteText(stderr,
                  "brivane-flash: --check-db needs a database: --db CONNECTION, or BRIVANE_DB in the "
                  "environment\n");
        return Code(Exit::Usage);
    }
    // For messages only; the store gets the connection text unmasked.
    const std::string shown = MaskPassword(Printable(connection));
    OdbcStore store(connection);
    Status checked = store.Connect();
    // Asked while still connected. A name that cannot be read does not fail the check: the success
    // line just omits it.
    const auto product = checked ? store.DatabaseName() : Result<std::string>::Failure("");
    if (checked) checked = store.CheckRoundTrip(Probe(options));
    // Reached after a failed connect or round trip too; the reason is already held in checked.
    store.Disconnect();
    if (!checked) {
        WriteText(stderr, "brivane-flash: the database (" + shown +
                              ") cannot take records: " + Printable(checked.Reason()) + "\n");
        return Code(Exit::RecordsWait);
    }
    std::string line = "brivane-flash: the database (" + shown;
    if (product) line += ", " + Printable(*product);
    line += ") takes records: a test record went into ";
    line += kRecordTable;
    line += ", was read back and taken back\n";
    WriteText(stdout, line);
    return Code(Exit::Success);
}

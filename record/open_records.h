#pragma once
// One way for every program to open its records from its options: the
// database named or BRIVANE_DB, the log named or the user's own, and the
// records' station.

#include <memory>
#include <optional>
#include <string>

#include "record_keeper.h"

struct RecordOptions {
    std::string log;          // --log FILE; empty: the user's own log
    std::string database;     // --db CONNECTION; empty: BRIVANE_DB
    std::string stationName;  // --station-name NAME; empty: the computer's name
};

// What a program asks for when neither a log nor a database is named: the
// windows and brivane-flash keep every update's record in the user's log.
enum class UnnamedRecords { None, UserLog };

// The keeper the options ask for; null when they ask for none. The
// database's connection string is read from BRIVANE_DB when not given.
Result<std::unique_ptr<RecordKeeper>> OpenRecords(const RecordOptions& options, const std::string& program,
                                                  UnnamedRecords unnamed, RecordSender::Changed changed = {});

// The keeper that delivers a log and keeps nothing (--deliver): the log is
// only read, never made. A log named that is not there (a typing error) is
// refused; the user's own log not there yet has nothing waiting.
Result<std::unique_ptr<RecordKeeper>> OpenDelivery(const RecordOptions& options, const std::string& program,
                                                   RecordSender::Changed changed = {});

// The connection string in BRIVANE_DB, if set: read as the system keeps it,
// so that a Windows environment's non-ANSI text arrives whole.
std::optional<std::string> DatabaseFromEnvironment();

// The records' station: the name given, the computer's, or "unknown".
std::string RecordStation(const std::string& given);

// The sender did not stop within its grace (`stopped` false): it is still
// inside a database driver's call, which must neither hold the program's end
// nor run while its statics are torn down, so the program ends here, with
// `code`, its output flushed.
void EndIfSenderAbandoned(bool stopped, int code);

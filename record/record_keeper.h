#pragma once
// What every front end does with a finished update's record: appends it whole
// to the local log, and, with a database named, has the sender deliver it.
// The update never waits for the database.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "record_sender.h"
#include "update_record.h"

struct RecordSettings {
    std::string log;          // the local log, which is also the spool
    std::string database;     // an ODBC connection string, or empty
    std::string station;      // the records' station name
    std::string program;      // the program and its build: "brivane-flash 1.0 (commit 1a2b3c4)"
    bool makeFolder = false;  // the user's own log: its folder is made when missing
};

class RecordKeeper final {
public:
    // Opens the log, making its folder; the sender starts when a database is named.
    static Result<std::unique_ptr<RecordKeeper>> Open(RecordSettings settings, RecordSender::Changed changed = {});
    // Delivery alone: the log is only read (a spool that may not be written
    // is delivered all the same), never made, and no record is kept.
    static Result<std::unique_ptr<RecordKeeper>> OpenToDeliver(RecordSettings settings,
                                                               RecordSender::Changed changed = {});
    ~RecordKeeper();

    // Appended whole; the sender is told of it.
    Status Keep(const UpdateRecord& record);
    // The record of an ended attempt, under this keeper's station and program; the record kept.
    Result<UpdateRecord> Keep(const DeviceAttempt& attempt, RecordSubject subject);
    // The delivery's state; none without a database.
    std::optional<SenderState> Delivery() const;
    // Gives the sender at most grace; false if it could not stop in time.
    bool Close(std::chrono::milliseconds grace = std::chrono::seconds(2));

    const RecordSettings& Settings() const { return m_settings; }

private:
    // log: host's LogFile, kept out of this header, which the windows' toolkit headers see.
    RecordKeeper(RecordSettings settings, std::intptr_t log) : m_settings(std::move(settings)), m_log(log) {}
    // With a database named.
    void StartSender(RecordSender::Changed changed);
    RecordSettings m_settings;
    std::intptr_t m_log;
    bool m_open = true;
    std::unique_ptr<RecordSender> m_sender;
};

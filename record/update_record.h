#pragma once
// One device's update as every front end records it: one JSON object a line,
// the same writer for all of them, read back by the sender and the report.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device_attempt.h"
#include "result.h"
#include "update_outcome.h"

struct UpdateRecord {
    std::chrono::system_clock::time_point start, end;
    std::string port;
    std::string adapterSerial;  // empty where unknown
    std::string imageTitle;
    int blocks = 0;
    std::string sha256;
    UpdateOutcome outcome = UpdateOutcome::Pending;
    int exitCode = 0;
    int blocksAccepted = 0;
    int resends = 0;
    std::vector<std::string> errors;
    std::string id;                      // NewRecordId(), made for each record
    std::string station;                 // the computer's name, or the one the station was given
    std::string program;                 // which program and version wrote it: "brivane-flash 1.0 (commit 1a2b3c4)"
    double durationSeconds = 0;          // from the device's first answer to the end; the whole wait if none answered
    std::optional<std::string> unit;     // the unit's serial, where the operator gave it
    std::optional<std::string> release;  // the release's name, as its signed manifest gives it
    std::optional<std::string> signer;   // the id of the key that signed it: 16 hex digits
};

// What a front end knows of the image's release, where it knows it: none for
// an unsigned image.
struct RecordRelease {
    std::optional<std::string> name;
    std::optional<std::string> signer;
};

// What a record names beside the attempt: where it ran, what was sent, and who wrote it.
struct RecordSubject {
    std::string port;
    std::string adapterSerial;  // empty where unknown
    std::string imageTitle;
    int blocks = 0;
    std::string sha256;
    std::string station;
    std::string program;
    RecordRelease release{};
};

// The record of an ended attempt, under a new id.
UpdateRecord RecordOf(const DeviceAttempt& attempt, const RecordSubject& subject);

// What the table holds of a text, in UTF-16 code units (which a database's
// VARCHAR never counts more of than it holds): ids, and every other name.
constexpr std::size_t kRecordIdLimit = 36;
constexpr std::size_t kRecordTextLimit = 255;
constexpr std::size_t kRecordUnitLimit = 64;
constexpr std::size_t kRecordReleaseLimit = 64;
constexpr std::size_t kRecordSignerLimit = 16;
// A duration beyond this (about 31 years) is no update's.
constexpr double kLongestDurationSeconds = 1e9;

// A value for one of the record's texts, refused when the table cannot hold
// it whole: "--station-name is 300 characters long; at most 255 are kept",
// or a NUL character in it.
Status FitsRecord(const std::string& what, const std::string& value, std::size_t limit = kRecordTextLimit);

// The record as one line of JSON, newline included.
std::string RecordJson(const UpdateRecord& record);
// One line of a log read back (with or without its newline). A record written
// before `id` existed gets one made from its own bytes, so sending it again
// still names it the same. A record the table cannot hold whole (a text too
// long or holding a NUL, a time outside what the clock holds, a negative
// duration) is refused by name, never cut.
Result<UpdateRecord> ParseRecord(const std::string& line);

// The outcome an OutcomeName names; Pending for any other text.
UpdateOutcome OutcomeNamed(const std::string& name);

// 128 bits from the system's random source, as a version 4 UUID text:
// "1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c".
std::string NewRecordId();

// UTC in ISO 8601 to the millisecond: 2026-12-16T08:15:02.125Z.
std::string IsoUtc(std::chrono::system_clock::time_point when);
// The same text read back; also takes a space for the T and no fraction or Z.
Result<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text);

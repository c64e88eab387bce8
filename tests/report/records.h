/*
 * Turns a short list of fields into a full UpdateRecord, with defaults for what a test does not
 * care about.
 */
#pragma once
// Records as the report's tests make them: only what the report reads.

#include <optional>
#include <string>

#include "record_source.h"
#include "update_record.h"

// Tests fill this by position, so a field added in between would shift their values.
struct RecordFields {
    std::string id;
    std::string start;  // "2026-12-16T08:00:00Z"
    std::string station, port = "ttyUSB0", image = "RV270-4K_V1.07";
    UpdateOutcome outcome = UpdateOutcome::Success;
    int blocksAccepted = 645;
    double seconds = 25;
    std::optional<std::string> unit{};
    std::string sha256 = std::string(64, 'a');
};

inline UpdateRecord MakeRecord(const RecordFields& fields) {
    UpdateRecord record;
    record.id = fields.id;
    // Dereferenced unchecked: start must be a time that ParseIsoUtc accepts.
    record.start = *ParseIsoUtc(fields.start);
    // Fixed at 30 seconds, whatever fields.seconds says.
    record.end = record.start + std::chrono::seconds(30);
    record.station = fields.station;
    record.port = fields.port;
    record.imageTitle = fields.image;
    record.blocks = 645;
    record.outcome = fields.outcome;
    record.blocksAccepted = fields.blocksAccepted;
    record.durationSeconds = fields.seconds;
    record.unit = fields.unit;
    record.sha256 = fields.sha256;
    return record;
}

#pragma once
// Records as the report's tests make them: only what the report reads.

#include <string>

#include "record_source.h"
#include "update_record.h"

struct RecordSpec {
    std::string id;
    std::string start;  // "2026-12-16T08:00:00Z"
    std::string station, port = "ttyUSB0", image = "RV270-4K_V1.07";
    UpdateOutcome outcome = UpdateOutcome::Success;
    int blocksAccepted = 645;
    double seconds = 25;
};

inline UpdateRecord MakeRecord(const RecordSpec& spec) {
    UpdateRecord record;
    record.id = spec.id;
    record.start = *ParseIsoUtc(spec.start);
    record.end = record.start + std::chrono::seconds(30);
    record.station = spec.station;
    record.port = spec.port;
    record.imageTitle = spec.image;
    record.blocks = 645;
    record.outcome = spec.outcome;
    record.blocksAccepted = spec.blocksAccepted;
    record.durationSeconds = spec.seconds;
    return record;
}

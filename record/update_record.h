#pragma once
// One device's update as the production log keeps it.

#include <chrono>
#include <string>
#include <vector>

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
};

// The record as one line of JSON, newline included.
std::string RecordJson(const UpdateRecord& record);
// UTC in ISO 8601 to the millisecond: 2026-12-16T08:15:02.125Z.
std::string IsoUtc(std::chrono::system_clock::time_point when);

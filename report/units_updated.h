#pragma once
// The units already updated with one image, for a station that updates each
// unit once (--once): read from its log and, when one is named, the database
// at the start; the run adds its own as it records them. Kept per unit only,
// so a long log costs what its units do, not its records.

#include <optional>
#include <string>
#include <unordered_map>

#include "result.h"
#include "update_record.h"

class UnitsUpdated {
public:
    // Where and when a unit was updated.
    struct Update {
        std::string end;  // ISO 8601, UTC
        std::string station;
        std::string port;
    };

    explicit UnitsUpdated(std::string sha256) : m_sha256(std::move(sha256)) {}

    // A log that does not exist yet holds none; lines that are no record are passed over.
    Status ReadLog(const std::string& path);
    Status ReadDatabase(const std::string& connection);
    // A record of this run: a success with this image names its unit.
    void Add(const UpdateRecord& record);
    // Where and when the unit was updated with this image, or nothing:
    // "at 2026-12-17T10:00:02.125Z, station BENCH-1, port /dev/ttyUSB0".
    std::optional<std::string> Where(const std::string& unit) const;
    // The same, for a front end to word; the station and port as recorded.
    std::optional<Update> Found(const std::string& unit) const;

private:
    std::string m_sha256;
    std::unordered_map<std::string, Update> m_updates;
};

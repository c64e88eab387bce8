#pragma once
// The units already updated with one image, for a station that updates each
// unit once (--once): read from its log and, when one is named, the database
// at the start; the run adds its own as it records them. A unit is judged by
// its latest device attempt (by start, then id), whichever image it had: one
// updated and then interrupted part way holds a torn image and is updated
// again. A record that is no attempt leaves the device as it was, and the
// judgement too. Kept per unit only, so a long log costs what its units do,
// not its records.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "result.h"
#include "unit_desk.h"
#include "update_record.h"

class UnitsUpdated final : public UnitUpdates {
public:
    using Update = UnitUpdate;

    explicit UnitsUpdated(std::string sha256) : m_sha256(std::move(sha256)) {}

    // A log that does not exist yet holds none; lines that are no record are passed over.
    Status ReadLog(const std::string& path);
    Status ReadDatabase(const std::string& connection);
    // A record, of this run or read: the unit's latest attempt so far decides.
    void Add(const UpdateRecord& record);
    // Where and when the unit was updated with this image (WhereUpdated), or nothing.
    std::optional<std::string> Where(const std::string& unit) const;
    // The same, for a front end to word; the station and port as recorded.
    std::optional<Update> Found(const std::string& unit) const override;

private:
    // A unit's latest attempt: where, when it refuses the unit.
    struct Latest {
        std::chrono::system_clock::time_point start;
        std::string id;
        std::optional<Update> update;
    };
    std::string m_sha256;
    std::unordered_map<std::string, Latest> m_latest;
};

// "at 2026-12-17T10:00:02.125Z, station BENCH-1, port /dev/ttyUSB0", the bytes escaped.
std::string WhereUpdated(const UnitUpdate& update);

// --once's start, for every front end: the units updated with this image,
// from the log (none named: no log) and then the database (none named: none).
// Refused with the reason a front end says as it is.
Result<std::unique_ptr<UnitsUpdated>> ReadUnitsUpdated(const std::string& sha256, const std::string& log,
                                                       const std::string& database);

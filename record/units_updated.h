#pragma once
// The units already updated with one image, for a station that updates each
// unit once (--once): its log read once at the start into an index of units,
// then followed as it grows; the run adds its own as it records them, and the
// database's answer for the unit in hand (UnitAsker) is told as it comes. A
// unit is judged by its latest device attempt (by start, then id), whichever
// image it had: one updated and then interrupted part way holds a torn image
// and is updated again. A record that is no attempt leaves the device as it
// was, and the judgement too. Kept per unit only, so a long log costs what
// its units do, not its records.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "log_follow.h"
#include "result.h"
#include "unit_asker.h"
#include "unit_desk.h"
#include "update_record.h"

class UnitsUpdated final : public UnitUpdates {
public:
    using Update = UnitUpdate;

    explicit UnitsUpdated(std::string sha256);
    ~UnitsUpdated();

    // The log, read whole now and followed from then on (Follow). One that
    // does not exist yet holds none; lines that are no record are passed over.
    Status ReadLog(const std::string& path);
    // What the log gained since; a log that cannot be read now keeps what was read.
    void Follow();
    // A record, of this run or read: the unit's latest attempt so far decides.
    void Add(const UpdateRecord& record);
    // The database's answer for one unit: with the log, it judges that unit
    // until another unit's answer is told.
    void Told(const UnitAnswer& answer);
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
    // Whether record is later than what latest holds, and then takes it.
    bool Take(Latest& latest, bool fresh, const UpdateRecord& record) const;
    Status ReadGained();

    std::string m_sha256;
    std::unordered_map<std::string, Latest> m_latest;
    std::string m_logPath;
    std::unique_ptr<LogFollower> m_log;
    std::optional<std::pair<std::string, Latest>> m_told;  // the database's, for one unit
};

// "at 2026-12-17T10:00:02.125Z, station BENCH-1, port /dev/ttyUSB0", the bytes escaped.
std::string WhereUpdated(const UnitUpdate& update);

// --once's start, for every front end: the units updated with this image in
// the log (none named: no log). The database is asked unit by unit (UnitAsker).
// Refused with the reason a front end says as it is.
Result<std::unique_ptr<UnitsUpdated>> ReadUnitsUpdated(const std::string& sha256, const std::string& log);

// What a front end says when the database cannot answer at the start.
std::string OnceCannotAsk(const std::string& database, const std::string& reason);

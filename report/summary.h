#pragma once
// What the report counts: records grouped by station, port, image and the
// UTC day their update started, with totals by day, by station and in all.
//
// The tallies count device attempts (IsDeviceAttempt), not
// devices: their first-pass yield is the share of device attempts that
// succeeded, and a device updated at its second attempt counts one failure
// and one success. Records that name their unit are counted by unit as well.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "record_source.h"
#include "update_record.h"

// The outcomes in the order the report lists them.
constexpr UpdateOutcome kReportedOutcomes[] = {
    UpdateOutcome::Success,  UpdateOutcome::DeviceErrors, UpdateOutcome::TimedOut, UpdateOutcome::Interrupted,
    UpdateOutcome::NoAnswer, UpdateOutcome::PortFailed,   UpdateOutcome::PortGone,
};

// The middle of the durations, or halfway between the two middle ones;
// nothing of none. Reorders them.
std::optional<double> MedianOf(std::span<double> seconds);

class Tally {
public:
    void Add(const UpdateRecord& record);
    // What Add would have made of records the database counted itself.
    static Tally Counted(const std::map<UpdateOutcome, int>& outcomes, int attempts,
                         std::optional<double> medianSeconds);

    int Records() const { return m_records; }
    int Count(UpdateOutcome outcome) const;
    int Updated() const { return Count(UpdateOutcome::Success); }
    int Attempts() const { return m_attempts; }
    // Device attempts that did not succeed.
    int Failed() const { return m_attempts - Updated(); }
    // Updated / attempts; nothing without an attempt.
    std::optional<double> FirstPassYield() const;
    // Of the successful updates' duration_s (from the device's first answer to the end).
    std::optional<double> MedianSeconds() const;

private:
    int m_records = 0;
    int m_attempts = 0;
    std::map<UpdateOutcome, int> m_outcomes;
    std::vector<double> m_successSeconds;
    std::optional<double> m_countedMedian;
};

struct GroupKey {
    std::string day;  // UTC, "2026-12-16"
    std::string station, port, image;
    std::string release{}, signer{};  // the image's release and its signer's key id; empty when unsigned

    auto operator<=>(const GroupKey&) const = default;
};

// A record's id as the summary keeps it: 16 bytes, a UUID's own (in either
// case), or any other id's SHA-256 cut to 16 bytes. A fraction of what the
// text would take, for every record of a large log.
using IdKey = std::array<std::uint64_t, 2>;
IdKey KeyOf(const std::string& id);

// What the records that name their unit say of the units. A unit is
// attempted when one of its records is a device attempt, and updated when its
// last attempt (the latest by start, then by id, as --unit lists them)
// succeeded: one updated and then interrupted part way holds a torn image. It
// was updated at its first attempt when that succeeded and no later one
// failed. A record that is no attempt left the device as it was, and changes
// neither. The order records come in never matters. One entry a unit, however
// many records it has. Records without a unit count in the tallies only.
class UnitFigures {
public:
    void Add(const UpdateRecord& record);
    static UnitFigures Counted(int records, int attempted, int updated, int updatedFirst, int unnamedAttempts);

    // Records counted that name a unit: whether there is anything to say.
    int Records() const { return m_records; }
    int Attempted() const { return m_attempted; }
    int Updated() const { return m_updated; }
    // Units whose every attempt succeeded: updated at the first, and since.
    int UpdatedFirst() const { return m_updatedFirst; }
    // Device attempts whose record names no unit.
    int UnnamedAttempts() const { return m_unnamedAttempts; }

private:
    struct Unit {
        TimePoint lastStart;
        std::string lastId;
        bool lastSucceeded = false, anyFailed = false;
    };
    std::unordered_map<std::string, Unit> m_units;
    int m_records = 0, m_attempted = 0, m_updated = 0, m_updatedFirst = 0, m_unnamedAttempts = 0;
};

class Summary {
public:
    explicit Summary(RecordFilter filter = {}) : m_filter(std::move(filter)) {}

    // Counts a record the filter takes, once: a record whose id was counted
    // already (a log named twice, or copied) is a duplicate. Whether it counted.
    bool Add(const UpdateRecord& record);
    // Figures the database counted from its rows, in place of records added.
    void PutGroup(const GroupKey& key, Tally tally) { m_groups[key] = std::move(tally); }
    void PutDay(const std::string& day, Tally tally) { m_days[day] = std::move(tally); }
    void PutStation(const std::string& station, Tally tally) { m_stations[station] = std::move(tally); }
    void PutTotal(Tally tally) { m_total = std::move(tally); }
    void PutUnits(UnitFigures units) { m_units = std::move(units); }

    const std::map<GroupKey, Tally>& Groups() const { return m_groups; }
    const std::map<std::string, Tally>& Days() const { return m_days; }
    const std::map<std::string, Tally>& Stations() const { return m_stations; }
    const Tally& Total() const { return m_total; }
    const UnitFigures& Units() const { return m_units; }
    int Duplicates() const { return m_duplicates; }

private:
    struct IdKeyHash {
        std::size_t operator()(const IdKey& key) const { return static_cast<std::size_t>(key[0] ^ key[1]); }
    };

    RecordFilter m_filter;
    std::unordered_set<IdKey, IdKeyHash> m_ids;
    std::map<GroupKey, Tally> m_groups;
    std::map<std::string, Tally> m_days, m_stations;
    Tally m_total;
    UnitFigures m_units;
    int m_duplicates = 0;
};

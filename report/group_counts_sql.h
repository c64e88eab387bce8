#pragma once
// The records' groups and units as the database counts them, for both the
// summary and the line's figures: grouped there, each unit's last attempt
// found there, so that only figures cross the connection (and the
// successful updates' durations, as plain numbers, for the medians).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "figures_sql.h"
#include "line_view.h"
#include "summary.h"

// One group's figures as the server counts them: its records by outcome,
// its device attempts (and those that name no unit), its latest start, and
// where its successful updates' durations lie in the reading's one array.
// The durations come over as plain numbers: an ordered aggregate would sort
// each group again at every level the report gives, where the program takes
// each median in one pass, and holds each duration once.
struct GroupCounts {
    std::map<UpdateOutcome, int> outcomes;
    int records = 0, attempts = 0, unnamedAttempts = 0;
    TimePoint latest{};
    std::size_t from = 0, to = 0;

    // The other's counts added; its durations stay where they are.
    void Merge(const GroupCounts& other) {
        for (const auto& [outcome, count] : other.outcomes) outcomes[outcome] += count;
        records += other.records;
        attempts += other.attempts;
        unnamedAttempts += other.unnamedAttempts;
        latest = std::max(latest, other.latest);
    }
    Tally Tallied(std::span<double> seconds) const { return Tally::Counted(outcomes, attempts, MedianOf(seconds)); }
};

// The rows filter takes grouped by `keys`, a list of the names day, station,
// port, image and sha256 (each NOT NULL in the table): each group of
// records has its key cells (columns 2 to keyCount + 1) and its figures
// handed to take, its durations appended to seconds. Asked to tell them,
// rows that are no record group apart in the same pass, and are only told:
// whether there were any. Else they are passed over.
Result<bool> CountGroups(OdbcStore& store, const RecordFilter& filter, bool tellUnknown, const std::string& keys,
                         int keyCount, std::chrono::seconds answerWithin, std::vector<double>& seconds,
                         const std::function<void(const SqlRow&, GroupCounts&&)>& take);

// The groups merged under the key keyOf gives each, and tallied: each key's
// median of its groups' durations gathered, one key's at a time.
template <typename Key, typename KeyOf>
auto TalliedBy(const std::vector<std::pair<Key, GroupCounts>>& groups, const std::vector<double>& seconds,
               KeyOf keyOf) {
    std::map<std::decay_t<decltype(keyOf(groups.front().first))>, std::vector<const GroupCounts*>> members;
    for (const auto& [key, counted] : groups) members[keyOf(key)].push_back(&counted);
    std::map<typename decltype(members)::key_type, Tally> tallies;
    std::vector<double> gathered;
    for (const auto& [key, counteds] : members) {
        GroupCounts merged;
        gathered.clear();
        for (const GroupCounts* counted : counteds) {
            merged.Merge(*counted);
            gathered.insert(gathered.end(), seconds.begin() + static_cast<std::ptrdiff_t>(counted->from),
                            seconds.begin() + static_cast<std::ptrdiff_t>(counted->to));
        }
        tallies.emplace(key, merged.Tallied(gathered));
    }
    return tallies;
}

// What the records taken say of their units, as UnitFigures counts them: a
// unit's last attempt is its latest device attempt by start, then by id. One
// sort: each unit's attempts numbered from the last, then one row a unit.
Result<UnitTotals> CountUnits(OdbcStore& store, const SqlRows& rows, std::chrono::seconds answerWithin);

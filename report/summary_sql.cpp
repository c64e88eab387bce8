/*
 * Fills a Summary from counts the database makes, over two connections at once: one thread counts
 * units on beside while the calling thread counts groups on store. The group rows share one array
 * of durations, and each group holds the bounds of its own run in it. Days, stations and the whole
 * are then worked out from those groups, and the unit figures join last.
 */
#include "summary_sql.h"

#include <future>

#include "figures_sql.h"
#include "group_counts_sql.h"

Status CountSummary(OdbcStore& store, OdbcStore& beside, const RecordFilter& filter, std::chrono::seconds answerWithin,
                    Summary& summary, MalformedLines& malformed) {
    // The units are counted beside the groups.
    auto aside = std::async(std::launch::async, [&]() -> Result<UnitTotals> {
        if (const Status connected = beside.Connect(); !connected)
            return Result<UnitTotals>::Failure(connected.Reason());
        return CountUnits(beside, Taken(filter), answerWithin);
    });

    // An early return from here on still waits for the unit count: a future from std::async blocks
    // in its destructor until its task ends, which keeps the references the task captured valid.
    if (const Status settled = Settle(store, CountingSession::Hashed, answerWithin); !settled) return settled;
    std::vector<std::pair<GroupKey, GroupCounts>> groups;
    std::vector<double> seconds;
    const auto unknown =
        CountGroups(store, filter, true, "day, station, port, image, release_name, signer", 6, answerWithin, seconds,
                    [&](const SqlRow& row, GroupCounts&& counted) {
                        const auto day = row.Time(2);
                        GroupKey key{day ? UtcDay(*day) : "",  row.Text(3).value_or(""), row.Text(4).value_or(""),
                                     row.Text(5).value_or(""), row.Text(6).value_or(""), row.Text(7).value_or("")};
                        groups.emplace_back(std::move(key), std::move(counted));
                    });
    if (!unknown) return Failed(unknown.Reason());
    if (*unknown) {
        // Named by their own query, as reading the records would name them.
        RecordQuery odd = TableQuery(filter, answerWithin);
        odd.unknownOnly = true;
        const Status passed = store.Read(
            odd, [](UpdateRecord&&) {},
            [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
        if (!passed) return passed;
    }
    for (auto& [day, tally] : TalliedBy(groups, seconds, [](const GroupKey& key) { return key.day; }))
        summary.PutDay(day, std::move(tally));
    for (auto& [station, tally] : TalliedBy(groups, seconds, [](const GroupKey& key) { return key.station; }))
        summary.PutStation(station, std::move(tally));
    GroupCounts whole;
    for (const auto& [key, counted] : groups) {
        // The group's own run, from included and to excluded: 3 and 7 give the four durations at 3
        // to 6.
        const std::span<double> own(seconds.data() + counted.from, counted.to - counted.from);
        summary.PutGroup(key, counted.Tallied(own));
        whole.Merge(counted);
    }
    // The whole's median last: it reorders the array across the groups' runs.
    summary.PutTotal(whole.Tallied(seconds));
    // Waits for the other thread. The summary already holds its groups and total here, so a caller
    // must go by the Status before using it.
    const auto units = aside.get();
    if (!units) return Failed(units.Reason());
    summary.PutUnits(UnitFigures::Counted(units->records, units->attempted, units->updated, units->updatedFirst,
                                          whole.unnamedAttempts));
    return Done{};
}

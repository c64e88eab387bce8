#include "line_counter_sql.h"

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "figures_sql.h"
#include "group_counts_sql.h"
#include "line_counter.h"

namespace {

using Stations = std::map<std::string, StationFigures>;

// The window's stations, each with its images' records and its tally. Rows
// that are no record are passed over, as the report does; it names them.
Result<Stations> CountStations(OdbcStore& store, const RecordFilter& window, std::chrono::seconds answerWithin) {
    Stations stations;
    std::vector<std::pair<std::string, GroupCounts>> images;
    std::vector<double> seconds;
    const auto grouped =
        CountGroups(store, window, false, "station, sha256", 2, answerWithin, seconds,
                    [&](const SqlRow& row, GroupCounts&& counted) {
                        const std::string name = row.Text(2).value_or("");
                        StationFigures& station = stations[name];
                        station.station = name;
                        station.images.push_back({row.Text(3).value_or(""), "", counted.records, counted.latest});
                        images.emplace_back(name, std::move(counted));
                    });
    if (!grouped) return Result<Stations>::Failure(grouped.Reason());
    for (const auto& [name, tally] : TalliedBy(images, seconds, [](const std::string& name) { return name; })) {
        StationFigures& station = stations[name];
        station.updated = tally.Updated();
        station.attempts = tally.Attempts();
        station.medianSeconds = tally.MedianSeconds();
    }
    return stations;
}

// At most this many stations, or (station, image) pairs, a statement: its
// values stay far below what a statement can carry, however big the line.
constexpr std::size_t kBatch = 200;

// The stations of the window, each looked up through the (started_at,
// station) index from the newest record back: a few index entries each,
// however many records the window holds.
class EachStation {
public:
    EachStation(Stations& stations, std::chrono::seconds answerWithin)
        : m_stations(stations), m_answerWithin(answerWithin) {
        for (const auto& [name, station] : stations) m_names.emplace_back(name);
    }

    // The newest `count` of each station's records in `from` that `also`
    // takes, handed to take, a batch of stations a statement.
    Status Newest(OdbcStore& store, const std::string& columns, const SqlRows& from, const std::string& also, int count,
                  const std::function<void(const SqlRow&)>& take) const {
        for (std::size_t first = 0; first < m_names.size(); first += kBatch) {
            const std::size_t end = std::min(m_names.size(), first + kBatch);
            SqlStatement statement{"SELECT line.name, " + columns + " FROM (VALUES ", {}, m_answerWithin};
            for (std::size_t i = first; i < end; ++i) {
                statement.sql += i == first ? "(?)" : ", (?)";
                statement.values.emplace_back(m_names[i]);
            }
            statement.sql += ") AS line (name) CROSS JOIN LATERAL (SELECT " + columns + from.sql +
                             " AND station = line.name" + also + " " + kNewestFirst + " LIMIT " +
                             std::to_string(count) + ") AS newest";
            statement.values.insert(statement.values.end(), from.values.begin(), from.values.end());
            if (const Status read = store.Select(statement, take); !read) return read;
        }
        return Done{};
    }

    // The station a row's first cell names.
    StationFigures* Of(const SqlRow& row) const {
        const auto found = m_stations.find(row.Text(1).value_or(""));
        return found == m_stations.end() ? nullptr : &found->second;
    }

private:
    Stations& m_stations;
    std::chrono::seconds m_answerWithin;
    std::vector<std::string> m_names;
};

// How many of each station's records are from the future.
Status CountFuture(OdbcStore& store, Stations& stations, const SqlRows& rows, TimePoint latestReal,
                   std::chrono::seconds answerWithin) {
    SqlStatement counts{"SELECT station, count(*)" + rows.sql + " AND started_at > ? GROUP BY station", rows.values,
                        answerWithin};
    counts.values.emplace_back(latestReal);
    return store.Select(counts, [&](const SqlRow& row) {
        const auto found = stations.find(row.Text(1).value_or(""));
        if (found != stations.end()) found->second.future = static_cast<int>(row.Integer(2));
    });
}

// The last two records (the one before may fall in the hour before the
// window: it tells whether the station was at work); with latestReal, of
// those not from the future, taken where the last is in the window.
Status ReadLasts(OdbcStore& store, const EachStation& each, const RecordFilter& window,
                 std::optional<TimePoint> latestReal = std::nullopt) {
    struct LastTwo {
        LastRecord last;
        std::string id;
        std::optional<TimePoint> before;
    };
    std::map<StationFigures*, LastTwo> found;
    SqlRows rows = Taken(LineCounter::ReadFilter(window));
    if (latestReal) {
        rows.sql += " AND started_at <= ?";
        rows.values.emplace_back(*latestReal);
    }
    const Status read = each.Newest(
        store, "started_at, id, port, outcome, unit, sha256, release_name", rows, "", 2, [&](const SqlRow& row) {
            StationFigures* station = each.Of(row);
            const auto start = row.Time(2);
            auto id = row.Text(3).value_or("");
            if (!station || !start) return;
            LastRecord record{*start,      row.Text(4).value_or(""), OutcomeNamed(row.Text(5).value_or("")),
                              row.Text(6), row.Text(7).value_or(""), row.Text(8)};
            const auto [two, first] = found.try_emplace(station, LastTwo{record, id, std::nullopt});
            if (first) return;
            if (std::tie(record.start, id) > std::tie(two->second.last.start, two->second.id)) {
                two->second.before = two->second.last.start;
                two->second.last = std::move(record);
                two->second.id = std::move(id);
            } else {
                two->second.before = record.start;
            }
        });
    for (auto& [station, two] : found) {
        if (latestReal && two.last.start < *window.since) continue;  // nothing real in the window
        station->last = std::move(two.last);
        station->beforeLast = two.before;
    }
    return read;
}

// Records from a clock ahead counted, and no station's last where it has a
// real one in the window: the last records looked up again only then.
Status ReadRealLasts(OdbcStore& store, const EachStation& each, Stations& stations, const RecordFilter& window,
                     TimePoint now, std::chrono::seconds answerWithin) {
    const TimePoint latestReal = LatestReal(now);
    const Status counted = CountFuture(store, stations, Taken(window), latestReal, answerWithin);
    const bool ahead = std::any_of(stations.begin(), stations.end(), [](const auto& s) { return s.second.future > 0; });
    if (!counted || !ahead) return counted;
    return ReadLasts(store, each, window, latestReal);
}

// The last device attempts in the window, for a failure streak.
Status ReadRecentAttempts(OdbcStore& store, const EachStation& each, const SqlRows& rows) {
    return each.Newest(
        store, "started_at, id, outcome", rows, " AND " + IsDeviceAttemptSql(), LineSettings::kStreak,
        [&](const SqlRow& row) {
            StationFigures* station = each.Of(row);
            const auto start = row.Time(2);
            if (!station || !start) return;
            station->recent.push_back(
                {*start, row.Text(3).value_or(""), OutcomeNamed(row.Text(4).value_or("")) != UpdateOutcome::Success});
        });
}

// The title each image's latest record gave. A line of one batch of
// (station, image) pairs looks each up from the newest record back through
// the index, as the last records are; a wider line's lookups would each pass
// over the other stations' records, so it takes them in one grouped pass over
// the window instead, whose cost is the window's rows, not pairs times stations.
Status ReadTitles(OdbcStore& store, const EachStation& each, const Stations& stations, const SqlRows& rows,
                  std::chrono::seconds answerWithin) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, station] : stations) {
        for (const ImageUse& use : station.images) pairs.emplace_back(name, use.sha256);
    }
    const auto take = [&](const SqlRow& row) {
        StationFigures* station = each.Of(row);
        const std::string sha256 = row.Text(2).value_or("");
        if (!station) return;
        for (ImageUse& use : station->images) {
            if (use.sha256 == sha256) use.title = row.Text(3).value_or("");
        }
    };
    if (pairs.size() > kBatch) {
        SqlStatement titles{std::string("SELECT station, sha256, (array_agg(image ") + kNewestFirst + "))[1]" +
                                rows.sql + " GROUP BY station, sha256",
                            rows.values, answerWithin};
        return store.Select(titles, take);
    }
    SqlStatement titles{"SELECT used.station, used.sha256, latest.image FROM (VALUES ", {}, answerWithin};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        titles.sql += i == 0 ? "(?, ?)" : ", (?, ?)";
        titles.values.emplace_back(pairs[i].first);
        titles.values.emplace_back(pairs[i].second);
    }
    titles.sql += ") AS used (station, sha256) CROSS JOIN LATERAL (SELECT image" + rows.sql +
                  " AND station = used.station AND sha256 = used.sha256 " + kNewestFirst + " LIMIT 1) AS latest";
    titles.values.insert(titles.values.end(), rows.values.begin(), rows.values.end());
    return pairs.empty() ? Status(Done{}) : store.Select(titles, take);
}

// Each hour's successful updates and the units they name, none from the future.
Status CountHours(OdbcStore& store, LineFigures& figures, const SqlRows& rows, std::optional<TimePoint> now,
                  std::chrono::seconds answerWithin) {
    SqlStatement hours{"SELECT date_trunc('hour', started_at), count(*), count(DISTINCT unit COLLATE \"C\")" +
                           rows.sql + " AND outcome = " + Quoted(UpdateOutcome::Success),
                       rows.values, answerWithin};
    if (now) {
        hours.sql += " AND started_at <= ?";
        hours.values.emplace_back(LatestReal(*now));
    }
    hours.sql += " GROUP BY 1";
    return store.Select(hours, [&](const SqlRow& row) {
        if (const auto hour = row.Time(1))
            figures.hours[*hour] = {static_cast<int>(row.Integer(2)), static_cast<int>(row.Integer(3))};
    });
}

// The stations in the order the counter gives them.
LineFigures Assembled(Stations& stations) {
    LineFigures figures;
    for (auto& [name, station] : stations) {
        // Most records first; among equals, as the counter lists them (by SHA-256).
        std::sort(station.images.begin(), station.images.end(), [](const ImageUse& a, const ImageUse& b) {
            return std::tie(b.records, a.sha256) < std::tie(a.records, b.sha256);
        });
        std::sort(station.recent.begin(), station.recent.end(), [](const AttemptMark& a, const AttemptMark& b) {
            return std::tie(a.start, a.id) > std::tie(b.start, b.id);
        });
        figures.stations.push_back(std::move(station));
    }
    return figures;
}

}  // namespace

Result<LineFigures> CountLine(OdbcStore& store, OdbcStore& beside, TimePoint since, std::chrono::seconds answerWithin,
                              std::optional<TimePoint> now) {
    using Figures = Result<LineFigures>;
    RecordFilter window;
    window.since = since;
    const SqlRows rows = Taken(window);
    // The units are counted beside the stations.
    auto aside = std::async(std::launch::async, [&]() -> Result<UnitTotals> {
        if (const Status settled = Settle(beside, CountingSession::Serial, answerWithin); !settled)
            return Result<UnitTotals>::Failure(settled.Reason());
        return CountUnits(beside, rows, answerWithin);
    });
    if (const Status settled = Settle(store, CountingSession::Serial, answerWithin); !settled)
        return Figures::Failure(settled.Reason());
    auto stations = CountStations(store, window, answerWithin);
    if (!stations) return Figures::Failure(stations.Reason());
    if (stations->empty()) {
        const auto units = aside.get();
        return units ? Figures(LineFigures{}) : Figures::Failure(units.Reason());
    }

    const EachStation each(*stations, answerWithin);
    if (const Status read = ReadLasts(store, each, window); !read) return Figures::Failure(read.Reason());
    if (now) {
        if (const Status read = ReadRealLasts(store, each, *stations, window, *now, answerWithin); !read)
            return Figures::Failure(read.Reason());
    }
    if (const Status read = ReadRecentAttempts(store, each, rows); !read) return Figures::Failure(read.Reason());
    if (const Status read = ReadTitles(store, each, *stations, rows, answerWithin); !read)
        return Figures::Failure(read.Reason());
    LineFigures figures = Assembled(*stations);
    if (const Status read = CountHours(store, figures, rows, now, answerWithin); !read)
        return Figures::Failure(read.Reason());
    const auto units = aside.get();
    if (!units) return Figures::Failure(units.Reason());
    figures.units = *units;
    return figures;
}

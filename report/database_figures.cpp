#include "database_figures.h"

#include <algorithm>
#include <map>

#include "line_counter.h"
#include "record_table.h"

namespace {

using Values = std::vector<SqlStatement::Value>;

std::string Quoted(UpdateOutcome outcome) { return std::string("'") + OutcomeName(outcome) + "'"; }

// DeviceAttempt, as SQL.
std::string Attempt() {
    return "(outcome IN (" + Quoted(UpdateOutcome::Success) + ", " + Quoted(UpdateOutcome::DeviceErrors) + ", " +
           Quoted(UpdateOutcome::TimedOut) + ") OR (outcome = " + Quoted(UpdateOutcome::Interrupted) +
           " AND blocks_accepted > 0))";
}

// Newest first, ties by id as the program compares ids (byte by byte).
constexpr char kNewestFirst[] = "ORDER BY started_at DESC, id COLLATE \"C\" DESC";

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The records filter takes, as FROM and WHERE with the values of their ?s.
struct Rows {
    std::string sql;
    Values values;
};

Rows Taken(const RecordFilter& filter) {
    Rows rows{std::string(" FROM ") + kRecordTable + " WHERE " + KnownRecordRow(), {}};
    if (filter.since) {
        rows.sql += " AND started_at >= ?";
        rows.values.emplace_back(*filter.since);
    }
    if (filter.until) {
        rows.sql += " AND started_at < ?";
        rows.values.emplace_back(*filter.until);
    }
    if (filter.unit) {
        rows.sql += " AND unit = ?";
        rows.values.emplace_back(*filter.unit);
    }
    if (!filter.stations.empty()) {
        // As RecordFilter::Matches compares names: ASCII letters in any case, every other byte itself.
        rows.sql += " AND translate(station, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') IN (";
        for (std::size_t i = 0; i < filter.stations.size(); ++i) {
            rows.sql += i ? ", ?" : "?";
            rows.values.emplace_back(AsciiLower(filter.stations[i]));
        }
        rows.sql += ")";
    }
    return rows;
}

// Tallies grouped by the grouping sets of day, station, port and image that
// `by` names. Each of them is NOT NULL in the table, so a NULL in a group's
// key says its set left it out. Hands each group's key and tally to take; the
// whole's attempts that name no unit too.
struct Grouping {
    const char* key;  // the four, or NULL for one no set holds
    const char* sets;
};
constexpr Grouping kReportGroups{"day, station, port, image", "(day, station, port, image), (day), (station), ()"};
constexpr Grouping kStations{"NULL, station, NULL, NULL", "(station), ()"};

Status CountTallies(OdbcStore& store, const Rows& rows, Grouping by, std::chrono::seconds answerWithin,
                    const std::function<void(const std::optional<std::string> (&key)[4], Tally tally)>& take,
                    int& unnamedAttempts) {
    std::string sql = "SELECT ";
    sql += by.key;
    for (const UpdateOutcome outcome : kReportedOutcomes)
        sql += ", count(*) FILTER (WHERE outcome = " + Quoted(outcome) + ")";
    // Tally's median: the middle duration, or the mean of the two middle ones.
    const std::string success = "FILTER (WHERE outcome = " + Quoted(UpdateOutcome::Success) + ")";
    sql += ", count(*) FILTER (WHERE attempt), count(*) FILTER (WHERE attempt AND unit IS NULL)";
    sql += ", percentile_disc(0.5) WITHIN GROUP (ORDER BY duration_s) " + success;
    sql += ", percentile_disc(0.5) WITHIN GROUP (ORDER BY duration_s DESC) " + success;
    sql +=
        " FROM (SELECT to_char(started_at, 'YYYY-MM-DD') AS day, station, port, image, outcome, unit, "
        "duration_s, " +
        Attempt() + " AS attempt" + rows.sql + ") AS taken GROUP BY GROUPING SETS (";
    sql += by.sets;
    sql += ")";
    return store.Select({sql, rows.values, answerWithin}, [&](const SqlRow& row) {
        const std::optional<std::string> key[4] = {row.Text(1), row.Text(2), row.Text(3), row.Text(4)};
        std::map<UpdateOutcome, int> outcomes;
        int column = 5;
        for (const UpdateOutcome outcome : kReportedOutcomes)
            outcomes[outcome] = static_cast<int>(row.Integer(column++));
        const int attempts = static_cast<int>(row.Integer(column++));
        const int unnamed = static_cast<int>(row.Integer(column++));
        const auto lower = row.Real(column++), upper = row.Real(column++);
        std::optional<double> median;
        if (lower && upper) median = (*lower + *upper) / 2;
        if (!key[0] && !key[1] && !key[2] && !key[3]) unnamedAttempts = unnamed;
        take(key, Tally::Counted(outcomes, attempts, median));
    });
}

// UnitFigures of the records taken: a unit's first attempt is its earliest
// device attempt by start, then by id.
Result<UnitFigures> CountUnits(OdbcStore& store, const Rows& rows, int unnamedAttempts,
                               std::chrono::seconds answerWithin) {
    const std::string success = "outcome = " + Quoted(UpdateOutcome::Success);
    const std::string sql =
        "SELECT count(*), count(DISTINCT unit) FILTER (WHERE attempt), count(DISTINCT unit) FILTER (WHERE attempt "
        "AND " +
        success + "), count(*) FILTER (WHERE attempt AND turn = 1 AND " + success + ") FROM (SELECT unit, outcome, " +
        Attempt() + " AS attempt, ROW_NUMBER() OVER (PARTITION BY unit, " + Attempt() +
        " ORDER BY started_at, id COLLATE \"C\") AS turn" + rows.sql + " AND unit IS NOT NULL) AS taken";
    UnitFigures units;
    const Status counted = store.Select({sql, rows.values, answerWithin}, [&](const SqlRow& row) {
        units =
            UnitFigures::Counted(static_cast<int>(row.Integer(1)), static_cast<int>(row.Integer(2)),
                                 static_cast<int>(row.Integer(3)), static_cast<int>(row.Integer(4)), unnamedAttempts);
    });
    if (!counted) return Result<UnitFigures>::Failure(counted.Reason());
    return units;
}

}  // namespace

bool CountsFigures(OdbcStore& store) {
    const auto name = store.DatabaseName();
    return name && *name == "PostgreSQL";
}

Status CountSummary(OdbcStore& store, const RecordFilter& filter, std::chrono::seconds answerWithin, Summary& summary,
                    MalformedLines& malformed) {
    RecordQuery unknown;
    unknown.since = filter.since;
    unknown.until = filter.until;
    unknown.unit = filter.unit;
    unknown.unknownOnly = true;
    unknown.answerWithin = answerWithin;
    const Status passed = store.Read(
        unknown, [](UpdateRecord&&) {},
        [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
    if (!passed) return passed;

    const Rows rows = Taken(filter);
    int unnamedAttempts = 0;
    const Status grouped = CountTallies(
        store, rows, kReportGroups, answerWithin,
        [&](const std::optional<std::string>(&key)[4], Tally tally) {
            const auto& [day, station, port, image] = key;
            if (day && station && port && image)
                summary.PutGroup({*day, *station, *port, *image}, std::move(tally));
            else if (day)
                summary.PutDay(*day, std::move(tally));
            else if (station)
                summary.PutStation(*station, std::move(tally));
            else
                summary.PutTotal(std::move(tally));
        },
        unnamedAttempts);
    if (!grouped) return grouped;
    auto units = CountUnits(store, rows, unnamedAttempts, answerWithin);
    if (!units) return Failed(units.Reason());
    summary.PutUnits(std::move(*units));
    return Done{};
}

Result<LineFigures> CountLine(OdbcStore& store, TimePoint since, std::chrono::seconds answerWithin) {
    using Figures = Result<LineFigures>;
    RecordFilter window;
    window.since = since;
    const Rows rows = Taken(window);
    std::map<std::string, StationFigures> stations;
    int unnamedAttempts = 0;
    const Status grouped = CountTallies(
        store, rows, kStations, answerWithin,
        [&](const std::optional<std::string>(&key)[4], Tally tally) {
            if (!key[1]) return;
            StationFigures& station = stations[*key[1]];
            station.station = *key[1];
            station.updated = tally.Updated();
            station.attempts = tally.Attempts();
            station.medianSeconds = tally.MedianSeconds();
        },
        unnamedAttempts);
    if (!grouped) return Figures::Failure(grouped.Reason());

    // Each station's last two records (the one before may fall in the hour
    // before the window: it tells whether the station was at work) and its
    // last device attempts in the window.
    const Rows busy = Taken(LineCounter::ReadFilter(window));
    const std::string newest = std::string(" OVER (PARTITION BY station ") + kNewestFirst + ")";
    const std::string lastSql =
        "SELECT station, started_at, id, port, outcome, unit, sha256, latest, CASE WHEN attempt THEN 1 ELSE 0 END "
        "FROM (SELECT station, started_at, id, port, outcome, unit, sha256, " +
        Attempt() + " AS attempt, ROW_NUMBER()" + newest + " AS latest, ROW_NUMBER() OVER (PARTITION BY station, " +
        Attempt() + " " + kNewestFirst + ") AS turn" + busy.sql +
        ") AS taken WHERE latest <= 2 OR (attempt AND turn <= " + std::to_string(LineSettings::kStreak) + ")";
    std::map<std::string, std::string> lastIds;
    const Status lasts = store.Select({lastSql, busy.values, answerWithin}, [&](const SqlRow& row) {
        const auto found = stations.find(row.Text(1).value_or(""));
        const auto start = row.Time(2);
        if (found == stations.end() || !start) return;  // no record in the window
        StationFigures& station = found->second;
        const std::string id = row.Text(3).value_or("");
        const auto port = row.Text(4);
        const auto outcome = OutcomeNamed(row.Text(5).value_or(""));
        const auto unit = row.Text(6);
        const auto sha256 = row.Text(7);
        const long long latest = row.Integer(8);
        const bool attempt = row.Integer(9) != 0;
        if (latest == 1) station.last = LastRecord{*start, port.value_or(""), outcome, unit, sha256.value_or("")};
        if (latest == 2) station.beforeLast = *start;
        if (attempt && *start >= since) station.recent.push_back({*start, id, outcome != UpdateOutcome::Success});
    });
    if (!lasts) return Figures::Failure(lasts.Reason());

    // The images each station used: how often, when last, and the title its latest record gave.
    const std::string imageSql =
        "SELECT station, sha256, image, started_at, uses FROM (SELECT station, sha256, image, started_at, "
        "count(*) OVER (PARTITION BY station, sha256) AS uses, ROW_NUMBER() OVER (PARTITION BY station, sha256 " +
        std::string(kNewestFirst) + ") AS turn" + rows.sql + ") AS taken WHERE turn = 1";
    const Status images = store.Select({imageSql, rows.values, answerWithin}, [&](const SqlRow& row) {
        const auto found = stations.find(row.Text(1).value_or(""));
        if (found == stations.end()) return;
        ImageUse use;
        use.sha256 = row.Text(2).value_or("");
        use.title = row.Text(3).value_or("");
        use.lastUsed = row.Time(4).value_or(TimePoint{});
        use.records = static_cast<int>(row.Integer(5));
        found->second.images.push_back(std::move(use));
    });
    if (!images) return Figures::Failure(images.Reason());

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
    auto units = CountUnits(store, rows, unnamedAttempts, answerWithin);
    if (!units) return Figures::Failure(units.Reason());
    figures.units = {units->Records(), units->Attempted(), units->Updated(), units->UpdatedFirst()};
    return figures;
}

#include "line_counter.h"

#include <algorithm>

#include "attempt_rule.h"

LineCounter::LineCounter(RecordFilter filter, std::optional<TimePoint> now)
    : m_since(filter.since), m_summary(std::move(filter)) {
    if (now) m_latestReal = LatestReal(*now);
}

void LineCounter::LastTwo::Add(const UpdateRecord& record) {
    const bool newest = !last || std::tie(record.start, record.id) > std::tie(last->start, lastId);
    std::optional<TimePoint> second = newest ? (last ? std::optional(last->start) : std::nullopt) : record.start;
    if (second && (!beforeLast || *second > *beforeLast)) beforeLast = second;
    if (newest) {
        last = LastRecord{record.start, record.port, record.outcome, record.unit, record.sha256, record.release};
        lastId = record.id;
    }
}

RecordFilter LineCounter::ReadFilter(RecordFilter filter) {
    if (filter.since) *filter.since -= LineSettings::kBusyHour;
    return filter;
}

bool LineCounter::Add(const UpdateRecord& record) {
    if (m_since && record.start < *m_since) {
        if (record.start >= *m_since - LineSettings::kBusyHour) {
            auto [earlier, added] = m_earlier.emplace(record.station, record.start);
            if (!added) earlier->second = std::max(earlier->second, record.start);
        }
        return true;
    }
    if (!m_summary.Add(record)) return false;
    Extras& station = m_stations[record.station];
    // Records come in any order: the latest is the latest start, then the greatest id.
    ImageUse& image = station.images[record.sha256];
    std::string& titleId = station.titleIds[record.sha256];
    if (image.records == 0 || std::tie(record.start, record.id) > std::tie(image.lastUsed, titleId)) {
        image.title = record.imageTitle;
        titleId = record.id;
    }
    image.sha256 = record.sha256;
    ++image.records;
    image.lastUsed = std::max(image.lastUsed, record.start);

    station.all.Add(record);
    if (m_latestReal && record.start > *m_latestReal) {
        ++station.future;
    } else {
        station.real.Add(record);
        if (record.outcome == UpdateOutcome::Success) {
            Hour& hour = m_hours[std::chrono::floor<std::chrono::hours>(record.start)];
            ++hour.updated;
            if (record.unit) hour.units.insert(*record.unit);
        }
    }

    if (IsDeviceAttempt(record.outcome, record.blocksAccepted)) {
        auto& recent = station.recent;
        recent.push_back({record.start, record.id, record.outcome != UpdateOutcome::Success});
        std::sort(recent.begin(), recent.end(), [](const AttemptMark& a, const AttemptMark& b) {
            return std::tie(a.start, a.id) > std::tie(b.start, b.id);
        });
        if (recent.size() > LineSettings::kStreak) recent.resize(LineSettings::kStreak);
    }
    return true;
}

LineFigures LineCounter::Figures() const {
    LineFigures figures;
    for (const auto& [name, tally] : m_summary.Stations()) {
        const auto extras = m_stations.find(name);
        if (extras == m_stations.end() || !extras->second.all.last) continue;
        StationFigures station;
        station.station = name;
        station.updated = tally.Updated();
        station.attempts = tally.Attempts();
        station.medianSeconds = tally.MedianSeconds();
        for (const auto& [sha, image] : extras->second.images) station.images.push_back(image);
        std::stable_sort(station.images.begin(), station.images.end(),
                         [](const ImageUse& a, const ImageUse& b) { return a.records > b.records; });
        // A station with nothing but the future in the window shows what it has.
        const LastTwo& taken = extras->second.real.last ? extras->second.real : extras->second.all;
        station.last = *taken.last;
        station.beforeLast = taken.beforeLast;
        station.future = extras->second.future;
        // Every record in the window is later than any before it.
        if (const auto earlier = m_earlier.find(name); !station.beforeLast && earlier != m_earlier.end())
            station.beforeLast = earlier->second;
        station.recent = extras->second.recent;
        figures.stations.push_back(std::move(station));
    }
    for (const auto& [start, hour] : m_hours)
        figures.hours[start] = {hour.updated, static_cast<int>(hour.units.size())};
    const UnitFigures& units = m_summary.Units();
    figures.units = {units.Records(), units.Attempted(), units.Updated(), units.UpdatedFirst()};
    return figures;
}

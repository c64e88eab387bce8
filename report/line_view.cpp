#include "line_view.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

std::string Short(const std::string& sha256) { return sha256.substr(0, 12); }

std::string Percent(double share) {
    // Cut as the page cuts a yield: 89.96 % is no "90 %" under a threshold of 90.
    const double percent = std::floor(share * 1000) / 10;
    std::string text = std::to_string(percent);
    text.erase(text.find('.') + 2);
    if (text.ends_with(".0")) text.erase(text.size() - 2);
    return text + " %";
}

// The image with the most records on the line; a tie goes to the one used last.
std::string LineImage(const std::vector<StationFigures>& stations) {
    std::map<std::string, std::pair<int, TimePoint>> uses;
    for (const auto& station : stations) {
        for (const auto& image : station.images) {
            auto& use = uses[image.sha256];
            use.first += image.records;
            use.second = std::max(use.second, image.lastUsed);
        }
    }
    const auto best =
        std::max_element(uses.begin(), uses.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return best == uses.end() ? std::string() : best->first;
}

std::optional<Alarm> Streak(const StationFigures& station) {
    const auto& recent = station.recent;
    if (recent.size() < LineSettings::kStreak) return std::nullopt;
    const bool allFailed = std::all_of(recent.begin(), recent.begin() + LineSettings::kStreak,
                                       [](const AttemptMark& a) { return a.failed; });
    if (!allFailed) return std::nullopt;
    std::string reason = "Последние ";
    reason += std::to_string(LineSettings::kStreak);
    reason += " попытки неудачны";
    return Alarm{station.station, AlarmKind::FailureStreak, recent.front().start, reason};
}

std::optional<Alarm> Silence(const StationFigures& station, TimePoint now, const LineSettings& settings) {
    const TimePoint last = station.last.start;
    if (now - last <= settings.silentAfter) return std::nullopt;
    // A station that had been at work: a record in the hour before its last.
    if (!station.beforeLast || last - *station.beforeLast > LineSettings::kBusyHour) return std::nullopt;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - last).count();
    std::string reason = "Нет записей ";
    reason += std::to_string(minutes);
    reason += " мин";
    return Alarm{station.station, AlarmKind::Silent,
                 last + std::chrono::duration_cast<TimePoint::duration>(settings.silentAfter), reason};
}

std::optional<Alarm> Mixed(const StationFigures& station, const std::string& lineImage) {
    if (lineImage.empty() || station.last.sha256 == lineImage) return std::nullopt;
    std::string reason = "Образ ";
    reason += Short(station.last.sha256);
    reason += ", у линии ";
    reason += Short(lineImage);
    return Alarm{station.station, AlarmKind::MixedImage, station.last.start, reason};
}

// Where the line's database holds a rule, an image it does not hold as
// approved: a release under test, withdrawn, or one it never named.
std::optional<Alarm> Unapproved(const StationFigures& station, const std::map<std::string, std::string>& stages) {
    if (stages.empty()) return std::nullopt;
    const auto found = stages.find(station.last.sha256);
    const std::string stage = found == stages.end() ? std::string() : found->second;
    if (stage == "approved") return std::nullopt;
    std::string reason = "Образ ";
    reason += Short(station.last.sha256);
    reason += stage == "withdrawn" ? " отозван"
              : stage == "testing" ? " на испытании, не одобрен для линии"
                                   : " не одобрен для линии";
    return Alarm{station.station, AlarmKind::UnapprovedImage, station.last.start, reason};
}

std::optional<Alarm> LowYield(const StationFigures& station, TimePoint now, const LineSettings& settings) {
    if (station.attempts < LineSettings::kLeastAttempts) return std::nullopt;
    // In whole numbers where it can be: 29 of 100 is no yield under 29 %.
    if (station.updated * 100.0 >= settings.minYieldPercent * station.attempts) return std::nullopt;
    const double yield = *FirstPassYield(station.updated, station.attempts);
    std::string reason = "Выход с первой попытки ";
    reason += Percent(yield);
    reason += " при пороге ";
    reason += Percent(settings.minYieldPercent / 100);
    return Alarm{station.station, AlarmKind::LowYield, now, reason};
}

// An alarm that stood in the previous view keeps the moment it began.
void KeepSince(Alarm& alarm, const LineView* previous) {
    if (!previous) return;
    for (const auto& old : previous->alarms) {
        if (old.station == alarm.station && old.kind == alarm.kind) alarm.since = std::min(alarm.since, old.since);
    }
}

// Every hour from the window's first to now's, the newest kChartHours of them.
std::vector<HourView> PerHour(const std::map<TimePoint, HourFigures>& hours, TimePoint since, TimePoint now) {
    std::vector<HourView> series;
    if (now < since) return series;
    const auto last = std::chrono::floor<std::chrono::hours>(now);
    const auto first = std::max(std::chrono::floor<std::chrono::hours>(since),
                                last - std::chrono::hours(LineSettings::kChartHours - 1));
    for (auto hour = first; hour <= last; hour += std::chrono::hours(1)) {
        const auto found = hours.find(hour);
        series.push_back({hour, found == hours.end() ? HourFigures{} : found->second});
    }
    return series;
}

}  // namespace

const char* AlarmName(AlarmKind kind) {
    switch (kind) {
        case AlarmKind::FailureStreak:
            return "failure-streak";
        case AlarmKind::Silent:
            return "silent";
        case AlarmKind::MixedImage:
            return "mixed-image";
        case AlarmKind::LowYield:
            return "low-yield";
        case AlarmKind::UnapprovedImage:
            return "unapproved-image";
    }
    return "";
}

TimePoint LatestReal(TimePoint now) {
    return std::chrono::floor<std::chrono::milliseconds>(now) + LineSettings::kClockSlack;
}

std::optional<double> FirstPassYield(int updated, int attempts) {
    if (attempts <= 0) return std::nullopt;
    return static_cast<double>(updated) / attempts;
}

LineView ComputeLineView(LineFigures figures, TimePoint since, TimePoint now, const LineSettings& settings,
                         const LineView* previous) {
    LineView view;
    view.since = since;
    view.now = now;
    view.units = figures.units;
    view.lineImage = LineImage(figures.stations);
    view.perHour = PerHour(figures.hours, since, now);
    std::sort(figures.stations.begin(), figures.stations.end(),
              [](const StationFigures& a, const StationFigures& b) { return a.station < b.station; });
    for (auto& station : figures.stations) {
        StationView tile;
        tile.idle = now - station.last.start > settings.idleAfter;
        for (auto alarm : {Streak(station), Silence(station, now, settings), Mixed(station, view.lineImage),
                           LowYield(station, now, settings), Unapproved(station, figures.releaseStages)}) {
            if (!alarm || tile.idle) continue;
            KeepSince(*alarm, previous);
            tile.alarms.push_back(*alarm);
            view.alarms.push_back(*alarm);
        }
        view.updated += station.updated;
        view.attempts += station.attempts;
        tile.figures = std::move(station);
        view.stations.push_back(std::move(tile));
    }
    return view;
}

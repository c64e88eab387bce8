#pragma once
// The line page's view: every station's figures in a window of time, and the
// alarms they raise. Pure: the figures come counted from logs or from the
// database, the clock is the caller's.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record_source.h"
#include "update_outcome.h"

struct ImageUse {
    std::string sha256, title;
    int records = 0;
    TimePoint lastUsed{};
};

struct LastRecord {
    TimePoint start{};
    std::string port;
    UpdateOutcome outcome = UpdateOutcome::Pending;
    std::optional<std::string> unit;
    std::string sha256;
    std::optional<std::string> release{};  // the release its image is, where signed
};

// A device attempt as a streak sees it.
struct AttemptMark {
    TimePoint start{};
    std::string id;  // orders attempts that started together
    bool failed = false;
};

struct StationFigures {
    std::string station;
    int updated = 0;
    int attempts = 0;  // device attempts, as the report counts them
    std::optional<double> medianSeconds;
    std::vector<ImageUse> images;  // most records first
    LastRecord last;
    std::optional<TimePoint> beforeLast;  // when the record before the last started
    std::vector<AttemptMark> recent;      // the newest device attempts, newest first, at most kStreak
    int future = 0;                       // records from a clock ahead: counted, but none of them is `last`

    int Failed() const { return attempts - updated; }
};

// Units, where records carry them.
struct UnitTotals {
    int records = 0;  // records that name a unit: whether there is anything to say
    int attempted = 0, updated = 0, updatedFirst = 0;
};

// One hour of the line's successful updates, and the units among them.
struct HourFigures {
    int updated = 0;
    int units = 0;  // units named by those updates, each once
    bool operator==(const HourFigures&) const = default;
};

struct LineFigures {
    std::vector<StationFigures> stations;  // by name
    UnitTotals units;
    // By the start of each UTC hour that has an update, none from the future.
    std::map<TimePoint, HourFigures> hours;
    // The line's release rule (brivane_releases), each image's stage by its
    // SHA-256: only a database has one; empty, no image is judged by it.
    std::map<std::string, std::string> releaseStages{};
};

struct LineSettings {
    static constexpr int kStreak = 3;          // failed attempts in a row
    static constexpr int kLeastAttempts = 20;  // before a yield is judged
    static constexpr auto kBusyHour = std::chrono::hours(1);
    // Ahead of the view's now by more is a wrong clock; by less, two clocks a
    // little apart or a record written while the line was read.
    static constexpr auto kClockSlack = std::chrono::minutes(1);
    // The chart keeps the window's newest hours only: a window of a year stays a small page.
    static constexpr int kChartHours = 7 * 24;
    std::chrono::milliseconds silentAfter = std::chrono::minutes(15);
    // Longer without a record is a station not at work (a break, the shift
    // over): grey and in no alarm, where silence would keep the board red.
    std::chrono::milliseconds idleAfter = std::chrono::minutes(60);
    double minYieldPercent = 90;
};

enum class AlarmKind { FailureStreak, Silent, MixedImage, LowYield, UnapprovedImage };
const char* AlarmName(AlarmKind kind);  // "failure-streak"

struct Alarm {
    std::string station;
    AlarmKind kind = AlarmKind::FailureStreak;
    TimePoint since{};
    std::string reason;  // in Russian, as the page shows it
};

struct StationView {
    StationFigures figures;
    std::vector<Alarm> alarms;  // none while idle
    bool idle = false;
};

struct HourView {
    TimePoint hour{};
    HourFigures figures;
};

struct LineView {
    TimePoint since{}, now{};
    std::vector<StationView> stations;
    int updated = 0, attempts = 0;
    UnitTotals units;
    std::string lineImage;          // the image most of the line used, its SHA-256
    std::vector<Alarm> alarms;      // every station's, in station order
    std::vector<HourView> perHour;  // every hour of the window up to now's, oldest first, at most kChartHours
    // The figures could not be read this time: why, with the last ones kept.
    std::optional<std::string> unreadable;

    int Failed() const { return attempts - updated; }
};

// The latest start a record may have at `now` and still be a station's last
// (to the millisecond, as records are dated): any later is from the future.
TimePoint LatestReal(TimePoint now);

// Share of attempts updated, or nothing without an attempt.
std::optional<double> FirstPassYield(int updated, int attempts);

// previous: the view before this one, whose alarms keep the moment they began.
LineView ComputeLineView(LineFigures figures, TimePoint since, TimePoint now, const LineSettings& settings,
                         const LineView* previous = nullptr);

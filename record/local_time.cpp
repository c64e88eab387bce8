/*
 * Turns a moment into local calendar fields and formats them, or moves them to a midnight and back
 * into a moment. The conversions start from whole seconds, and a failed lookup of the fields gives
 * "?" in the texts and nullopt from LocalMidnight.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace {

std::optional<std::tm> LocalFields(std::time_t when) {
    std::tm fields{};
#ifdef _WIN32
    // The two calls take their arguments in opposite order, and success is zero here but a
    // non-null pointer below.
    if (::localtime_s(&fields, &when) != 0) return std::nullopt;
#else
    if (!::localtime_r(&when, &fields)) return std::nullopt;
#endif
    return fields;
}

// The local fields read as if they were UTC, less the moment: the offset,
// found without tm_gmtoff, which Windows lacks.
std::chrono::seconds OffsetOf(const std::tm& fields, std::time_t when) {
    const std::chrono::year_month_day date{std::chrono::year{fields.tm_year + 1900},
                                           std::chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
                                           std::chrono::day(static_cast<unsigned>(fields.tm_mday))};
    const auto asUtc = std::chrono::sys_days{date} + std::chrono::hours(fields.tm_hour) +
                       std::chrono::minutes(fields.tm_min) + std::chrono::seconds(fields.tm_sec);
    // Fields of 11:00 for a moment that is 08:00 UTC give 10800 s, so +03:00; west of UTC the
    // result is negative.
    return asUtc.time_since_epoch() - std::chrono::seconds(when);
}

std::time_t Seconds(LocalClockTime when) {
    // Floor, not a plain cast, which rounds toward zero: half a second before 1970 must be second
    // -1, not 0.
    return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count());
}

}  // namespace

std::string LocalTimeText(LocalClockTime when, bool seconds) {
    const std::time_t whole = Seconds(when);
    const auto fields = LocalFields(whole);
    if (!fields) return "?";
    const auto offset = OffsetOf(*fields, whole).count();
    // The sign is kept apart from the size, as -1800 s divided into hours would give 0 and lose
    // it. So -12600 s becomes 210 minutes, shown as -03:30.
    const long minutes = static_cast<long>((offset < 0 ? -offset : offset) / 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", fields->tm_year + 1900, fields->tm_mon + 1,
                  fields->tm_mday, fields->tm_hour, fields->tm_min);
    std::string result = text;
    if (seconds) {
        std::snprintf(text, sizeof text, ":%02d", fields->tm_sec);
        result += text;
    }
    std::snprintf(text, sizeof text, " %c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return result + text;
}

std::string LocalDay(LocalClockTime when) {
    const auto fields = LocalFields(Seconds(when));
    if (!fields) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields->tm_year + 1900, fields->tm_mon + 1, fields->tm_mday);
    return text;
}

std::optional<LocalClockTime> LocalMidnight(LocalClockTime now, int days) {
    auto fields = LocalFields(Seconds(now));
    if (!fields) return std::nullopt;
    // On 1 March, -1 gives day 0, which mktime reads as the last day of February. Adding 24-hour
    // steps to the moment instead would miss midnight where the clocks change.
    fields->tm_mday += days;  // mktime carries it over months and years
    fields->tm_hour = fields->tm_min = fields->tm_sec = 0;
    fields->tm_isdst = -1;  // whatever the zone keeps on that day
    const std::time_t midnight = std::mktime(&*fields);
    if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(midnight);
}

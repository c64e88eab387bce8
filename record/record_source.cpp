#include "record_source.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "local_time.h"
#include "text.h"

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Whether text has `shape` ('d' a digit, anything else itself) from `from` on.
bool Shaped(const std::string& text, std::size_t from, const std::string& shape) {
    if (text.size() < from + shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[from + i];
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return true;
}

// The time's text as ParseIsoUtc takes it, or empty when it has another
// shape: an offset other than Z would otherwise be read as UTC.
std::string IsoText(std::string text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
    if (!Shaped(text, 0, "dddd-dd-dd") || text.size() < 16 || (text[10] != 'T' && text[10] != ' ') ||
        !Shaped(text, 11, "dd:dd"))
        return {};
    if (text.size() == 16) return text + ":00";
    if (!Shaped(text, 16, ":dd")) return {};
    if (text.size() == 19) return text;
    if (text[19] != '.' || text.size() == 20) return {};
    const bool fraction = std::all_of(text.begin() + 20, text.end(), [](unsigned char c) { return std::isdigit(c); });
    return fraction ? text : std::string();
}

// A closing offset ("+03:00" or "+0300", after the minutes), taken off the
// text: how far the time's clock is ahead of UTC; zero when there is none.
std::optional<std::chrono::minutes> TakeOffset(std::string& text) {
    const std::size_t sign = text.find_first_of("+-", 16);
    if (sign == std::string::npos) return std::chrono::minutes(0);
    const std::string offset = text.substr(sign + 1);
    const bool behind = text[sign] == '-';
    text.resize(sign);
    const bool colon = offset.size() == 5 && Shaped(offset, 0, "dd:dd");
    if (!colon && !(offset.size() == 4 && Shaped(offset, 0, "dddd"))) return std::nullopt;
    const int hours = std::stoi(offset.substr(0, 2)), minutes = std::stoi(offset.substr(colon ? 3 : 2, 2));
    if (hours > 14 || minutes > 59) return std::nullopt;
    const std::chrono::minutes ahead(hours * 60 + minutes);
    return behind ? -ahead : ahead;
}

}  // namespace

bool RecordFilter::Matches(const UpdateRecord& record) const {
    if (since && record.start < *since) return false;
    if (until && record.start >= *until) return false;
    if (unit && record.unit != unit) return false;
    if (release && record.release != release) return false;
    if (stations.empty()) return true;
    return std::any_of(stations.begin(), stations.end(),
                       [&](const std::string& name) { return SameName(name, record.station); });
}

Result<TimePoint> ParseTimeBound(const std::string& text, bool endOfRange, TimePoint now) {
    const auto refused = [&] {
        return Result<TimePoint>::Failure(
            "takes a date (2026-12-16), today, yesterday or a time (2026-12-16T08:00:00Z, UTC unless an offset "
            "follows: 2026-12-16T11:00+03:00), not '" +
            Printable(text) + "'");
    };
    // The computer's own calendar: a plant's day starts at its midnight, not UTC's.
    if (text == "today" || text == "yesterday") {
        const int day = (text == "today" ? 0 : -1) + (endOfRange ? 1 : 0);
        const auto midnight = LocalMidnight(now, day);
        if (!midnight) return refused();
        return *midnight;
    }
    if (text.size() == 10 && Shaped(text, 0, "dddd-dd-dd")) {
        const auto day = ParseIsoUtc(text + "T00:00:00");
        if (!day) return refused();
        return endOfRange ? *day + std::chrono::days(1) : *day;
    }
    std::string local = text;
    const auto ahead = TakeOffset(local);
    if (!ahead) return refused();
    const std::string iso = IsoText(local);
    // "Z" and an offset both would say the zone twice.
    const bool offsetGiven = local.size() != text.size();
    if (iso.empty() || (offsetGiven && (local.back() == 'Z' || local.back() == 'z'))) return refused();
    const auto when = ParseIsoUtc(iso);
    if (!when) return refused();
    return *when - *ahead;
}

std::string UtcDay(TimePoint when) { return IsoUtc(when).substr(0, 10); }

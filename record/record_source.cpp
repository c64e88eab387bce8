#include "record_source.h"

#include <algorithm>
#include <cctype>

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

}  // namespace

bool RecordFilter::Matches(const UpdateRecord& record) const {
    if (since && record.start < *since) return false;
    if (until && record.start >= *until) return false;
    if (unit && record.unit != unit) return false;
    if (stations.empty()) return true;
    return std::any_of(stations.begin(), stations.end(),
                       [&](const std::string& name) { return SameName(name, record.station); });
}

Result<TimePoint> ParseTimeBound(const std::string& text, bool endOfRange) {
    const auto refused = [&] {
        return Result<TimePoint>::Failure("takes a date (2026-12-16) or a UTC time (2026-12-16T08:00:00Z), not '" +
                                          Printable(text) + "'");
    };
    if (text.size() == 10 && Shaped(text, 0, "dddd-dd-dd")) {
        const auto day = ParseIsoUtc(text + "T00:00:00");
        if (!day) return refused();
        return endOfRange ? *day + std::chrono::days(1) : *day;
    }
    const std::string iso = IsoText(text);
    if (iso.empty()) return refused();
    const auto when = ParseIsoUtc(iso);
    if (!when) return refused();
    return *when;
}

std::string UtcDay(TimePoint when) { return IsoUtc(when).substr(0, 10); }

/*
 * Counts update records by group, day and station, in total, and by unit. Summary::Add is the way
 * in: a record must pass the filter and bring a new id before it reaches any count, and then it
 * reaches all of them, so the figures agree. Tally and UnitFigures can also be built from finished
 * counts through Counted, without the single records behind them.
 */
#include "summary.h"

#include <algorithm>
#include <tuple>

#include "attempt_rule.h"
#include "sha256.h"

namespace {

// Gives -1 for anything but a hex digit, which UuidDigits uses as its test.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 32 hex digits of a UUID ("1b4e28ba-2fa1-4d2b-a3c4-5c0e1f2a3b4c"), or empty.
std::string UuidDigits(const std::string& id) {
    if (id.size() != 36) return {};
    std::string digits;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : HexValue(id[i]) < 0) return {};
        if (!dash) digits += id[i];
    }
    return digits;
}

}  // namespace

IdKey KeyOf(const std::string& id) {
    std::string digits = UuidDigits(id);
    // Any other id is hashed and cut to 32 digits, so both kinds fill the same 128 bits. A UUID
    // gives the same key in upper and lower case.
    if (digits.empty()) digits = Sha256Hex({reinterpret_cast<const std::uint8_t*>(id.data()), id.size()}).substr(0, 32);
    IdKey key{};
    // Sixteen digits of 4 bits fill one half of the key, the first digit ending up on top.
    for (std::size_t i = 0; i < 32; ++i)
        key[i / 16] = (key[i / 16] << 4) | static_cast<std::uint64_t>(HexValue(digits[i]));
    return key;
}

void Tally::Add(const UpdateRecord& record) {
    ++m_records;
    ++m_outcomes[record.outcome];
    // Past this point only attempts count, so a no-answer shows among the outcomes but does not
    // lower the yield.
    if (!IsDeviceAttempt(record.outcome, record.blocksAccepted)) return;
    ++m_attempts;
    if (record.outcome == UpdateOutcome::Success) m_successSeconds.push_back(record.durationSeconds);
}

Tally Tally::Counted(const std::map<UpdateOutcome, int>& outcomes, int attempts, std::optional<double> medianSeconds) {
    Tally tally;
    for (const auto& [outcome, count] : outcomes) {
        if (count == 0) continue;
        tally.m_outcomes[outcome] = count;
        tally.m_records += count;
    }
    // Passed in because the outcomes cannot tell: an interrupted update is an attempt only if
    // blocks were accepted.
    tally.m_attempts = attempts;
    tally.m_countedMedian = medianSeconds;
    return tally;
}

int Tally::Count(UpdateOutcome outcome) const {
    const auto found = m_outcomes.find(outcome);
    return found == m_outcomes.end() ? 0 : found->second;
}

std::optional<double> Tally::FirstPassYield() const {
    if (m_attempts == 0) return std::nullopt;
    return static_cast<double>(Updated()) / m_attempts;
}

std::optional<double> Tally::MedianSeconds() const {
    // A tally from Counted has no single durations, so the median it was given stands.
    if (m_successSeconds.empty()) return m_countedMedian;
    // A copy, because MedianOf reorders what it is given.
    std::vector<double> seconds = m_successSeconds;
    return MedianOf(seconds);
}

std::optional<double> MedianOf(std::span<double> seconds) {
    if (seconds.empty()) return std::nullopt;
    const std::size_t middle = seconds.size() / 2;
    // Nothing before middle is now greater than it, so for an even number the largest of that part
    // is the lower middle value: 40, 10, 30, 20 give 30 and 20, hence 25.
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(middle), seconds.end());
    const double upper = seconds[middle];
    if (seconds.size() % 2 == 1) return upper;
    const double lower = *std::max_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(middle));
    // Halfway as SQL's percentile_cont goes there, as this report always has.
    return lower + (upper - lower) * 0.5;
}

void UnitFigures::Add(const UpdateRecord& record) {
    const bool attempt = IsDeviceAttempt(record.outcome, record.blocksAccepted);
    if (!record.unit) {
        if (attempt) ++m_unnamedAttempts;
        return;
    }
    ++m_records;
    if (!attempt) return;
    const bool success = record.outcome == UpdateOutcome::Success;
    const auto [found, added] = m_units.try_emplace(*record.unit, Unit{record.start, record.id, success, !success});
    Unit& unit = found->second;
    if (added) {
        ++m_attempted;
    } else {
        // The unit's figures again, from what it is now.
        m_updated -= unit.lastSucceeded ? 1 : 0;
        // The unit's old share is taken out here and its new one added at the end. A failure
        // followed by a success thus gives 1 updated, 0 at the first attempt.
        m_updatedFirst -= unit.anyFailed ? 0 : 1;
        unit.anyFailed = unit.anyFailed || !success;
        // Records may arrive out of order: an older one can still set anyFailed but not the last
        // outcome. The id settles equal starts, whatever the order of reading.
        if (std::tie(record.start, record.id) >= std::tie(unit.lastStart, unit.lastId)) {
            unit.lastStart = record.start;
            unit.lastId = record.id;
            unit.lastSucceeded = success;
        }
    }
    m_updated += unit.lastSucceeded ? 1 : 0;
    m_updatedFirst += unit.anyFailed ? 0 : 1;
}

UnitFigures UnitFigures::Counted(int records, int attempted, int updated, int updatedFirst, int unnamedAttempts) {
    UnitFigures units;
    // m_units stays empty: these are totals only.
    units.m_records = records;
    units.m_attempted = attempted;
    units.m_updated = updated;
    units.m_updatedFirst = updatedFirst;
    units.m_unnamedAttempts = unnamedAttempts;
    return units;
}

bool Summary::Add(const UpdateRecord& record) {
    // Comes before the id is stored, so records outside the filter do not count as duplicates.
    if (!m_filter.Matches(record)) return false;
    const IdKey id = KeyOf(record.id);
    if (!m_ids.insert(id).second) {
        ++m_duplicates;
        return false;
    }
    // The day of the start, so an update that runs past midnight stays whole.
    const std::string day = UtcDay(record.start);
    m_groups[{day, record.station, record.port, record.imageTitle, record.release.value_or(""),
              record.signer.value_or("")}]
        .Add(record);
    m_days[day].Add(record);
    m_stations[record.station].Add(record);
    m_total.Add(record);
    m_units.Add(record);
    return true;
}

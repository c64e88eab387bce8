#include "summary.h"

#include <algorithm>

bool DeviceAttempt(const UpdateRecord& record) {
    switch (record.outcome) {
        case UpdateOutcome::Success:
        case UpdateOutcome::DeviceErrors:
        case UpdateOutcome::TimedOut:
            return true;
        case UpdateOutcome::Interrupted:
            // Error lines prove nothing: noise on the line while waiting makes them too.
            return record.blocksAccepted > 0;
        default:
            return false;
    }
}

void Tally::Add(const UpdateRecord& record) {
    ++m_records;
    ++m_outcomes[record.outcome];
    if (!DeviceAttempt(record)) return;
    ++m_attempts;
    if (record.outcome == UpdateOutcome::Success) m_successSeconds.push_back(record.durationSeconds);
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
    if (m_successSeconds.empty()) return std::nullopt;
    std::vector<double> seconds = m_successSeconds;
    const std::size_t middle = seconds.size() / 2;
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(middle), seconds.end());
    const double upper = seconds[middle];
    if (seconds.size() % 2 == 1) return upper;
    const double lower = *std::max_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

void Summary::Add(const UpdateRecord& record) {
    if (!m_filter.Matches(record)) return;
    if (!m_ids.insert(record.id).second) {
        ++m_duplicates;
        return;
    }
    const std::string day = UtcDay(record.start);
    m_groups[{day, record.station, record.port, record.imageTitle}].Add(record);
    m_days[day].Add(record);
    m_stations[record.station].Add(record);
    m_total.Add(record);
}

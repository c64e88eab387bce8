#include "line_logs.h"

#include <algorithm>

void LineLogs::Keep(TimePoint from) {
    if (m_keptFrom && from < *m_keptFrom) {
        // A clock set back: records let go are in the window again.
        m_follower.Reset();
        m_kept.clear();
        m_counter.reset();
    } else if (m_keptFrom && from > *m_keptFrom) {
        for (auto& [path, records] : m_kept)
            std::erase_if(records, [from](const UpdateRecord& record) { return record.start < from; });
    }
    m_keptFrom = from;
}

bool LineLogs::SameFuture(std::optional<TimePoint> now) const {
    if (now == m_countedNow) return true;
    if (!now || !m_countedNow) return false;
    // Values, not minmax's references to the temporaries it was given.
    const TimePoint counted = LatestReal(*m_countedNow), latest = LatestReal(*now);
    const TimePoint low = std::min(counted, latest), high = std::max(counted, latest);
    for (const auto& [path, records] : m_kept) {
        for (const auto& record : records) {
            if (record.start > low && record.start <= high) return false;
        }
    }
    return true;
}

void LineLogs::Recount(TimePoint since, std::optional<TimePoint> now) {
    RecordFilter filter;
    filter.since = since;
    m_counter = std::make_unique<LineCounter>(filter, now);
    // In the order a reading of every log from its start meets them: the first of an id counts.
    for (const auto& path : m_follower.Paths()) {
        const auto kept = m_kept.find(path);
        if (kept == m_kept.end()) continue;
        for (const auto& record : kept->second) m_counter->Add(record);
    }
    m_countedSince = since;
    m_countedNow = now;
}

Result<LineFigures> LineLogs::Read(TimePoint since, std::optional<TimePoint> now) {
    // Records before the hour ahead of the window count for no figure.
    const TimePoint from = since - LineSettings::kBusyHour;
    Keep(from);
    // Before the logs are read: the records kept are those counted.
    bool recount = !m_counter || m_countedSince != since || !SameFuture(now);
    if (!recount && now != m_countedNow) {
        m_counter->MoveNow(*now);
        m_countedNow = now;
    }
    std::vector<UpdateRecord> gained;  // to be added to the counter, while nothing is counted anew
    const LogFollower::Events events{[&](const std::string& path) {
                                         m_kept.erase(path);
                                         recount = true;
                                         gained.clear();
                                     },
                                     [&](const std::string& path, const UpdateRecord& record) {
                                         if (record.start < from) return;
                                         m_kept[path].push_back(record);
                                         if (!recount) gained.push_back(record);
                                     }};
    if (const Status read = m_follower.Read(events); !read) {
        m_counter.reset();  // what was kept of this reading is counted at the next
        return Result<LineFigures>::Failure(read.Reason());
    }
    for (const auto& record : gained) {
        if (recount) break;
        // An id met before may come earlier in the logs' order than the record that counted for it.
        if (!m_counter->Add(record)) recount = true;
    }
    if (recount) Recount(since, now);
    return m_counter->Figures();
}

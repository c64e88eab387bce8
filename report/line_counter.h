#pragma once
// The line's figures counted from records one at a time (logs, or a
// database read record by record), each record once by its id. Records from
// the hour before the filter's start count for no figure: they only tell
// whether a station had been at work when its first record in the window came.

#include <map>
#include <string>

#include "line_view.h"
#include "summary.h"

class LineCounter {
public:
    explicit LineCounter(RecordFilter filter) : m_since(filter.since), m_summary(std::move(filter)) {}

    // Where a reader for this filter starts: an hour before its start.
    static RecordFilter ReadFilter(RecordFilter filter);

    // False when it counts for no figure: a record of its id was counted already, or the filter refuses it.
    bool Add(const UpdateRecord& record);
    LineFigures Figures() const;

private:
    struct Extras {
        std::map<std::string, ImageUse> images;  // by SHA-256
        std::optional<LastRecord> last;
        std::string lastId;
        std::optional<TimePoint> beforeLast;
        std::map<std::string, std::string> titleIds;  // by SHA-256: the latest record, whose title is kept
        std::vector<AttemptMark> recent;
    };

    std::optional<TimePoint> m_since;
    Summary m_summary;
    std::map<std::string, Extras> m_stations;
    std::map<std::string, TimePoint> m_earlier;  // by station: its latest start before the window
};

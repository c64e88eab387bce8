#pragma once
// The line's figures counted from records one at a time (logs, or a
// database read record by record), each record once by its id. Records from
// the hour before the filter's start count for no figure: they only tell
// whether a station had been at work when its first record in the window came.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "line_view.h"
#include "summary.h"

class LineCounter {
public:
    // now: the view's; a record from after it (a clock ahead) is no station's
    // last. Without it, every record is taken as it is dated.
    explicit LineCounter(RecordFilter filter, std::optional<TimePoint> now = std::nullopt);
    // A later (or earlier) now, for a counter none of whose records lies
    // between the two nows' latest real starts: each stays where it was.
    void MoveNow(TimePoint now) { m_latestReal = LatestReal(now); }

    // Where a reader for this filter starts: an hour before its start.
    static RecordFilter ReadFilter(RecordFilter filter);

    // False when it counts for no figure: a record of its id was counted already, or the filter refuses it.
    bool Add(const UpdateRecord& record);
    LineFigures Figures() const;

private:
    // A station's last record and when the one before it started.
    struct LastTwo {
        std::optional<LastRecord> last;
        std::string lastId;
        std::optional<TimePoint> beforeLast;
        void Add(const UpdateRecord& record);
    };
    struct Extras {
        std::map<std::string, ImageUse> images;  // by SHA-256
        LastTwo all, real;                       // real: none from the future
        int future = 0;
        std::map<std::string, std::string> titleIds;  // by SHA-256: the latest record, whose title is kept
        std::vector<AttemptMark> recent;
    };

    std::optional<TimePoint> m_since, m_latestReal;
    Summary m_summary;
    std::map<std::string, Extras> m_stations;
    std::map<std::string, TimePoint> m_earlier;  // by station: its latest start before the window
    struct Hour {
        int updated = 0;
        std::set<std::string> units;
    };
    std::map<TimePoint, Hour> m_hours;  // by the start of its UTC hour
};

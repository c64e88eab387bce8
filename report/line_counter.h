#pragma once
// The line's figures counted from records one at a time (logs, or a
// database read record by record), each record once by its id.

#include <map>
#include <string>

#include "line_view.h"
#include "summary.h"

class LineCounter {
public:
    explicit LineCounter(RecordFilter filter) : m_summary(std::move(filter)) {}

    void Add(const UpdateRecord& record);
    LineFigures Figures() const;

private:
    struct Extras {
        std::map<std::string, ImageUse> images;  // by SHA-256
        std::optional<LastRecord> last;
        std::string lastId;
        std::optional<TimePoint> beforeLast;
        std::vector<AttemptMark> recent;
    };

    Summary m_summary;
    std::map<std::string, Extras> m_stations;
};

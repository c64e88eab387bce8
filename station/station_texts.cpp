#include "station_texts.h"

#include "notice_text.h"

// Both texts read whole in pane 0's 200 pixels and the list's visible width
// in the windows' 8-point faces, counts up to 9999 and images up to kMaxBlocks.
std::u16string StationCounts(int updated, int failed) {
    return FormatText(u"Обновлено: %d", updated) + FormatText(u", сбоев: %d", failed);
}

std::u16string FailureLine(int accepted, int blockCount) {
    return FormatText(u"Не выполнено: принято %d", accepted) + FormatText(u" из %d", blockCount);
}

#pragma once
// What a station's outcomes are called in Russian, once for the windows and
// the station page of brivane-flash: the window's pane 0 and list, and the
// page's tiles, say the same words.

#include <string>
#include <string_view>

// Once an update has ended: the window's pane 0, a station's list and the page.
constexpr std::u16string_view kOutcomeSuccess = u"Обновление завершено успешно";
constexpr std::u16string_view kOutcomeFailure = u"Обновление не выполнено";
// Station mode: a ready byte that only silence followed, not counted.
constexpr std::u16string_view kLineNoise = u"Помехи на линии: не прибор";

// Station mode: the devices counted so far.
std::u16string StationCounts(int updated, int failed);

// The last line of a failed update: how far it got.
std::u16string FailureLine(int accepted, int blockCount);

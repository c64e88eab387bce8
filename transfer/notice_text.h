#pragma once
// Each notice of an update in the words the technicians know: the same line
// in the window's error list and in a terminal's report.

#include <string>
#include <string_view>

#include "update_events.h"

std::u16string NoticeText(const ReplyNotice& notice);

// printf-style "%d" (decimal) and "%x" (lowercase hex, no leading zeros);
// any other character is copied.
std::u16string FormatText(std::u16string_view format, int value);

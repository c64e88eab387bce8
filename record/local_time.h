#pragma once
// The computer's own calendar and clock (TZ, or the system's zone), for what a
// person reads and types; what programs read stays UTC.

#include <chrono>
#include <optional>
#include <string>

using LocalClockTime = std::chrono::system_clock::time_point;

// The moment as the local clock shows it, with its offset named:
// "2026-12-16 11:00:00 +03:00" (no seconds: "2026-12-16 11:00 +03:00").
std::string LocalTimeText(LocalClockTime when, bool seconds = true);
// The local calendar's day of a moment: "2026-12-16".
std::string LocalDay(LocalClockTime when);
// Local midnight `days` days after the local day of `now` (0: its own day,
// -1: the day before); none when the system cannot say.
std::optional<LocalClockTime> LocalMidnight(LocalClockTime now, int days);

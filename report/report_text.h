#pragma once
// The report as text: a table for a terminal, or CSV for a spreadsheet.

#include <optional>
#include <string>
#include <vector>

#include "summary.h"

// The table: a line saying what it covers, one row a group, then the total.
std::string ReportTable(const Summary& summary);

// One row a group after a header row (RFC 4180), every text escaped as
// Printable does and guarded against being run as a formula.
std::string ReportCsv(const Summary& summary);

// One CSV field: quoted when it holds a comma, a quote or a line end; a text
// that starts with = + - or @ gets a ' in front, so a spreadsheet shows it
// rather than running it.
std::string CsvCell(const std::string& text);
// What a report names after an image's title where the image is signed: its
// release and the key that signed it, " (V1.08, 3f2a9c0d11e4b7a2)"; else nothing.
std::string ReleaseText(const GroupKey& key);
std::string ReleaseText(const UpdateRecord& record);

// Shared with the page: the first-pass yield as "95.3%" (cut, not rounded: a
// single failure never shows as 100.0%), the median as "26.4 s", or "-" for
// nothing to say.
std::string YieldText(const Tally& tally);
// Any share so: part of whole as "95.3%", or "-" for a whole of none.
std::string ShareText(int part, int whole);
std::string SecondsText(std::optional<double> seconds);
// The days the records span: "2026-12-16 to 2026-12-17", one day alone, or empty.
std::string DaySpan(const Summary& summary);
// Records that were not a success, by outcome: "device-errors 1, no-answer 3", or "none".
std::string NotUpdatedText(const Tally& tally);
// What stands for a station a record does not name (one written before stations were recorded).
constexpr char kNoStation[] = "(none)";

// A table for a terminal: columns padded to their widest cell (a character a
// column), those marked right to the right; a line a row, without its end.
using TextRow = std::vector<std::string>;
std::vector<std::string> TableLines(const std::vector<TextRow>& rows, const std::vector<bool>& right);

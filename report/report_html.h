#pragma once
// The report as one HTML page a supervisor opens in a browser: bars per day
// and per station as inline SVG, the table of groups, and what the figures
// mean. Self-contained: no script, and nothing from outside (no font, style,
// picture or link), which its Content-Security-Policy forbids as well.

#include <string>

#include "summary.h"

struct PageFacts {
    std::string program;      // "brivane-report 1.0 (commit 1a2b3c4)"
    std::string generatedAt;  // "2026-12-17 13:00 +03:00", local
    std::string source;       // "3 logs: a.jsonl, b.jsonl, c.jsonl", or "the database"
    std::string filter;       // "since 2026-12-01, station BENCH-1", or empty
};

std::string ReportHtml(const Summary& summary, const PageFacts& facts);

// A page's head and its first lines: the title as its heading, where the
// records came from, and who made it when.
std::string PageStart(const std::string& title, const PageFacts& facts);

// Text from outside as it may stand in the page: control characters and bytes
// that are not UTF-8 as \xNN, then & < > " ' as references.
std::string HtmlEscape(const std::string& text);

#include "report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report_text.h"
#include "text.h"

namespace {

const char kStyle[] =
    R"(body{font-family:system-ui,"Segoe UI","Liberation Sans",Arial,sans-serif;margin:24px 32px;color:#1d2330;background:#fff}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:16px;margin:28px 0 8px}
.facts{color:#596170;font-size:13px;margin:0}
.tiles{display:flex;flex-wrap:wrap;gap:12px;margin:20px 0 4px}
.tile{border:1px solid #d5dae2;border-radius:6px;padding:10px 16px;min-width:150px}
.tile span{display:block;color:#596170;font-size:12px}
.tile b{font-size:24px}
table{border-collapse:collapse;font-size:13px}
th,td{padding:4px 10px;border-bottom:1px solid #e2e5ea;text-align:left;white-space:nowrap}
th{background:#f3f5f8}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
tfoot td{font-weight:bold;border-top:2px solid #c9ced6}
svg{display:block;max-width:100%;height:auto}
svg text{font-size:11px;fill:#3b4250}
.ok{fill:#2e8b57}.bad{fill:#c0392b}.grid{stroke:#e2e5ea}
.legend{font-size:12px;font-weight:normal;color:#596170;margin-left:12px}
.key{display:inline-block;width:10px;height:10px;margin:0 4px 0 8px}
.key.ok{background:#2e8b57}.key.bad{background:#c0392b}
.notes{color:#596170;font-size:12px;max-width:900px}
)";

constexpr double kChartWidth = 960;

std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string StationName(const std::string& station) { return station.empty() ? kNoStation : station; }

// The top of a chart's scale: 1, 2 or 5 times a power of ten, at least `most`.
int ScaleTop(int most) {
    for (int power = 1;; power *= 10) {
        for (const int step : {1, 2, 5}) {
            if (step * power >= most) return step * power;
        }
    }
}

std::string Title(const std::string& name, const Tally& tally) {
    return "<title>" + HtmlEscape(name) + ": " + std::to_string(tally.Updated()) + " updated, " +
           std::to_string(tally.Failed()) + " failed</title>";
}

// One stacked bar: updated from the base up, failed above it.
std::string Bar(double x, double base, double width, double perUnit, const Tally& tally, bool upright) {
    const double ok = tally.Updated() * perUnit, bad = tally.Failed() * perUnit;
    const auto rect = [&](const char* kind, double from, double length) {
        if (length <= 0) return std::string();
        return upright
                   ? "<rect class=\"" + std::string(kind) + "\" x=\"" + Num(x) + "\" y=\"" + Num(base - from - length) +
                         "\" width=\"" + Num(width) + "\" height=\"" + Num(length) + "\"/>"
                   : "<rect class=\"" + std::string(kind) + "\" x=\"" + Num(base + from) + "\" y=\"" + Num(x) +
                         "\" width=\"" + Num(length) + "\" height=\"" + Num(width) + "\"/>";
    };
    return rect("ok", 0, ok) + rect("bad", ok, bad);
}

std::string DayChart(const std::map<std::string, Tally>& days) {
    constexpr double left = 44, top = 10, plot = 200, height = top + plot + 30;
    int most = 1;
    for (const auto& [day, tally] : days) most = std::max(most, tally.Attempts());
    const int scaleTop = ScaleTop(most);
    const double slot = (kChartWidth - left - 8) / static_cast<double>(days.size());
    const double width = std::max(1.0, std::min(slot * 0.7, 48.0)), perUnit = plot / scaleTop;
    const auto every = static_cast<std::size_t>(std::ceil(80 / slot));
    std::string svg = "<svg viewBox=\"0 0 " + Num(kChartWidth) + " " + Num(height) + "\" width=\"" + Num(kChartWidth) +
                      "\" role=\"img\" aria-label=\"Updated and failed devices per day\">";
    for (const int mark : {0, scaleTop / 2, scaleTop}) {
        if (mark == 0 && scaleTop == 1) continue;
        const std::string y = Num(top + plot - mark * perUnit);
        svg += "<line class=\"grid\" x1=\"" + Num(left) + "\" x2=\"" + Num(kChartWidth) + "\" y1=\"" + y + "\" y2=\"" +
               y + "\"/><text x=\"" + Num(left - 6) + "\" y=\"" + y + "\" dy=\"4\" text-anchor=\"end\">" +
               std::to_string(mark) + "</text>";
    }
    std::size_t index = 0;
    for (const auto& [day, tally] : days) {
        const double x = left + index * slot + (slot - width) / 2;
        svg += "<g>" + Title(day, tally) + Bar(x, top + plot, width, perUnit, tally, true) + "</g>";
        // The count over its bar where there is room for it.
        if (slot >= 28 && tally.Attempts() > 0)
            svg += "<text x=\"" + Num(x + width / 2) + "\" y=\"" + Num(top + plot - tally.Attempts() * perUnit - 4) +
                   "\" text-anchor=\"middle\">" + std::to_string(tally.Attempts()) + "</text>";
        if (index % every == 0)
            svg += "<text x=\"" + Num(x + width / 2) + "\" y=\"" + Num(top + plot + 18) + "\" text-anchor=\"middle\">" +
                   HtmlEscape(day) + "</text>";
        ++index;
    }
    return svg + "</svg>\n";
}

// A station's name as its bar's label: a long one cut in the middle, where
// names of one line differ least (BENCH-HALL-2-01, BENCH-HALL-2-02); whole in
// the bar's title.
std::string Label(const std::string& name) {
    constexpr std::size_t kHead = 12, kTail = 15;
    const std::u16string wide = FromUtf8(name);
    if (wide.size() <= kHead + 1 + kTail) return name;
    return ToUtf8(wide.substr(0, kHead)) + "\u2026" + ToUtf8(wide.substr(wide.size() - kTail));
}

std::string StationChart(const std::map<std::string, Tally>& stations) {
    constexpr double left = 200, row = 26, bar = 16, room = kChartWidth - left - 170;
    int most = 1;
    for (const auto& [station, tally] : stations) most = std::max(most, tally.Attempts());
    const double perUnit = room / most, height = row * static_cast<double>(stations.size()) + 6;
    std::string svg = "<svg viewBox=\"0 0 " + Num(kChartWidth) + " " + Num(height) + "\" width=\"" + Num(kChartWidth) +
                      "\" role=\"img\" aria-label=\"Updated and failed devices per station\">";
    double y = 4;
    for (const auto& [station, tally] : stations) {
        const std::string name = StationName(station);
        const double length = tally.Attempts() * perUnit;
        svg += "<g>" + Title(name, tally) + "<text x=\"" + Num(left - 8) + "\" y=\"" + Num(y + 12) +
               "\" text-anchor=\"end\">" + HtmlEscape(Label(name)) + "</text>" +
               Bar(y, left, bar, perUnit, tally, false) + "<text x=\"" + Num(left + length + 6) + "\" y=\"" +
               Num(y + 12) + "\">" + std::to_string(tally.Updated()) + " updated, " + std::to_string(tally.Failed()) +
               " failed</text></g>";
        y += row;
    }
    return svg + "</svg>\n";
}

using Tile = std::pair<const char*, std::string>;

std::string TileRow(const std::vector<Tile>& tiles) {
    std::string html = "<div class=\"tiles\">";
    for (const auto& [name, value] : tiles)
        html += "<div class=\"tile\"><span>" + std::string(name) + "</span><b>" + HtmlEscape(value) + "</b></div>";
    return html + "</div>\n";
}

std::string Tiles(const Tally& total) {
    return TileRow({
        {"Updated", std::to_string(total.Updated())},
        {"Failed", std::to_string(total.Failed())},
        {"First-pass yield", YieldText(total)},
        {"Median update time", SecondsText(total.MedianSeconds())},
        {"Records", std::to_string(total.Records())},
    });
}

// The units' own row of tiles, where records name their units.
std::string UnitTiles(const UnitFigures& units) {
    if (units.Records() == 0) return "";
    return TileRow({
        {"Units attempted", std::to_string(units.Attempted())},
        {"Units updated", std::to_string(units.Updated())},
        {"Units' first-pass yield", ShareText(units.UpdatedFirst(), units.Attempted())},
        {"Units' final yield", ShareText(units.Updated(), units.Attempted())},
    });
}

std::string Cells(const Tally& tally) {
    return "<td class=\"n\">" + std::to_string(tally.Updated()) + "</td><td class=\"n\">" +
           std::to_string(tally.Failed()) + "</td><td class=\"n\">" + YieldText(tally) + "</td><td class=\"n\">" +
           SecondsText(tally.MedianSeconds()) + "</td><td>" + NotUpdatedText(tally) + "</td>";
}

std::string GroupTable(const Summary& summary) {
    std::string html =
        "<table>\n<thead><tr><th>Day (UTC)</th><th>Station</th><th>Port</th><th>Image</th><th class=\"n\">Updated</th>"
        "<th class=\"n\">Failed</th><th class=\"n\">First-pass yield</th><th class=\"n\">Median time</th>"
        "<th>Not updated, by outcome</th></tr></thead>\n<tbody>\n";
    for (const auto& [key, tally] : summary.Groups()) {
        html += "<tr><td>" + HtmlEscape(key.day) + "</td><td>" + HtmlEscape(StationName(key.station)) + "</td><td>" +
                HtmlEscape(key.port) + "</td><td>" + HtmlEscape(key.image + ReleaseText(key)) + "</td>" + Cells(tally) +
                "</tr>\n";
    }
    return html + "</tbody>\n<tfoot><tr><td colspan=\"4\">Total</td>" + Cells(summary.Total()) +
           "</tr></tfoot>\n</table>\n";
}

const char kNotes[] = R"(<p class="notes"><b>Failed</b> counts device attempts that did not succeed.
A <b>device attempt</b> is an update in which a device answered: a success, device errors, a time-out, or an
interruption after the device had taken a block. No answer, a port that failed or went away, and an interruption
before the first block are no attempt; they are listed under "not updated" only.
<b>First-pass yield</b> is the share of device attempts that succeeded: records name no device, so a device
updated at its second attempt counts one failure and one success.
<b>Median time</b> is that of the successful updates, from the device's first answer to the end.
Days are UTC days, by the start of each update.</p>
)";

const char kUnitNotes[] = R"(<p class="notes">Records that name their <b>unit</b> (the serial the operator scanned)
are counted by unit as well. A unit is <b>attempted</b> when it had a device attempt, and <b>updated</b> when its
last attempt (the latest by start) succeeded: one updated and then interrupted part way holds a torn image. The
<b>units' first-pass yield</b> is the share of units attempted whose first attempt succeeded and no later one failed;
the <b>final yield</b> is the share of units attempted that are updated. A record that is no attempt changes neither.
Records that name no unit count in the other figures only.</p>
)";

}  // namespace

std::string HtmlEscape(const std::string& text) {
    std::string html;
    for (const char c : Printable(text)) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html += c;
        }
    }
    return html;
}

std::string PageStart(const std::string& title, const PageFacts& facts) {
    const std::string heading = HtmlEscape(title);
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           heading + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n" + "<h1>" + heading +
           "</h1>\n<p class=\"facts\">From " + HtmlEscape(facts.source) +
           (facts.filter.empty() ? "" : "; " + HtmlEscape(facts.filter)) + ".</p>\n" + "<p class=\"facts\">Made " +
           HtmlEscape(facts.generatedAt) + " by " + HtmlEscape(facts.program) + ".</p>\n";
}

std::string ReportHtml(const Summary& summary, const PageFacts& facts) {
    const std::string span = DaySpan(summary);
    std::string html = PageStart("Brivane updates" + (span.empty() ? "" : ", " + span), facts);
    if (summary.Groups().empty()) return html + "<p>No records.</p>\n</body>\n</html>\n";
    html += Tiles(summary.Total()) + UnitTiles(summary.Units());
    const std::string key =
        "<span class=\"legend\"><span class=\"key ok\"></span>updated<span class=\"key bad\"></span>failed</span>";
    html += "<h2>Per day" + key + "</h2>\n" + DayChart(summary.Days());
    html += "<h2>Per station" + key + "</h2>\n" + StationChart(summary.Stations());
    html += "<h2>Per station, port, image and day</h2>\n" + GroupTable(summary);
    return html + kNotes + (summary.Units().Records() > 0 ? kUnitNotes : "") + "</body>\n</html>\n";
}

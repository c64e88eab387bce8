#include "report_text.h"

#include <cstdio>
#include <vector>

#include "text.h"

namespace {

// Columns of a terminal a text takes: one a character.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Updated / attempts in units of 1/scale, cut rather than rounded: in whole
// numbers, so that 29 of 100 is not 28.9 by a binary fraction.
long long CutShare(const Tally& tally, long long scale) {
    return static_cast<long long>(tally.Updated()) * scale / tally.Attempts();
}

// Units of 10^-decimals as a decimal: Fixed(953, 1) is "95.3".
std::string Fixed(long long units, int decimals) {
    std::string digits = std::to_string(units);
    const auto size = static_cast<std::size_t>(decimals) + 1;
    if (digits.size() < size) digits = std::string(size - digits.size(), '0') + digits;
    const std::size_t point = digits.size() - static_cast<std::size_t>(decimals);
    return digits.substr(0, point) + "." + digits.substr(point);
}

using Row = std::vector<std::string>;

// Columns padded to their widest cell; the numbers' columns to the right.
std::string Table(const std::vector<Row>& rows, const std::vector<bool>& right) {
    std::vector<std::size_t> widths(right.size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - Width(row[i]), ' ');
            if (i > 0) line += "  ";
            line += right[i] ? pad + row[i] : (i + 1 < row.size() ? row[i] + pad : row[i]);
        }
        text += line + "\n";
    }
    return text;
}

std::string StationText(const std::string& station) { return station.empty() ? kNoStation : Printable(station); }

Row Figures(const Tally& tally) {
    return {std::to_string(tally.Updated()), std::to_string(tally.Failed()), YieldText(tally),
            SecondsText(tally.MedianSeconds()), NotUpdatedText(tally)};
}

}  // namespace

std::string YieldText(const Tally& tally) {
    if (tally.Attempts() == 0) return "-";
    return Fixed(CutShare(tally, 1000), 1) + "%";
}

std::string SecondsText(std::optional<double> seconds) { return seconds ? Number("%.1f s", *seconds) : "-"; }

std::string DaySpan(const Summary& summary) {
    const auto& days = summary.Days();
    if (days.empty()) return "";
    const std::string& first = days.begin()->first;
    const std::string& last = days.rbegin()->first;
    return first == last ? first : first + " to " + last;
}

std::string NotUpdatedText(const Tally& tally) {
    std::string text;
    for (const UpdateOutcome outcome : kReportedOutcomes) {
        const int count = tally.Count(outcome);
        if (outcome == UpdateOutcome::Success || count == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(OutcomeName(outcome)) + " " + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}

std::string ReportTable(const Summary& summary) {
    if (summary.Groups().empty()) return "no records\n";
    const int records = summary.Total().Records();
    std::string text =
        std::to_string(records) + (records == 1 ? " record, " : " records, ") + DaySpan(summary) + " (days in UTC)\n";
    std::vector<Row> rows = {
        {"day", "station", "port", "image", "updated", "failed", "first-pass", "median", "not updated"}};
    for (const auto& [key, tally] : summary.Groups()) {
        Row row = {key.day, StationText(key.station), Printable(key.port), Printable(key.image)};
        for (auto& figure : Figures(tally)) row.push_back(std::move(figure));
        rows.push_back(std::move(row));
    }
    Row total = {"total", "", "", ""};
    for (auto& figure : Figures(summary.Total())) total.push_back(std::move(figure));
    rows.push_back(std::move(total));
    return text + Table(rows, {false, false, false, false, true, true, true, true, false});
}

std::string CsvCell(const std::string& text) {
    std::string cell = text;
    if (!cell.empty() &&
        (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' || cell[0] == '\r'))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string ReportCsv(const Summary& summary) {
    std::string text = "day,station,port,image,updated,failed,first_pass_yield,median_s";
    for (const UpdateOutcome outcome : kReportedOutcomes) {
        if (outcome != UpdateOutcome::Success) text += std::string(",") + OutcomeName(outcome);
    }
    text += "\n";
    for (const auto& [key, tally] : summary.Groups()) {
        text += key.day + "," + CsvCell(Printable(key.station)) + "," + CsvCell(Printable(key.port)) + "," +
                CsvCell(Printable(key.image)) + "," + std::to_string(tally.Updated()) + "," +
                std::to_string(tally.Failed()) + ",";
        if (tally.Attempts() > 0) {
            text += Fixed(CutShare(tally, 10000), 4);
        }
        text += ",";
        if (const auto median = tally.MedianSeconds()) text += Number("%.3f", *median);
        for (const UpdateOutcome outcome : kReportedOutcomes) {
            if (outcome == UpdateOutcome::Success) continue;
            text += ',';
            text += std::to_string(tally.Count(outcome));
        }
        text += "\n";
    }
    return text;
}

/*
 * Writes a Summary as a padded table for a terminal or as CSV. ReportTable gathers rows of
 * finished texts and leaves the layout to TableLines, which measures every row before it pads the
 * first. ReportCsv writes its lines straight out, so its header, group rows and total row must
 * agree on the number and order of columns by themselves. Both get their shares from CutShare and
 * Fixed and differ only in scale. Names from records pass through Printable before they are
 * measured or quoted.
 */
#include "report_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "text.h"

namespace {

// Columns of a terminal a text takes: one a character.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    // Skips UTF-8 continuation bytes, which have the bits 10 on top, so the two bytes of "é" count
    // as one.
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

// format must take exactly one double. A result longer than 63 characters would be cut, not
// overrun the buffer.
std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// part / whole in units of 1/scale, cut rather than rounded: in whole
// numbers, so that 29 of 100 is not 28.9 by a binary fraction.
long long CutShare(int part, int whole, long long scale) { return static_cast<long long>(part) * scale / whole; }

// Units of 10^-decimals as a decimal: Fixed(953, 1) is "95.3".
std::string Fixed(long long units, int decimals) {
    std::string digits = std::to_string(units);
    const auto size = static_cast<std::size_t>(decimals) + 1;
    // Fills up with zeros so that a digit is left before the point: Fixed(5, 1) goes from "5" to
    // "05" to "0.5". Expects units of 0 or more and at least one decimal.
    if (digits.size() < size) digits = std::string(size - digits.size(), '0') + digits;
    const std::size_t point = digits.size() - static_cast<std::size_t>(decimals);
    return digits.substr(0, point) + "." + digits.substr(point);
}

using Row = TextRow;

std::string Table(const std::vector<Row>& rows, const std::vector<bool>& right) {
    std::string text;
    for (const auto& line : TableLines(rows, right)) text += line + "\n";
    return text;
}

// Only the table puts a word for a missing station; the CSV leaves the cell empty.
std::string StationText(const std::string& station) { return station.empty() ? kNoStation : Printable(station); }

// The order is that of ReportTable's header from "updated" on.
Row Figures(const Tally& tally) {
    return {std::to_string(tally.Updated()), std::to_string(tally.Failed()), YieldText(tally),
            SecondsText(tally.MedianSeconds()), NotUpdatedText(tally)};
}

// The units' figures under the table, where records name their units.
std::string UnitsText(const UnitFigures& units) {
    // Records, not attempts, decide whether the line appears. Named units without a single attempt
    // give 0 attempted, and the yields then read "-".
    if (units.Records() == 0) return "";
    const int attempted = units.Attempted();
    std::string text = "units: " + std::to_string(attempted) + " attempted, " + std::to_string(units.Updated()) +
                       " updated, " + std::to_string(units.UpdatedFirst()) +
                       " at the first attempt; first-pass yield " + ShareText(units.UpdatedFirst(), attempted) +
                       ", final yield " + ShareText(units.Updated(), attempted);
    // These attempts are in the table's figures but in none of the units', so their number
    // explains why the two differ.
    if (const int unnamed = units.UnnamedAttempts(); unnamed > 0)
        text += " (" + std::to_string(unnamed) + (unnamed == 1 ? " attempt names" : " attempts name") + " no unit)";
    return text + "\n";
}

// A share as CSV gives it: "0.6666", or empty for nothing to say.
std::string CsvShare(int part, int whole) { return whole > 0 ? Fixed(CutShare(part, whole, 10000), 4) : ""; }

// A tally's cells from "updated" on.
std::string CsvFigures(const Tally& tally) {
    std::string text = std::to_string(tally.Updated()) + "," + std::to_string(tally.Failed()) + "," +
                       CsvShare(tally.Updated(), tally.Attempts()) + ",";
    // With no successful update to take a median of, the cell stays empty but keeps its commas.
    if (const auto median = tally.MedianSeconds()) text += Number("%.3f", *median);
    // Runs through the same list, with the same one left out, as the header in ReportCsv; the two
    // must change together.
    for (const UpdateOutcome outcome : kReportedOutcomes) {
        if (outcome == UpdateOutcome::Success) continue;
        text += ',';
        text += std::to_string(tally.Count(outcome));
    }
    return text;
}

}  // namespace

std::vector<std::string> TableLines(const std::vector<TextRow>& rows, const std::vector<bool>& right) {
    // Sized by right, so right needs an entry for each column of the longest row. Shorter rows are
    // allowed.
    std::vector<std::size_t> widths(right.size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - Width(row[i]), ' ');
            if (i > 0) line += "  ";
            // A left-aligned last cell is not padded, which keeps blanks off the end of the line.
            line += right[i] ? pad + row[i] : (i + 1 < row.size() ? row[i] + pad : row[i]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string ShareText(int part, int whole) {
    // Has to come before CutShare, which divides by whole. For 1999 of 2000 the cut gives 999 and
    // so "99.9%", where rounding would give 100.0%.
    if (whole == 0) return "-";
    return Fixed(CutShare(part, whole, 1000), 1) + "%";
}

std::string YieldText(const Tally& tally) { return ShareText(tally.Updated(), tally.Attempts()); }

// Rounded by printf, unlike the shares.
std::string SecondsText(std::optional<double> seconds) { return seconds ? Number("%.1f s", *seconds) : "-"; }

std::string DaySpan(const Summary& summary) {
    const auto& days = summary.Days();
    if (days.empty()) return "";
    // The days are the sorted keys of the container, and dates written year first sort in order of
    // time, so the ends are the earliest and the latest.
    const std::string& first = days.begin()->first;
    const std::string& last = days.rbegin()->first;
    return first == last ? first : first + " to " + last;
}

std::string NotUpdatedText(const Tally& tally) {
    std::string text;
    // The order is that of kReportedOutcomes, not of the counts, so rows can be compared with each
    // other.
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
        // The release shares the image's cell here, while the CSV gives it columns of its own.
        Row row = {key.day, StationText(key.station), Printable(key.port), Printable(key.image) + ReleaseText(key)};
        for (auto& figure : Figures(tally)) row.push_back(std::move(figure));
        rows.push_back(std::move(row));
    }
    // The three empty cells stand for station, port and image, so the figures land under their
    // headings.
    Row total = {"total", "", "", ""};
    for (auto& figure : Figures(summary.Total())) total.push_back(std::move(figure));
    rows.push_back(std::move(total));
    return text + Table(rows, {false, false, false, false, true, true, true, true, false}) + UnitsText(summary.Units());
}

std::string CsvCell(const std::string& text) {
    // The guard goes in before the quoting, so it ends up inside the quotes: =1,2 becomes "'=1,2".
    // A leading tab or carriage return is guarded too.
    std::string cell = text;
    if (!cell.empty() &&
        (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' || cell[0] == '\r'))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string ReleaseText(const UpdateRecord& record) {
    // Only release and signer are filled in, the two fields the other overload reads, so both give
    // the same words.
    return ReleaseText(GroupKey{{}, {}, {}, {}, record.release.value_or(""), record.signer.value_or("")});
}

std::string ReleaseText(const GroupKey& key) {
    // One of the two is enough for the text: a release without a signer gives " (V1.08, no
    // signer)".
    if (key.release.empty() && key.signer.empty()) return "";
    std::string text = " (" + (key.release.empty() ? std::string("no release") : Printable(key.release));
    return text + ", " + (key.signer.empty() ? std::string("no signer") : Printable(key.signer)) + ")";
}

std::string ReportCsv(const Summary& summary) {
    // The release's columns only where a record names one: a line of
    // unsigned images reads as it always did.
    const bool signedImages = std::any_of(summary.Groups().begin(), summary.Groups().end(), [](const auto& group) {
        return !group.first.release.empty() || !group.first.signer.empty();
    });
    std::string text = signedImages ? "day,station,port,image,release,signer,updated,failed,first_pass_yield,median_s"
                                    : "day,station,port,image,updated,failed,first_pass_yield,median_s";
    for (const UpdateOutcome outcome : kReportedOutcomes) {
        if (outcome != UpdateOutcome::Success) text += std::string(",") + OutcomeName(outcome);
    }
    // The units' figures are the whole's, not a group's: a unit's attempts
    // may fall on two days. They stand in a total row of their own.
    const UnitFigures& units = summary.Units();
    // Decides three things that must go together: the five extra headings, the five empty cells
    // that end each group row, and the total row.
    const bool byUnit = units.Records() > 0;
    if (byUnit) text += ",units_attempted,units_updated,units_updated_first,units_first_pass_yield,units_final_yield";
    text += "\n";
    for (const auto& [key, tally] : summary.Groups()) {
        text += key.day + "," + CsvCell(Printable(key.station)) + "," + CsvCell(Printable(key.port)) + "," +
                CsvCell(Printable(key.image)) + "," +
                (signedImages ? CsvCell(Printable(key.release)) + "," + CsvCell(Printable(key.signer)) + "," : "") +
                CsvFigures(tally) + (byUnit ? ",,,,," : "") + "\n";
    }
    if (byUnit) {
        const int attempted = units.Attempted();
        // The commas after "total" stand for the key columns it leaves empty: four columns without
        // release and signer, six with them.
        text += std::string(signedImages ? "total,,,,,," : "total,,,,") + CsvFigures(summary.Total()) + "," +
                std::to_string(attempted) + "," + std::to_string(units.Updated()) + "," +
                std::to_string(units.UpdatedFirst()) + "," + CsvShare(units.UpdatedFirst(), attempted) + "," +
                CsvShare(units.Updated(), attempted) + "\n";
    }
    return text;
}

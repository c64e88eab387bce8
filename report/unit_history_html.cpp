// One unit's updates as a page, in the summary page's style and under its rules.

#include "local_time.h"
#include "report_text.h"
#include "unit_history.h"

namespace {

// Closes a page that has a table; the page of a unit without records goes without it. The 12
// digits named here are the cut Row makes, and the account of an attempt must agree with
// IsDeviceAttempt, so a change there needs one here.
const char kNotes[] = R"(<p class="notes">Every record of the unit, oldest first, by the start of each update.
<b>SHA-256</b> is the first 12 hex digits of the image's; the CSV gives it whole.
<b>Duration</b> is from the device's first answer to the end, or the whole wait when no device answered.
An <b>attempt</b> is an update in which a device answered: a success, device errors, a time-out, or an
interruption after the device had taken a block. The unit is judged by its last attempt: one updated and then
interrupted part way holds a torn image, and is to be updated again.</p>
)";

std::string Row(const UpdateRecord& r) {
    const std::string time = LocalTimeText(r.start);
    std::string errors;
    // Each error line is escaped on its own before joining, so the breaks between them stay
    // markup.
    for (const auto& error : r.errors) {
        if (!errors.empty()) errors += "<br>";
        errors += HtmlEscape(error);
    }
    // Eight cells, in the order of the headings UnitHistoryHtml writes. The record's own strings
    // are escaped here, as they may hold characters that HTML would read as markup.
    return "<tr><td>" + time + "</td><td>" + HtmlEscape(r.station.empty() ? kNoStation : r.station) + "</td><td>" +
           HtmlEscape(r.port) + "</td><td>" + HtmlEscape(r.imageTitle + ReleaseText(r)) + "</td><td>" +
           HtmlEscape(r.sha256.substr(0, 12)) + "</td><td>" + OutcomeName(r.outcome) + "</td><td class=\"n\">" +
           SecondsText(r.durationSeconds) + "</td><td>" + errors + "</td></tr>\n";
}

}  // namespace

std::string UnitHistoryHtml(const UnitHistory& history, const PageFacts& facts) {
    std::string html = PageStart("Brivane updates of unit " + history.Unit(), facts);
    if (history.Records() == 0) return html + "<p>No records of this unit.</p>\n</body>\n</html>\n";
    html += "<p>" + UnitHeadline(history) + ".</p>\n";
    html +=
        "<table>\n<thead><tr><th>Time</th><th>Station</th><th>Port</th><th>Image</th><th>SHA-256</th>"
        "<th>Outcome</th><th class=\"n\">Duration</th><th>Error lines</th></tr></thead>\n<tbody>\n";
    for (const auto& record : history.Listed()) html += Row(record);
    html += "</tbody>\n</table>\n";
    // The counts cover every record, but the rows stop at the bound, so the page says how many are
    // left out.
    if (history.Unlisted() > 0)
        html += "<p>And " + std::to_string(history.Unlisted()) + " newer records not listed (the oldest " +
                std::to_string(history.Listed().size()) + " are).</p>\n";
    return html + kNotes + "</body>\n</html>\n";
}

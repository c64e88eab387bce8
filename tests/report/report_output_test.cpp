// What the report prints: the table, CSV for spreadsheets, and the page.

#include <gtest/gtest.h>

#include <regex>

#include "records.h"
#include "report_html.h"
#include "report_text.h"
#include "text.h"

namespace {

using O = UpdateOutcome;

// Adds the records one by one to a fresh Summary. A row may stop early: the fields it leaves out
// keep their defaults, which the expected texts below show to be a successful update of 25 s.
Summary Summarize(const std::vector<RecordFields>& fieldsList) {
    Summary summary;
    for (const auto& fields : fieldsList) summary.Add(MakeRecord(fields));
    return summary;
}

// The first day has two updates and a time-out. The second has an attempt that got no answer,
// which counts neither as updated nor as failed, and a record without a station.
const std::vector<RecordFields> kDay = {
    {"1", "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::Success, 645, 26.25},
    {"2", "2026-12-16T08:01:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::TimedOut, 100, 9},
    {"3", "2026-12-16T08:02:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::Success, 645, 24.75},
    {"4", "2026-12-17T08:00:00Z", "", "ttyUSB1", "RV270-4K_V1.07", O::NoAnswer, 0, 60},
};

// The yield is 2 of 3 attempts. The median is taken over the updates that succeeded: 24.75 and
// 26.25 give 25.5, while the 9 s of the time-out would have pulled it down to 24.75. A group with
// neither updates nor failures shows "-" for both figures, as there is nothing to divide by.
TEST(ReportTable, OneRowAGroupThenTheTotal) {
    EXPECT_EQ(
        ReportTable(Summarize(kDay)),
        "4 records, 2026-12-16 to 2026-12-17 (days in UTC)\n"
        "day         station  port     image           updated  failed  first-pass  median  not updated\n"
        "2026-12-16  BENCH-1  ttyUSB0  RV270-4K_V1.07        2       1       66.6%  25.5 s  timeout 1\n"
        "2026-12-17  (none)   ttyUSB1  RV270-4K_V1.07        0       0           -       -  no-answer 1\n"
        "total                                               2       1       66.6%  25.5 s  timeout 1, no-answer 1\n");
    // With no records there is no header, no total and no span of days to print.
    EXPECT_EQ(ReportTable(Summary()), "no records\n");
}

// Rounding would hide a failure: 1999 of 2000 is 99.95%, which could then show as 100.0%. Cutting
// has a trap of its own: 0.29 * 100 in double comes out just below 29, and cut to one decimal that
// would read 28.9%, so the case of 29 in 100 pins 29.0%.
TEST(ReportTable, TheYieldIsCutNotRounded) {
    struct Case {
        int updated, failed;
        const char* shown;
    };
    const Case cases[] = {{29, 71, "29.0%"}, {1999, 1, "99.9%"}, {2, 1, "66.6%"}, {1, 0, "100.0%"}, {0, 3, "0.0%"}};
    for (const auto& c : cases) {
        Tally tally;
        // The first c.updated attempts succeed and the rest time out. For {2, 1} that is i = 0 and
        // 1 updated and i = 2 failed.
        for (int i = 0; i < c.updated + c.failed; ++i)
            tally.Add(
                MakeRecord({"", "2026-12-16T08:00:00Z", "S", "p", "i", i < c.updated ? O::Success : O::TimedOut}));
        EXPECT_EQ(YieldText(tally), c.shown) << c.updated << " of " << c.updated + c.failed;
    }
}

// Two rules are at work. A cell holding a comma, a quote or a line break is wrapped in quotes,
// with inner quotes doubled. A cell that starts with =, +, -, @ or a tab gets an apostrophe in
// front, so that a spreadsheet takes it as text.
TEST(ReportCsv, QuotesAsRfc4180AndKeepsFormulasFromRunning) {
    struct Case {
        const char* text;
        const char* cell;
    };
    // The apostrophe goes in before the quoting, so in the HYPERLINK case it stands inside the
    // outer quotes. Just the first character decides: "a=b" is left as it is.
    const Case cases[] = {
        {"BENCH-1", "BENCH-1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a=b", "a=b"},
        {"Станция 1", "Станция 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvCell(c.text), c.cell) << c.text;
}

TEST(ReportCsv, AHeaderRowThenOneRowAGroup) {
    // A copy, because kDay is shared by other tests and constant.
    std::vector<RecordFields> records = kDay;
    // One record tries all three columns of free text: a station that reads as a formula, a port
    // with a comma and an image with an escape character, which is written out as the visible text
    // \x1b.
    records.push_back({"5", "2026-12-17T09:00:00Z", "=cmd|' /C calc'!A0", "COM3,4", "\x1b[31mred"});
    // Here the yield is a share with four decimals, cut as in the table: 2 of 3 is 0.6666. Where
    // there is no yield or median the cell is empty, not 0, so that a spreadsheet's average is not
    // pulled down.
    EXPECT_EQ(ReportCsv(Summarize(records)),
              "day,station,port,image,updated,failed,first_pass_yield,median_s,"
              "device-errors,timeout,interrupted,no-answer,port-failed,port-gone\n"
              "2026-12-16,BENCH-1,ttyUSB0,RV270-4K_V1.07,2,1,0.6666,25.500,0,1,0,0,0,0\n"
              "2026-12-17,,ttyUSB1,RV270-4K_V1.07,0,0,,,0,0,0,1,0,0\n"
              "2026-12-17,'=cmd|' /C calc'!A0,\"COM3,4\",\\x1b[31mred,1,0,1.0000,25.000,0,0,0,0,0,0\n");
}

// Every name a record may carry, made to break out of the page.
const std::vector<RecordFields> kHostile = {
    {"1", "2026-12-16T08:00:00Z", "<script>alert(1)</script>", "\"><img src=http://x/a.png>", "a&b 'q'"},
    {"2", "2026-12-16T08:01:00Z", "\x1b]0;title\x07", "<style>@import url(http://x/s.css)</style>",
     "<a href=\"https://x\">", O::DeviceErrors, 10},
};

// Records come from other stations and their names are free text, so the page has to show markup
// in them as text. The log's name and the filter in PageFacts carry markup as well, since they
// reach the page by another way than the records.
TEST(ReportHtml, EscapesEveryTextAndReachesNothingOutside) {
    const PageFacts facts{"brivane-report 1.0 (commit 1a2b3c4)", "2026-12-17 10:00 UTC", "1 log: <b>.jsonl",
                          "station <i>"};
    const std::string page = ReportHtml(Summarize(kHostile), facts);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;img src=http://x/a.png&gt;"), std::string::npos);
    EXPECT_NE(page.find("a&amp;b &#39;q&#39;"), std::string::npos);
    EXPECT_NE(page.find("\\x1b]0;title\\x07"), std::string::npos);
    EXPECT_NE(page.find("1 log: &lt;b&gt;.jsonl"), std::string::npos);
    // The escape character may appear in its written form, checked above, but not as the byte
    // itself.
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    // No script, and no tag, style or link that fetches anything.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // Looks for the attributes inside a real tag, from a `<` with no `>` between. The escaped
    // `&lt;img src=` in the text does not match, so a plain search for "src=" would not do here.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<[^>]*\b(src|href|xlink:href|action)\s*=)", std::regex::icase)));
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(<style[^>]*>[^<]*(url\(|@import))", std::regex::icase)));
    // The policy tells the browser to load nothing, a second barrier beside the escaping.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    // A bar a day and a bar a station, each named in full by its title.
    EXPECT_NE(page.find("<title>2026-12-16: 1 updated, 1 failed</title>"), std::string::npos);
    // The first hostile record has the default outcome and so counts as updated. A title is text
    // as well, and needs the same escaping as a table cell.
    EXPECT_NE(page.find("<title>&lt;script&gt;alert(1)&lt;/script&gt;: 1 updated, 0 failed</title>"),
              std::string::npos);
}

TEST(ReportHtml, LongStationNamesStayApartInTheirBarsLabels) {
    // With the digit added, the names are 35 characters long and differ in the last one alone. A
    // label cut at its end to fit 28 characters would read the same for both stations.
    const std::string north = "ASSEMBLY-HALL-NORTH-REPAIR-BENCH-0";
    const std::string page =
        ReportHtml(Summarize({{"1", "2026-12-16T08:00:00Z", north + "1"}, {"2", "2026-12-16T08:00:00Z", north + "2"}}),
                   {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    std::vector<std::string> labels;
    // Other texts on the charts may be aligned to their end too. Asking for a capital letter picks
    // out the stations' labels. The regex is a named object because the iterator below keeps a
    // pointer to it.
    const std::regex label(R"re(text-anchor="end">([^<]*[A-Z][^<]*)</text>)re");
    for (auto at = std::sregex_iterator(page.begin(), page.end(), label); at != std::sregex_iterator(); ++at)
        labels.push_back((*at)[1]);
    // Fatal, because the next line indexes both labels.
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_NE(labels[0], labels[1]);
    // Measured after decoding: in raw UTF-8 a character of several bytes would count more than
    // once.
    for (const auto& text : labels) EXPECT_LE(FromUtf8(text).size(), 28u) << text;
}

// An empty summary gives a sentence in place of the charts, so no svg element may be on the page.
TEST(ReportHtml, APageWithNoRecordsSaysSo) {
    const std::string page = ReportHtml(Summary(), {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    EXPECT_NE(page.find("<p>No records.</p>"), std::string::npos);
    EXPECT_EQ(page.find("<svg"), std::string::npos);
}

// Three units (one updated at once, one after a time-out, one never) and an
// attempt that names no unit.
const std::vector<RecordFields> kUnits = {
    {"1", "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::Success, 645, 26.25, "4K-0012345"},
    {"2", "2026-12-16T08:01:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::TimedOut, 100, 9, "4K-0012346"},
    {"3", "2026-12-16T08:02:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::Success, 645, 24.75, "4K-0012346"},
    {"4", "2026-12-16T08:03:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::DeviceErrors, 10, 3, "4K-0012347"},
    {"5", "2026-12-17T08:00:00Z", "BENCH-1", "ttyUSB1", "RV270-4K_V1.07", O::TimedOut, 100, 9},
};

// Attempts and units are counted apart. Attempts: 2 of 5 updated, 40.0%. Units: 3 are named, 1 was
// updated at its first attempt (33.3%) and 2 in the end (66.6%), as 4K-0012346 succeeded after a
// time-out. The attempt without a serial counts in the rows and the total, and is mentioned at the
// end because the units' figures leave it out.
TEST(ReportTable, TheUnitsFiguresFollowTheTotalWhereRecordsNameUnits) {
    EXPECT_EQ(ReportTable(Summarize(kUnits)),
              "5 records, 2026-12-16 to 2026-12-17 (days in UTC)\n"
              "day         station  port     image           updated  failed  first-pass  median  not updated\n"
              "2026-12-16  BENCH-1  ttyUSB0  RV270-4K_V1.07        2       2       50.0%  25.5 s  device-errors 1, "
              "timeout 1\n"
              "2026-12-17  BENCH-1  ttyUSB1  RV270-4K_V1.07        0       1        0.0%       -  timeout 1\n"
              "total                                               2       3       40.0%  25.5 s  device-errors 1, "
              "timeout 2\n"
              "units: 3 attempted, 2 updated, 1 at the first attempt; first-pass yield 33.3%, final yield 66.6% "
              "(1 attempt names no unit)\n");
}

// The five unit columns and the total row appear when some record names a unit; the CSV of kDay
// above has neither. Group rows leave those five cells empty, since a unit may be tried in several
// groups. Whoever adds up a column has to leave out the row whose day is "total".
TEST(ReportCsv, TheUnitsFiguresStandInATotalRowOfTheirOwn) {
    EXPECT_EQ(ReportCsv(Summarize(kUnits)),
              "day,station,port,image,updated,failed,first_pass_yield,median_s,"
              "device-errors,timeout,interrupted,no-answer,port-failed,port-gone,"
              "units_attempted,units_updated,units_updated_first,units_first_pass_yield,units_final_yield\n"
              "2026-12-16,BENCH-1,ttyUSB0,RV270-4K_V1.07,2,2,0.5000,25.500,1,1,0,0,0,0,,,,,\n"
              "2026-12-17,BENCH-1,ttyUSB1,RV270-4K_V1.07,0,1,0.0000,,0,1,0,0,0,0,,,,,\n"
              "total,,,,2,3,0.4000,25.500,1,2,0,0,0,0,3,2,1,0.3333,0.6666\n");
}

TEST(ReportHtml, TheUnitsFiguresHaveTilesAndTheirMeaningOnlyWhereRecordsNameUnits) {
    const PageFacts facts{"brivane-report", "2026-12-17 10:00 UTC", "the database", ""};
    const std::string page = ReportHtml(Summarize(kUnits), facts);
    EXPECT_NE(page.find("<span>Units attempted</span><b>3</b>"), std::string::npos);
    EXPECT_NE(page.find("<span>Units' first-pass yield</span><b>33.3%</b>"), std::string::npos);
    EXPECT_NE(page.find("<span>Units' final yield</span><b>66.6%</b>"), std::string::npos);
    EXPECT_NE(page.find("<b>final yield</b> is the share of units attempted"), std::string::npos);
    // The same facts with records that name no unit: neither the tiles nor the explanation of a
    // unit may remain.
    const std::string without = ReportHtml(Summarize(kDay), facts);
    EXPECT_EQ(without.find("Units"), std::string::npos);
    EXPECT_EQ(without.find("<b>unit</b>"), std::string::npos);
}

}  // namespace

namespace {

// Two releases of one title and an unsigned build of it: each its own group,
// named by its release and signer in the table, the CSV and the page.
TEST(ReportOutput, EachImageIsNamedByItsReleaseAndSigner) {
    // The image's title is the same in all four records, so what separates the groups is the
    // release and the signer. Records 1 and 2 agree in both and must share a group.
    Summary summary;
    const struct {
        const char* id;
        std::optional<std::string> release, signer;
    } records[] = {
        {"1", "V1.08", "3f2a9c0d11e4b7a2"},
        {"2", "V1.08", "3f2a9c0d11e4b7a2"},
        {"3", "V1.08-rc", "0011223344556677"},
        {"4", std::nullopt, std::nullopt},
    };
    for (const auto& r : records) {
        UpdateRecord record = MakeRecord({r.id, "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.08"});
        record.release = r.release;
        record.signer = r.signer;
        summary.Add(record);
    }
    const std::string table = ReportTable(summary);
    // The two spaces at the end belong to the check: the column is as wide as its longest name,
    // the V1.08-rc one, and this shorter name has to be padded to it.
    EXPECT_NE(table.find("RV270-4K_V1.08 (V1.08, 3f2a9c0d11e4b7a2)  "), std::string::npos) << table;
    EXPECT_NE(table.find("RV270-4K_V1.08 (V1.08-rc, 0011223344556677)"), std::string::npos) << table;
    // The release and signer columns stand after the image, and are there because some record has
    // them; the other tests' headers lack them. The unsigned build comes first, with both cells
    // empty, and records 1 and 2 add up to updated 2.
    EXPECT_EQ(ReportCsv(summary),
              "day,station,port,image,release,signer,updated,failed,first_pass_yield,median_s,"
              "device-errors,timeout,interrupted,no-answer,port-failed,port-gone\n"
              "2026-12-16,BENCH-1,ttyUSB0,RV270-4K_V1.08,,,1,0,1.0000,25.000,0,0,0,0,0,0\n"
              "2026-12-16,BENCH-1,ttyUSB0,RV270-4K_V1.08,V1.08,3f2a9c0d11e4b7a2,2,0,1.0000,25.000,0,0,0,0,0,0\n"
              "2026-12-16,BENCH-1,ttyUSB0,RV270-4K_V1.08,V1.08-rc,0011223344556677,1,0,1.0000,25.000,0,0,0,0,0,0\n");
    const std::string page = ReportHtml(summary, {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    EXPECT_NE(page.find("<td>RV270-4K_V1.08 (V1.08, 3f2a9c0d11e4b7a2)</td>"), std::string::npos);
}

}  // namespace

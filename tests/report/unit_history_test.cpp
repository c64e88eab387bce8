// One unit's updates for --unit: the order, the fields and error lines in each
// form, what became of the unit, the bound, and a unit with no record.

#include "unit_history.h"

#include <gtest/gtest.h>

#include "local_zone.h"
#include "records.h"
#include "report_text.h"

namespace {

using O = UpdateOutcome;

const std::string kUnit = "4K-0012345";

// The unit is set here for each record, so the fields passed in need not name it.
UpdateRecord Made(const RecordFields& fields, std::vector<std::string> errors = {}) {
    UpdateRecord record = MakeRecord(fields);
    // The two halves differ, so a digest cut short shows: the table prints only the first twelve
    // characters, the CSV all 64.
    record.sha256 = std::string(32, 'a') + std::string(32, 'b');
    record.errors = std::move(errors);
    record.unit = kUnit;
    return record;
}

// Two stations' records of one unit, met newest first, as two logs give them.
UnitHistory Shift() {
    // The records go in as 3, 2, 1, so any output listing the oldest first got that order from the
    // history and not from the calls.
    UnitHistory history(kUnit);
    history.Add(Made({"3", "2026-12-16T09:00:00Z", "BENCH-2", "ttyUSB1", "RV270-4K_V1.07", O::Success, 645, 24.5}));
    // The error lines carry a double quote, a raw escape byte and a tag, one hazard each for the
    // CSV, the terminal and the HTML page.
    history.Add(Made({"2", "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::DeviceErrors, 10, 3},
                     {"Block 11: \"CRC\" error", "\x1b[2Jwiped <b>"}));
    // The empty station name shows up as (none) in the table but as an empty field in the CSV.
    history.Add(Made({"1", "2026-12-15T17:00:00Z", "", "ttyUSB0", "RV270-4K_V1.07", O::NoAnswer, 0, 60}));
    return history;
}

// A plant three hours ahead of UTC: a person reads its own clock, a program UTC.
TEST(UnitHistory, ListsOldestFirstWithEachRecordsErrorLinesUnderIt) {
    // In a POSIX zone string the sign counts hours west of Greenwich, so UTC-3 is three hours
    // ahead of UTC and 17:00Z reads as 20:00 +03:00.
    const LocalZone plant("UTC-3");
    // Three records make only two attempts, since the first had no answer; the success is
    // therefore attempt 2 of 2.
    EXPECT_EQ(UnitHistoryTable(Shift(), ""),
              "unit 4K-0012345: 3 records, 2026-12-15 to 2026-12-16 (local times); updated at attempt 2 of 2\n"
              "time                        station  port     image           sha256        outcome        duration\n"
              "2026-12-15 20:00:00 +03:00  (none)   ttyUSB0  RV270-4K_V1.07  aaaaaaaaaaaa  no-answer        60.0 s\n"
              "2026-12-16 11:00:00 +03:00  BENCH-1  ttyUSB0  RV270-4K_V1.07  aaaaaaaaaaaa  device-errors     3.0 s\n"
              "    Block 11: \"CRC\" error\n"
              "    \\x1b[2Jwiped <b>\n"
              "2026-12-16 12:00:00 +03:00  BENCH-2  ttyUSB1  RV270-4K_V1.07  aaaaaaaaaaaa  success          24.5 s\n");
    const std::string sha = std::string(32, 'a') + std::string(32, 'b');
    // A record's error lines share one quoted field with a line break between them, so one record
    // can span several lines of the file. Inner quotes are doubled, and the escape byte becomes
    // the visible text \x1b.
    EXPECT_EQ(UnitHistoryCsv(Shift()),
              "time,station,port,image,sha256,outcome,duration_s,errors\n"
              "2026-12-15T17:00:00.000Z,,ttyUSB0,RV270-4K_V1.07," +
                  sha +
                  ",no-answer,60.000,\n"
                  "2026-12-16T08:00:00.000Z,BENCH-1,ttyUSB0,RV270-4K_V1.07," +
                  sha +
                  ",device-errors,3.000,\"Block 11: \"\"CRC\"\" error\n\\x1b[2Jwiped <b>\"\n"
                  "2026-12-16T09:00:00.000Z,BENCH-2,ttyUSB1,RV270-4K_V1.07," +
                  sha + ",success,24.500,\n");
    const std::string page = UnitHistoryHtml(Shift(), {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    EXPECT_NE(page.find("<h1>Brivane updates of unit 4K-0012345</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>3 records, 2026-12-15 to 2026-12-16 (local times); updated at attempt 2 of 2.</p>"),
              std::string::npos);
    EXPECT_NE(page.find("<td>2026-12-16 11:00:00 +03:00</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Block 11: &quot;CRC&quot; error<br>\\x1b[2Jwiped &lt;b&gt;</td>"), std::string::npos);
    // The order of the rows is checked through the positions of their times, which the heading
    // cannot upset because it gives only dates.
    EXPECT_LT(page.find("2026-12-15 20:00:00"), page.find("2026-12-16 11:00:00"));
    EXPECT_LT(page.find("2026-12-16 11:00:00"), page.find("2026-12-16 12:00:00"));
    // The escape byte must be gone from the whole page, not only from the cell checked above.
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
}

// A signed image's record names its release and signer after the image's
// title in each form; an unsigned one's stays as it was.
TEST(UnitHistory, ASignedImagesRecordNamesItsReleaseAndSigner) {
    UnitHistory history(kUnit);
    history.Add(Made({"1", "2026-12-15T17:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.07", O::Success, 645, 24.5}));
    UpdateRecord signedOne =
        Made({"2", "2026-12-16T08:00:00Z", "BENCH-1", "ttyUSB0", "RV270-4K_V1.08", O::Success, 645, 24.5});
    // Release and signer are set on the finished record because Made takes neither; the first
    // record keeps both empty.
    signedOne.release = "V1.08";
    signedOne.signer = "3f2a9c0d11e4b7a2";
    history.Add(signedOne);
    const std::string table = UnitHistoryTable(history, "");
    // The longer cell sets the column's width, so the unsigned title is padded until both digests
    // start in the same column.
    EXPECT_NE(table.find("  RV270-4K_V1.07                            aaaa"), std::string::npos) << table;
    EXPECT_NE(table.find("  RV270-4K_V1.08 (V1.08, 3f2a9c0d11e4b7a2)  aaaa"), std::string::npos) << table;
    const std::string sha = std::string(32, 'a') + std::string(32, 'b');
    // One signed record is enough to add the release and signer columns to every row, and the
    // unsigned row leaves both empty. Without a signed record the header has eight columns instead
    // of ten, so a reader should find columns by name.
    EXPECT_EQ(UnitHistoryCsv(history),
              "time,station,port,image,release,signer,sha256,outcome,duration_s,errors\n"
              "2026-12-15T17:00:00.000Z,BENCH-1,ttyUSB0,RV270-4K_V1.07,,," +
                  sha +
                  ",success,24.500,\n"
                  "2026-12-16T08:00:00.000Z,BENCH-1,ttyUSB0,RV270-4K_V1.08,V1.08,3f2a9c0d11e4b7a2," +
                  sha + ",success,24.500,\n");
    const std::string page = UnitHistoryHtml(history, {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    EXPECT_NE(page.find("<td>RV270-4K_V1.08 (V1.08, 3f2a9c0d11e4b7a2)</td>"), std::string::npos);
}

TEST(UnitHistory, SaysWhatBecameOfTheUnit) {
    struct Case {
        std::vector<std::pair<UpdateOutcome, int>> updates;  // outcome, blocks accepted; in start order
        const char* verdict;
    };
    // A failed last attempt asks for another update only if an earlier one succeeded; otherwise
    // the unit is simply not updated. The attempt named is the first of the unbroken successes at
    // the end: success, success gives 1 of 2, while success, timeout, success gives 3 of 3.
    // Records that are no attempt do not count in either number.
    const Case cases[] = {
        {{{O::Success, 645}}, "updated at attempt 1 of 1"},
        {{{O::TimedOut, 9}, {O::NoAnswer, 0}, {O::Success, 645}}, "updated at attempt 2 of 2"},
        // Judged by the last attempt: what the unit holds now.
        {{{O::Success, 645}, {O::DeviceErrors, 3}},
         "last attempt ended by device errors at 3 of 645 blocks: update it again"},
        {{{O::Success, 645}, {O::Interrupted, 187}}, "last attempt interrupted at 187 of 645 blocks: update it again"},
        {{{O::Success, 645}, {O::PortGone, 30}, {O::NoAnswer, 0}},
         "last attempt lost its port at 30 of 645 blocks: update it again"},
        {{{O::Success, 645}, {O::TimedOut, 9}, {O::Success, 645}}, "updated at attempt 3 of 3"},
        {{{O::Success, 645}, {O::Success, 645}}, "updated at attempt 1 of 2"},
        {{{O::Success, 645}, {O::NoAnswer, 0}, {O::Interrupted, 0}}, "updated at attempt 1 of 1"},
        {{{O::DeviceErrors, 3}, {O::TimedOut, 1}}, "not updated in 2 attempts"},
        {{{O::Interrupted, 5}}, "not updated in 1 attempt"},
        {{{O::NoAnswer, 0}, {O::Interrupted, 0}, {O::PortFailed, 0}}, "no attempt"},
    };
    for (const auto& c : cases) {
        UnitHistory history(kUnit);
        // Met newest first: the order is the history's own.
        for (std::size_t i = c.updates.size(); i-- > 0;) {
            // The index is the last digit of the minute, so a case can hold at most ten updates
            // before the time is malformed.
            const std::string start = "2026-12-16T08:0" + std::to_string(i) + ":00Z";
            history.Add(Made({std::to_string(i), start, "S", "p", "i", c.updates[i].first, c.updates[i].second}));
        }
        EXPECT_EQ(UnitVerdict(history), c.verdict);
    }
}

TEST(UnitHistory, KeepsTheOldestUpToItsBoundAndCountsTheRest) {
    const LocalZone utc("UTC0");
    UnitHistory history(kUnit, 2);
    // The id is also the minute, so start order is 1, 2, 3, 4 while the records arrive as 3, 1, 4,
    // 2. Record 2 comes last and still has to be listed, which takes the place of a newer one. It
    // is also the only success.
    for (const char* id : {"3", "1", "4", "2"})
        history.Add(Made({id, std::string("2026-12-16T08:0") + id + ":00Z", "S", "p", "i",
                          *id == '2' ? O::Success : O::TimedOut, 9}));
    ASSERT_EQ(history.Listed().size(), 2u);
    EXPECT_EQ(history.Listed().begin()->id, "1");
    EXPECT_EQ(std::next(history.Listed().begin())->id, "2");
    EXPECT_EQ(history.Unlisted(), 2u);
    EXPECT_EQ(history.Records(), 4u);
    // Record 4 is not listed, yet the verdict is about its timeout, because the last attempt is
    // followed over all records met.
    const std::string table = UnitHistoryTable(history, "");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "unit 4K-0012345: 4 records, 2026-12-16 (local times); last attempt timed out at 9 of 645 blocks: "
              "update it again")
        << "the last attempt is known past the bound";
    // The search starts before the final line break, so it finds the break ahead of the last line
    // and the substring is that whole line.
    EXPECT_EQ(table.substr(table.rfind('\n', table.size() - 2) + 1),
              "and 2 newer records not listed (the oldest 2 are)\n");
    // Its success past the bound: known to be, not where.
    UnitHistory late(kUnit, 1);
    // The success is met first and then gives up the only place to the older timeout. The verdict
    // can still say that it came after the one listed attempt, of two in all.
    late.Add(Made({"2", "2026-12-16T08:02:00Z", "S", "p", "i", O::Success}));
    late.Add(Made({"1", "2026-12-16T08:01:00Z", "S", "p", "i", O::TimedOut, 9}));
    EXPECT_EQ(UnitVerdict(late), "updated after the 1 attempt listed, of 2");
}

TEST(UnitHistory, AUnitWithNoRecordIsSaidPlainly) {
    const UnitHistory none(kUnit);
    EXPECT_EQ(UnitHistoryTable(none, ""), "no records of unit 4K-0012345\n");
    // The second argument describes the filter in words and is put in brackets, so that a reader
    // can tell a unit without records from one whose records were filtered out.
    EXPECT_EQ(UnitHistoryTable(none, "since 2026-12-01, station BENCH-1"),
              "no records of unit 4K-0012345 (since 2026-12-01, station BENCH-1)\n");
    // The header is written even without records, so a program reading the file still finds its
    // columns.
    EXPECT_EQ(UnitHistoryCsv(none), "time,station,port,image,sha256,outcome,duration_s,errors\n");
    const std::string page = UnitHistoryHtml(none, {"brivane-report", "2026-12-17 10:00 UTC", "the database", ""});
    EXPECT_NE(page.find("<p>No records of this unit.</p>"), std::string::npos);
    EXPECT_EQ(page.find("<table"), std::string::npos);
}

}  // namespace

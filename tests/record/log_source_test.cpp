// Records from logs: lines split as bytes arrive and bounded, lines that are
// no record named by line number, old records, files and folders.

#include "log_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Has no id, station, program or duration_s, so what a test finds in those fields was filled in by
// the reader. The adjacent literals join into one line without a line end; the caller adds "\n" or
// "\r\n".
const std::string kOld =
    R"({"start":"2026-12-16T08:15:08.945Z","end":"2026-12-16T08:15:34.671Z","port":"ttyUSB0","adapter_serial":"A50285BI",)"
    R"("image":"RV270-4K_V1.07","blocks":645,"sha256":"43793d3b2c4d6e6edebdc162ba9997b841dd4cee6d082f36cddb4c71f6eddd92",)"
    R"("outcome":"success","exit_code":0,"blocks_accepted":645,"resends":1,"errors":["Ошибка CRC при передачи блока N:3"]})";

// The arguments go into the JSON unescaped, so they must hold no quote or backslash. No line end
// is added, which lets a case leave its last line unended.
std::string Line(const std::string& id, const std::string& station, const std::string& outcome = "success") {
    return R"({"start":"2026-12-16T09:00:00.000Z","end":"2026-12-16T09:00:30.000Z","port":"ttyUSB0","image":"RV270-4K_V1.07",)"
           R"("blocks":645,"sha256":"00","outcome":")" +
           outcome + R"(","exit_code":0,"blocks_accepted":645,"resends":0,"errors":[],"id":")" + id +
           R"(","station":")" + station + R"(","program":"brivane-flash 1.0","duration_s":24.5})";
}

struct Read {
    std::vector<UpdateRecord> records;
    MalformedLines malformed;
};

// No file is opened: "a.jsonl" is only the name put before the line number in what is reported.
Read ReadText(const std::string& text) {
    Read read;
    ReadLogText(
        text, "a.jsonl", [&](const UpdateRecord& r) { read.records.push_back(r); }, read.malformed);
    return read;
}

TEST(LineSplitter, SplitsLinesWhereverTheBytesBreakAndBoundsEach) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;  // "!" for a line over the limit
    };
    // The limit is 4 bytes, the line end aside: "abcd" passes and "abcde" does not. A final "\n"
    // starts no further line, while an empty line between two ends is still handed over.
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"abcd\nabcde\nx", {"abcd", "!", "x"}},
        {"abcdefghij\r\nabc\n", {"!", "abc"}},
        {"abcde", {"!"}},
    };
    for (const auto& c : cases) {
        // The first size feeds all the bytes at once, and 1 parts "\r" from "\n". With 3,
        // "abcd\nabcde\nx" arrives as "abc", "d\na", "bcd", "e\nx", so the line over the limit
        // spans three feeds.
        for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(testing::PrintToString(c.bytes) + " in pieces of " + std::to_string(piece));
            std::vector<std::string> lines;
            std::uint64_t last = 0;
            LineSplitter splitter(
                [&](std::string_view line, std::uint64_t number, bool tooLong) {
                    // Numbers start at 1 and run on across feeds; empty lines and lines over the
                    // limit take a number too.
                    EXPECT_EQ(number, ++last);
                    lines.push_back(tooLong ? "!" : std::string(line));
                },
                4);
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                splitter.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            // A last line without an end, such as the "x" above, is complete only once the input
            // is known to be over.
            splitter.Finish();
            EXPECT_EQ(lines, c.lines);
        }
    }
}

TEST(ReadLogText, NamesLinesThatAreNoRecordByNumberAndReadsTheRest) {
    const std::string text = Line("1", "A") + "\n" + "garbage\n" + Line("2", "A") + "\n" +
                             R"({"start":"2026-12-16T09:00:00.000Z","end":)" + "\n" +  // cut short
                             Line("3", "A", "exploded") + "\n" + "   \n" + R"({"start":"2026-12-16T09:00:00Z"})" +
                             "\n" + "[1,2]\n" + Line("4", "B");
    const Read read = ReadText(text);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[2].id, "4");
    EXPECT_EQ(read.records[2].station, "B");
    EXPECT_EQ(read.malformed.Count(), 5u);
    const std::vector<std::string> named = {
        "a.jsonl:2: not a JSON object",   "a.jsonl:4: not a JSON object", "a.jsonl:5: unknown outcome \"exploded\"",
        "a.jsonl:7: key 'end' not found", "a.jsonl:8: not a JSON object",
    };
    EXPECT_EQ(read.malformed.Named(), named);
}

TEST(ReadLogText, AGarbageLogNamesTenLinesAndCountsTheRest) {
    std::string text;
    // Each line starts with a terminal escape sequence; the reason expected below repeats none of
    // the line's bytes.
    for (int i = 0; i < 5000; ++i) text += "\x1b[2J not a record\n";
    const Read read = ReadText(text);
    EXPECT_EQ(read.malformed.Count(), 5000u);
    ASSERT_EQ(read.malformed.Named().size(), MalformedLines::kNamed);
    EXPECT_EQ(read.malformed.Named().back(), "a.jsonl:10: not a JSON object");
}

TEST(ReadLogText, ALineOverTheBoundIsNoRecordAndTheNextOneIsRead) {
    // The wrapping adds 15 bytes to kMaxLogLine, so the line is over the bound by its length
    // alone. It is well-formed JSON, which shows that the length decides the reason given.
    const std::string huge = R"({"errors":[")" + std::string(kMaxLogLine, 'x') + R"("]})";
    const Read read = ReadText(Line("1", "A") + "\n" + huge + "\n" + Line("2", "A") + "\n");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.malformed.Named(), std::vector<std::string>{"a.jsonl:2: longer than 1 MiB"});
}

TEST(ReadLogText, ARecordWrittenBeforeIdsStationsAndDurations) {
    const Read read = ReadText(kOld + "\r\n" + kOld + "\n");
    ASSERT_EQ(read.records.size(), 2u);
    const UpdateRecord& record = read.records[0];
    EXPECT_EQ(record.station, "");
    EXPECT_EQ(record.outcome, UpdateOutcome::Success);
    // 34.671 - 8.945 = 25.726 s, as both times fall in the same minute.
    EXPECT_DOUBLE_EQ(record.durationSeconds, 25.726);  // from start to end
    // Named by its bytes, the line end aside: read again, it is the same record.
    EXPECT_EQ(record.id.size(), 36u);
    EXPECT_EQ(read.records[1].id, record.id);
}

class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder / "sub"); }
    void TearDown() override { fs::remove_all(folder); }
    // The stream is a temporary, closed at the end of its statement, so the bytes are written out
    // before the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    }

    // A folder of this test's own: CTest runs the tests side by side.
    const fs::path folder =
        fs::temp_directory_path() /
        ("brivane-report-logs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(std::random_device()()));
};

TEST_F(LogFilesTest, AFolderIsItsJsonlFilesInNameOrder) {
    // b is written before a, so the order expected below cannot come from the order of creation.
    const std::string b = Write("b.jsonl", ""), a = Write("a.JSONL", ""), notes = Write("notes.txt", "");
    Write("sub/c.jsonl", "");
    const auto files = LogFiles({folder.string(), notes});
    ASSERT_TRUE(files.Ok()) << files.Reason();
    // The extension matches in either case, and sub/c.jsonl is left out because subfolders are not
    // entered. notes.txt is taken whatever its extension, since it was named itself.
    EXPECT_EQ(*files, (std::vector<std::string>{a, b, notes}));
    fs::remove(a);
    fs::remove(b);
    // notes.txt and sub/c.jsonl are still there, but neither counts as a log of this folder.
    const auto none = LogFiles({folder.string()});
    ASSERT_FALSE(none.Ok());
    EXPECT_EQ(none.Reason(), "the folder " + folder.string() + " holds no log (*.jsonl)");
}

TEST_F(LogFilesTest, ReadsEveryFileAndRefusesOneThatCannotBeRead) {
    // The second log ends in a line cut short: no record, named, never fatal.
    const std::string a = Write("a.jsonl", Line("1", "A") + "\n" + Line("2", "A") + "\n");
    const std::string b = Write("b.jsonl", Line("3", "B") + "\n" + Line("4", "B").substr(0, 40));
    std::vector<std::string> ids;
    MalformedLines malformed;
    // All three reads share this sink and the malformed list, so ids and names are compared before
    // the failing reads can add to them.
    const auto sink = [&](const UpdateRecord& r) { ids.push_back(r.id); };
    ASSERT_TRUE(ReadLogs({a, b}, sink, malformed).Ok());
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(malformed.Named(), std::vector<std::string>{b + ":2: not a JSON object"});

    const std::string missing = (folder / "missing.jsonl").string();
    const Status read = ReadLogs({a, missing}, sink, malformed);
    ASSERT_FALSE(read.Ok());
    // rfind from position 0 tests for a prefix; the system's own words after it may differ.
    EXPECT_EQ(read.Reason().rfind("cannot read " + missing + ": ", 0), 0u) << read.Reason();
    // ReadLogs does not expand a folder as LogFiles does: given one, it must fail, not pass for an
    // empty log.
    const Status folderRead = ReadLogs({(folder / "sub").string()}, sink, malformed);
    EXPECT_FALSE(folderRead.Ok());
}

}  // namespace

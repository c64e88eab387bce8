// The line page over logs: each reading takes what the logs gained, and its
// figures are those of a fresh whole reading.

#include "line_logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "line_counter.h"
#include "line_json.h"
#include "log_source.h"
#include "records.h"

namespace {

namespace fs = std::filesystem;

TimePoint At(const std::string& text) { return *ParseIsoUtc(text); }

// Records of a station, one a minute from `from` on, every third one failed.
std::string Lines(const std::string& station, int count, const std::string& day = "2026-12-16", int first = 0) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        std::string minute = std::to_string(i % 60);
        if (minute.size() < 2) minute.insert(minute.begin(), '0');
        RecordFields fields{station + "-" + day + "-" + std::to_string(i),
                            day + "T" + std::to_string(10 + i / 60) + ":" + minute + ":00Z", station};
        if (i % 3 == 2) fields.outcome = UpdateOutcome::TimedOut;
        // Built up: GCC 12 takes a literal plus a string for an overlapping copy.
        fields.unit = "U";
        *fields.unit += std::to_string(i % 7);
        text += RecordJson(MakeRecord(fields));  // a line, ended
    }
    return text;
}

class LineLogsTest : public ::testing::Test {
protected:
    ~LineLogsTest() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::uintmax_t Write(const std::string& name, const std::string& text, bool append = false) {
        fs::create_directories(folder);
        std::ofstream(folder / name, append ? std::ios::app | std::ios::binary : std::ios::binary) << text;
        return text.size();
    }

    // A log written anew under another name and renamed over it: a file of its own.
    std::uintmax_t Replace(const std::string& name, const std::string& text) {
        Write(name + ".new", text);
        fs::rename(folder / (name + ".new"), folder / name);
        return text.size();
    }

    // The page's JSON of figures, as its clients get it.
    static std::string Json(const LineFigures& figures, TimePoint since) {
        return LineJson(ComputeLineView(figures, since, since + std::chrono::hours(20), {}));
    }

    // What a reading of every log from its start gives.
    std::string Whole(TimePoint since, std::optional<TimePoint> now = std::nullopt) const {
        RecordFilter filter;
        filter.since = since;
        LineCounter counter(filter, now);
        MalformedLines malformed;
        const auto files = LogFiles({folder.string()});
        EXPECT_TRUE(files.Ok());
        const Status read = ReadLogs(
            *files, [&counter](const UpdateRecord& record) { counter.Add(record); }, malformed);
        EXPECT_TRUE(read.Ok());
        return Json(counter.Figures(), since);
    }

    std::string Followed(LineLogs& logs, TimePoint since, std::optional<TimePoint> now = std::nullopt) {
        const auto figures = logs.Read(since, now);
        EXPECT_TRUE(figures.Ok()) << figures.Reason();
        return figures ? Json(*figures, since) : std::string();
    }

    const fs::path folder =
        fs::temp_directory_path() /
        ("brivane-line-logs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(std::random_device()()));
};

TEST_F(LineLogsTest, AReadingTakesWhatTheLogsGainedAndCountsAsAWholeReading) {
    const TimePoint since = At("2026-12-16T00:00:00Z");
    const std::string torn = Lines("B", 1, "2026-12-16", 40);
    Write("a.jsonl", Lines("A", 300));  // never changes
    Write("b.jsonl", Lines("B", 20) + torn.substr(0, 50));
    Write("c.jsonl", Lines("C", 30));
    Write("d.jsonl", Lines("D", 30));
    Write("e.jsonl", Lines("E", 10));
    // A record whose line is not ended counts as the whole reading counts it, until its line turns out longer.
    const std::string unended = Lines("F", 5);
    Write("f.jsonl", unended.substr(0, unended.size() - 1));
    Write("g.jsonl", Lines("G", 4) + "{\"id\":\"cut");
    // An id met again later in the logs counts where the whole reading meets it first.
    Write("z.jsonl", Lines("Z", 3));
    LineLogs logs({folder.string()});
    EXPECT_EQ(Followed(logs, since), Whole(since));

    // Only appended to, or new: what was counted stands, and the rest is added.
    std::uintmax_t gained = torn.size() + 1;  // the torn line is read again from its start, and the byte before it
    gained += Write("b.jsonl", torn.substr(50) + Lines("B", 10, "2026-12-16", 41), true);
    RecordFields again{"Z-2026-12-16-1", "2026-12-16T09:00:00Z", "B"};
    again.outcome = UpdateOutcome::NoAnswer;
    gained += Write("b.jsonl", RecordJson(MakeRecord(again)), true) + 1;
    gained += Write("h.jsonl", Lines("H", 6));
    const std::string f9 = Lines("F", 1, "2026-12-16", 9);
    std::string continued = "\n";
    continued += f9.substr(0, f9.size() - 1);
    gained += 1 + Write("f.jsonl", continued, true);
    std::uint64_t before = logs.BytesRead();
    EXPECT_EQ(Followed(logs, since), Whole(since));
    // a.jsonl, c.jsonl, d.jsonl, e.jsonl and z.jsonl are not read again.
    EXPECT_LE(logs.BytesRead() - before, gained);

    // Replaced, shrunk, gone, or a last line that goes on: read again whole, or let go.
    gained = Replace("c.jsonl", Lines("C", 12) + Lines("C", 3, "2026-12-16", 50));
    std::filesystem::resize_file(folder / "d.jsonl", Lines("D", 8).size());
    gained += Lines("D", 8).size();
    gained += Write("d.jsonl", Lines("D", 2, "2026-12-16", 9), true);
    fs::remove(folder / "e.jsonl");
    Write("f.jsonl", "x\n", true);
    gained += 2 + fs::file_size(folder / "f.jsonl");
    gained += 11 + Write("g.jsonl", "\"}\n" + Lines("G", 1, "2026-12-16", 9), true);
    before = logs.BytesRead();
    EXPECT_EQ(Followed(logs, since), Whole(since));
    EXPECT_LE(logs.BytesRead() - before, gained);

    const std::uint64_t still = logs.BytesRead();
    EXPECT_EQ(Followed(logs, since), Whole(since));
    EXPECT_EQ(logs.BytesRead(), still);
}

TEST_F(LineLogsTest, RecordsThatLeaveTheWindowLeaveTheFigures) {
    Write("a.jsonl", Lines("A", 40, "2026-12-16") + Lines("A", 5, "2026-12-17"));
    Write("b.jsonl", Lines("B", 30, "2026-12-16"));
    LineLogs logs({folder.string()});
    const TimePoint first = At("2026-12-16T00:00:00Z"), next = At("2026-12-17T00:00:00Z");
    EXPECT_EQ(Followed(logs, first), Whole(first));
    const std::uint64_t read = logs.BytesRead();
    Write("b.jsonl", Lines("B", 3, "2026-12-17"), true);
    EXPECT_EQ(Followed(logs, next), Whole(next));
    EXPECT_EQ(Followed(logs, At("2026-12-17T10:30:00Z")), Whole(At("2026-12-17T10:30:00Z")));
    EXPECT_LE(logs.BytesRead() - read, Lines("B", 3, "2026-12-17").size() + 1);
    // A clock set back: what left the window comes back with it.
    EXPECT_EQ(Followed(logs, first), Whole(first));
}

TEST_F(LineLogsTest, ARecordFromAClockAheadIsTakenAsTheViewsNowFindsIt) {
    RecordFields ahead{"A-ahead", "2026-12-16T12:00:00Z", "A"};
    Write("a.jsonl", Lines("A", 40) + RecordJson(MakeRecord(ahead)));
    Write("b.jsonl", Lines("B", 20));
    LineLogs logs({folder.string()});
    const TimePoint since = At("2026-12-16T00:00:00Z");
    EXPECT_EQ(Followed(logs, since), Whole(since));
    const std::uint64_t read = logs.BytesRead();
    // Ahead, still ahead, caught up with (and gaining a record then), ahead again: the logs are not read again.
    std::uint64_t gained = 0;
    for (const char* now : {"2026-12-16T11:00:00Z", "2026-12-16T11:00:30Z", "2026-12-16T11:59:30Z",
                            "2026-12-16T11:59:40Z", "2026-12-16T11:00:00Z"}) {
        if (std::string(now) == "2026-12-16T11:59:40Z")
            gained += Write("b.jsonl", Lines("B", 1, "2026-12-16", 50), true);
        EXPECT_EQ(Followed(logs, since, At(now)), Whole(since, At(now))) << now;
    }
    EXPECT_LE(logs.BytesRead() - read, gained + 1);
}

}  // namespace

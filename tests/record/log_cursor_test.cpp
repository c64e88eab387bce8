// The delivery cursor on its own: where it starts from LOG.delivered, what it
// counts as the log changes, and what it keeps of each line passed.

#include "log_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <span>
#include <sstream>

#include "sha256.h"
#include "update_record.h"

namespace fs = std::filesystem;

namespace {

// One record's line, its id given so that a case can name it.
std::string Line(const std::string& id) {
    UpdateRecord r;
    r.port = "/dev/ttyUSB0";
    r.imageTitle = "RV270-4K_V1.07";
    r.blocks = 645;
    r.outcome = UpdateOutcome::Success;
    r.blocksAccepted = 645;
    r.id = id;
    r.station = "line1-st1";
    return RecordJson(r);
}

// Lines for records a0, a1, ... (or another prefix).
std::string Lines(int count, const std::string& prefix = "a") {
    std::string text;
    for (int i = 0; i < count; ++i) text += Line(prefix + std::to_string(i));
    return text;
}

std::string Progress(std::size_t offset, const std::string& id) { return std::to_string(offset) + " " + id + "\n"; }

// How LOG.delivered names a line that was no record: "-" and its bytes' hash.
std::string Mark(const std::string& line) {
    return "-" + Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())).substr(0, 16);
}

class Cursor : public ::testing::Test {
protected:
    void SetUp() override {
        // Named for this process too, as the spool's tests are.
        static const std::string process = std::to_string(std::random_device{}());
        m_log = (fs::temp_directory_path() /
                 ("brivane-cursor-" + process + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        Clear();
    }
    void TearDown() override { Clear(); }
    void Clear() {
        fs::remove(m_log);
        fs::remove(LogCursor::ProgressPath(m_log));
    }
    static void Write(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
        std::ofstream file(path, std::ios::binary | std::ios::out | mode);
        file << bytes;
    }
    void WriteLog(const std::string& bytes) { Write(m_log, bytes); }
    void AppendLog(const std::string& bytes) { Write(m_log, bytes, std::ios::app); }
    std::string Kept() const {
        std::ifstream file(LogCursor::ProgressPath(m_log), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string m_log;
};

TEST_F(Cursor, StartsWhereDeliveryGotToWhileTheLogStillAgrees) {
    const std::string three = Lines(3);
    const std::size_t two = Lines(2).size();
    const std::string torn = Line("t").substr(0, 40);
    const struct {
        const char* name;
        std::string log;
        std::optional<std::string> kept;  // LOG.delivered, if there is one
        std::size_t offset;
        std::size_t waiting;
    } cases[] = {
        {"a fresh log", three, std::nullopt, 0, 3},
        {"all delivered", three, Progress(three.size(), "a2"), three.size(), 0},
        {"delivered, then the log grew", three + Lines(2, "b"), Progress(three.size(), "a2"), three.size(), 2},
        {"part delivered", three, Progress(two, "a1"), two, 1},
        {"the last line there was no record", three + "no record\n" + Line("b0"),
         Progress(three.size() + 10, Mark("no record\n")), three.size() + 10, 1},
        // Older releases named such a line "-" alone, which tells no log from another.
        {"a bare dash names no line", three + "no record\n" + Line("b0"), Progress(three.size() + 10, "-"), 0, 5},
        {"replaced after a line that was no record", Lines(5, "b"), Progress(Lines(2, "b").size(), Mark("x\n")), 0, 5},
        {"a torn last line is not yet waiting", three + torn, Progress(two, "a1"), two, 1},
        {"only a torn line after it", three + torn, Progress(three.size(), "a2"), three.size(), 0},
        {"replaced by a shorter log", Lines(2, "b"), Progress(three.size(), "a2"), 0, 2},
        {"replaced by a longer log", Lines(5, "b"), Progress(three.size(), "a2"), 0, 5},
        {"an id that is not the record there", three, Progress(three.size(), "a1"), 0, 3},
        {"an offset inside a line", three, Progress(two + 7, "a1"), 0, 3},
        {"an offset past the log's end", three, Progress(three.size() + 1, "-"), 0, 3},
        {"an offset past any file's end", three, "18446744073709551615 a2\n", 0, 3},
        {"offset zero", three, Progress(0, "-"), 0, 3},
        {"no id", three, std::to_string(two) + "\n", 0, 3},
        {"not numbers", three, "delivered a1\n", 0, 3},
        {"empty", three, "", 0, 3},
        {"no log at all", "", Progress(two, "a1"), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        if (!c.log.empty()) WriteLog(c.log);
        if (c.kept) Write(LogCursor::ProgressPath(m_log), *c.kept);
        LogCursor cursor(m_log);
        EXPECT_EQ(cursor.Offset(), c.offset);
        EXPECT_EQ(cursor.Look(), c.waiting);
        EXPECT_EQ(cursor.Waiting(), c.waiting);
        EXPECT_EQ(cursor.Ahead(), c.log.substr(std::min(c.offset, c.log.size())));
        if (c.kept) {
            EXPECT_EQ(Kept(), *c.kept) << "only a line passed changes what is kept";
        }
    }
}

TEST_F(Cursor, CountsWhatTheLogGainsAndCountsAgainALogThatShrank) {
    const std::string torn = Line("t");
    const struct {
        const char* name;
        std::string before;
        int passed;  // lines delivered before the log changes
        std::function<void()> change;
        std::size_t waiting;
    } cases[] = {
        {"grew", Lines(2), 0, [this] { AppendLog(Lines(3, "b")); }, 5},
        {"grew after some were passed", Lines(4), 3, [this] { AppendLog(Lines(2, "b")); }, 3},
        {"a torn line", Lines(2), 0, [&] { AppendLog(torn.substr(0, 30)); }, 2},
        {"a torn line completed", Lines(2) + torn.substr(0, 30), 1, [&] { AppendLog(torn.substr(30)); }, 2},
        {"replaced by a shorter log", Lines(5), 0, [this] { WriteLog(Lines(2, "b")); }, 2},
        // The line delivered last is not where it was: the new log is sent from its start.
        {"cut below the cursor", Lines(5), 4, [this] { WriteLog(Lines(2, "b")); }, 2},
        {"removed", Lines(5), 1, [this] { fs::remove(m_log); }, 0},
        {"unchanged", Lines(3), 2, [] {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        WriteLog(c.before);
        LogCursor cursor(m_log);
        cursor.Look();
        std::string ahead = cursor.Ahead();
        for (int i = 0; i < c.passed; ++i) {
            const std::size_t size = ahead.find('\n') + 1;
            std::string id = "a";  // built so, as GCC 12 warns falsely of "a" + a temporary
            id += std::to_string(i);
            cursor.Pass(ahead.substr(0, size), id);
            ahead.erase(0, size);
        }
        c.change();
        EXPECT_EQ(cursor.Look(), c.waiting);
        // Whatever the way there, a cursor made afresh at the same place counts the same.
        LogCursor fresh(m_log);
        if (fresh.Offset() == cursor.Offset()) {
            EXPECT_EQ(fresh.Look(), c.waiting);
        }
    }
}

TEST_F(Cursor, LooksAtEachByteOfTheLogOnce) {
    WriteLog(Lines(3));
    LogCursor cursor(m_log);
    ASSERT_EQ(cursor.Look(), 3u);
    // The log does not change in place; doing so here shows that what was
    // counted is not read again when the log grows.
    std::string same = Lines(3);
    std::replace(same.begin(), same.end(), '\n', ' ');
    WriteLog(same);
    AppendLog(Lines(2, "b"));
    EXPECT_EQ(cursor.Look(), 5u);
}

TEST_F(Cursor, KeepsEachLinePassedAsTheNextRunReadsIt) {
    const std::string log = Lines(2) + "no record\n";
    WriteLog(log);
    LogCursor cursor(m_log);
    ASSERT_EQ(cursor.Look(), 3u);
    const std::size_t first = Line("a0").size();
    cursor.Pass(log.substr(0, first), "a0");
    EXPECT_EQ(Kept(), Progress(first, "a0"));
    EXPECT_EQ(cursor.Waiting(), 2u);
    EXPECT_EQ(cursor.Ahead(), log.substr(first));
    cursor.Pass(Line("a1"), "a1");
    cursor.Pass("no record\n", "");
    EXPECT_EQ(Kept(), Progress(log.size(), Mark("no record\n")));
    EXPECT_EQ(cursor.Waiting(), 0u);
    EXPECT_EQ(cursor.Ahead(), "");
    EXPECT_EQ(LogCursor(m_log).Offset(), log.size());
}

TEST_F(Cursor, PassesOverALineTooLongToBeARecordOnceItEnds) {
    const std::string head = Line("a0");
    const std::string longLine(LogCursor::kLongestLine * 2 + 5, 'x');
    WriteLog(head + longLine);
    LogCursor cursor(m_log);
    cursor.Pass(head, "a0");
    EXPECT_EQ(cursor.Look(), 0u);
    const std::string ahead = cursor.Ahead();
    EXPECT_EQ(ahead.size(), LogCursor::kLongestLine);
    EXPECT_EQ(ahead.find('\n'), std::string::npos);
    EXPECT_FALSE(cursor.PassLongLine()) << "its end is not written yet";
    EXPECT_EQ(cursor.Offset(), head.size());

    AppendLog("\n" + Line("b0"));
    EXPECT_TRUE(cursor.PassLongLine());
    const std::size_t after = head.size() + longLine.size() + 1;
    EXPECT_EQ(cursor.Offset(), after);
    EXPECT_EQ(Kept(), Progress(after, Mark(longLine.substr(longLine.size() + 1 - LogCursor::kLongestLine) + "\n")));
    EXPECT_EQ(cursor.Look(), 1u);
    EXPECT_EQ(cursor.Ahead(), Line("b0"));
    EXPECT_EQ(LogCursor(m_log).Offset(), after) << "a later run finds the long line where it was";
}

// Two deliverers on one log (a second --deliver, a station's sender): each
// goes by its own place, whatever the other keeps in LOG.delivered, so that
// neither takes the other's progress (nor its count) for its own. What is
// kept may go back when the slower saves last: that only sends again.
TEST_F(Cursor, TwoDeliverersOnOneLogEachGoByTheirOwnPlace) {
    const std::string log = Lines(6);
    WriteLog(log);
    LogCursor first(m_log), second(m_log);
    ASSERT_EQ(first.Look(), 6u);
    ASSERT_EQ(second.Look(), 6u);
    const auto pass = [](LogCursor& cursor, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string ahead = cursor.Ahead();
            const std::string line = ahead.substr(0, ahead.find('\n') + 1);
            cursor.Pass(line, ParseRecord(line)->id);
        }
    };
    // The other's temporary file, half written, is neither taken away nor renamed.
    const std::string othersPartial = LogCursor::ProgressPath(m_log) + ".partial";
    Write(othersPartial, "");
    pass(first, 1);
    pass(second, 5);
    EXPECT_TRUE(fs::exists(othersPartial)) << "another's temporary file is left to it";
    EXPECT_EQ(Kept(), Progress(Lines(5).size(), "a4"));
    pass(first, 1);
    EXPECT_EQ(Kept(), Progress(Lines(2).size(), "a1")) << "back: only sent again";
    EXPECT_EQ(LogCursor(m_log).Offset(), Lines(2).size());

    // A place that could not be kept for a while: the cursor stays where it
    // is and counts what waits after it, never the other's place.
    fs::remove(LogCursor::ProgressPath(m_log));
    fs::create_directory(LogCursor::ProgressPath(m_log));
    pass(first, 1);
    EXPECT_FALSE(first.Usable());
    fs::remove(LogCursor::ProgressPath(m_log));
    Write(LogCursor::ProgressPath(m_log), Progress(log.size(), "a5"));
    ASSERT_TRUE(first.Usable());
    EXPECT_EQ(first.Offset(), Lines(3).size());
    EXPECT_EQ(first.Waiting(), 3u);
    EXPECT_EQ(first.Look(), 3u);
    EXPECT_EQ(first.Ahead(), log.substr(Lines(3).size()));
    EXPECT_EQ(Kept(), Progress(Lines(3).size(), "a2")) << "its own place is kept again";
    fs::remove(othersPartial);
}

#ifndef _WIN32
// LOG.delivered is written like every other file: never through a link, and
// whatever is not a regular file there (a FIFO would hold the sender for
// good) stops delivery with a reason, the whole log waiting, until it goes.
TEST_F(Cursor, WhatIsNoRegularFileAtItsPlaceStopsDeliveryWithAReason) {
    const std::string victim = m_log + ".victim";
    const std::string progress = LogCursor::ProgressPath(m_log);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"a symbolic link", [&] { fs::create_symlink(victim, progress); }, "a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(progress.c_str(), 0600), 0); }, "a FIFO"},
        {"a directory", [&] { fs::create_directory(progress); }, "a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        Write(victim, "kept\n");
        WriteLog(Lines(3));
        c.make();
        LogCursor cursor(m_log);
        const Status usable = cursor.Usable();
        ASSERT_FALSE(usable);
        EXPECT_NE(usable.Reason().find(c.said), std::string::npos) << usable.Reason();
        EXPECT_EQ(cursor.Offset(), 0u);
        EXPECT_EQ(cursor.Look(), 3u) << "the whole log waits";
        fs::remove_all(progress);
        ASSERT_TRUE(cursor.Usable()) << "usable again once it is gone";
        cursor.Pass(Line("a0"), "a0");
        EXPECT_EQ(Kept(), Progress(Line("a0").size(), "a0"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(progress)));
        std::ifstream kept(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept\n") << "nothing written through";
        fs::remove(victim);
    }
    // Made while delivering: what the cursor passes is not kept, and it says so.
    Clear();
    WriteLog(Lines(2));
    LogCursor cursor(m_log);
    ASSERT_TRUE(cursor.Usable());
    fs::create_symlink(victim, LogCursor::ProgressPath(m_log));
    cursor.Pass(Line("a0"), "a0");
    EXPECT_FALSE(cursor.Usable());
    EXPECT_FALSE(fs::exists(victim));
    fs::remove(LogCursor::ProgressPath(m_log));
}
#endif

}  // namespace

// The headless updater's job and report in-process, on simulated devices'
// in-memory lines.

#include "flash_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "event_loop.h"
#include "flash_report.h"
#include "memory_line.h"
#include "protocol.h"
#include "scripted_line.h"
#include "update_record.h"

namespace {

using namespace std::chrono_literals;

// What a report printed, through a temporary file (memory streams are not everywhere).
struct Captured {
    std::FILE* file = std::tmpfile();
    ~Captured() { std::fclose(file); }
    std::string Text() const {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
        return text;
    }
};

std::unique_ptr<FirmwareImage> SmallImage(int blocks) {
    auto image = std::make_unique<FirmwareImage>();
    image->iLength = blocks;
    for (int i = 0; i < blocks; ++i) image->blocks[static_cast<std::size_t>(i)].fill(static_cast<std::uint8_t>(i));
    return image;
}

// Calls a function when a job's last block is accepted, before the job's own
// reaction to it has run: as a Ctrl+C arriving just then.
struct AtLastBlock : FlashObserver {
    EventLoop& loop;
    std::function<void()> action;
    AtLastBlock(EventLoop& l, std::function<void()> a) : loop(l), action(std::move(a)) {}
    void Progress(const FlashJob& job) override {
        if (job.BlocksAccepted() == job.BlockCount()) loop.Post(action);
    }
};

TEST(FlashJob, CtrlCAfterTheLastAcceptanceCountsAsSuccess) {
    auto image = SmallImage(5);
    MemoryLine line;
    EventLoop loop;
    FlashJob* job = nullptr;
    AtLastBlock observer(loop, [&] { job->Interrupt(SIGINT); });
    FlashJob flashJob("memory", *image, loop, observer, &line);
    job = &flashJob;
    flashJob.Start(0);
    ASSERT_TRUE(loop.RunUntil([&] { return flashJob.Done(); }, 10s));
    EXPECT_EQ(flashJob.Outcome(), UpdateOutcome::Success);
    EXPECT_EQ(flashJob.BlocksAccepted(), 5);
    EXPECT_EQ(line.ReceivedBlocks().size(), 5u);
}

TEST(FlashJob, EachStopSignalHasItsExitCode) {
    auto image = SmallImage(50);
    struct Case {
        int signal;
        int exitCode;
    };
    // Ctrl+C; SIGTERM, which Windows gives for Ctrl+Break and the console closing.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal);
        DeviceOptions off;
        off.powerOnDelay = std::chrono::hours(1);
        MemoryLine line(off);
        EventLoop loop;
        FlashObserver quiet;
        FlashJob job("memory", *image, loop, quiet, &line);
        job.Start(0);
        loop.Post([&] { job.Interrupt(c.signal); });
        ASSERT_TRUE(loop.RunUntil([&] { return job.Done(); }, 10s));
        EXPECT_EQ(job.Outcome(), UpdateOutcome::Interrupted);
        EXPECT_EQ(ExitCode(job), c.exitCode);
    }
}

TEST(FlashJob, CtrlCMidUpdateIsAnInterruption) {
    auto image = SmallImage(50);
    MemoryLine line;
    EventLoop loop;
    struct Midway : FlashObserver {
        EventLoop& loop;
        FlashJob* job = nullptr;
        std::vector<std::string> errors;
        explicit Midway(EventLoop& l) : loop(l) {}
        void Progress(const FlashJob& j) override {
            if (j.BlocksAccepted() == 10) loop.Post([this] { job->Interrupt(SIGINT); });
        }
        void BlockError(const FlashJob&, const std::string& line) override { errors.push_back(line); }
    } observer(loop);
    FlashJob job("memory", *image, loop, observer, &line);
    observer.job = &job;
    job.Start(0);
    ASSERT_TRUE(loop.RunUntil([&] { return job.Done(); }, 10s));
    EXPECT_EQ(job.Outcome(), UpdateOutcome::Interrupted);
    EXPECT_GE(job.BlocksAccepted(), 10);
    // At most the frame in flight when Ctrl+C came, nothing after it.
    EXPECT_LE(line.FramesReceived(), job.BlocksAccepted() + 1);
    EXPECT_TRUE(observer.errors.empty());
}

// A job on a line the test speaks for, on a clock the test moves, keeping the error lines it was told.
struct ScriptedJob : FlashObserver {
    std::unique_ptr<FirmwareImage> image;
    ScriptedLine line;
    ManualClock clock;
    EventLoop loop{clock};
    std::vector<std::string> errors;
    FlashJob job;
    explicit ScriptedJob(int blocks) : image(SmallImage(blocks)), job("line", *image, loop, *this, &line) {
        job.Start(0);
    }
    void BlockError(const FlashJob&, const std::string& text) override { errors.push_back(text); }
    // One byte from the device, then time for the loop.
    void Says(std::uint8_t byte, std::chrono::milliseconds then) {
        line.receiver(&byte, 1);
        AdvanceLoop(clock, loop, then);
    }
};

TEST(FlashJob, AReplyThatArrivesAfterTheOutcomeIsNoErrorOfIt) {
    ScriptedJob run(50);
    for (int i = 0; i < 4; ++i) run.Says(REPLY_OK, 10ms);
    ASSERT_EQ(run.job.BlocksAccepted(), 3);
    run.job.Interrupt(SIGINT);
    ASSERT_EQ(run.job.Outcome(), UpdateOutcome::Interrupted);
    run.Says(REPLY_OK, 10ms);  // the answer to the frame that was in flight when Ctrl+C came
    EXPECT_TRUE(run.errors.empty());
}

TEST(FlashJob, AFloodOfNoticesEndsInOneLineThatCountsTheRest) {
    ScriptedJob run(5);
    // Noise in each of 80 request periods while the device stays off: 80 notices.
    for (int i = 0; i < 80; ++i) run.Says(0x55, 100ms);
    run.job.Interrupt(SIGINT);
    ASSERT_TRUE(run.job.Done());
    ASSERT_EQ(run.errors.size(), static_cast<std::size_t>(ErrorLineCap::kMaxLines));
    EXPECT_EQ(run.errors[48], "Ошибка запроса: 0x55");
    EXPECT_EQ(run.errors.back(), "... and 31 more error lines");
}

// Every line one JSON object, of valid UTF-8 with no control byte in it.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        const std::string line = text.substr(from, end - from);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            << line;
        objects.push_back(nlohmann::json::parse(line));  // throws on invalid UTF-8
        from = end + 1;
    }
    EXPECT_EQ(from, text.size()) << "a last line without its newline";
    return objects;
}

TEST(FlashReport, ControlCharactersAndInvalidUtf8NeverReachTheOutputRaw) {
    Captured out;
    auto image = SmallImage(1);
    MemoryLine line;
    EventLoop loop;
    const auto report = FlashReport::Make(ReportStyle::Json, out.file);
    // A port name from the command line: shown escaped, in the JSON as on a terminal.
    FlashJob job("tty\x1b[31m\x07\xff", *image, loop, *report, &line);
    report->Waiting(job);
    report->BlockError(job, "bell\x07 and newline\n, \xfe");
    const auto objects = JsonLines(out.Text());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], nlohmann::json::parse(R"({"event":"waiting","port":"tty\\x1b[31m\\x07\\xff"})"));
    EXPECT_EQ(objects[1]["port"], "tty\\x1b[31m\\x07\\xff");
    EXPECT_EQ(objects[1]["text"], "bell\x07 and newline\n, \uFFFD");

    // The production record: the same keys in the same order, a title with controls and invalid UTF-8.
    UpdateRecord record;
    record.port = "COM\x1b\xff";
    record.imageTitle = "RV\x07\xc3(";
    record.sha256 = "ab";
    record.outcome = UpdateOutcome::TimedOut;
    record.exitCode = 5;
    record.errors = {"\xff\x01"};
    record.unit = "U\x1b[2J";
    const auto recorded = JsonLines(RecordJson(record));
    ASSERT_EQ(recorded.size(), 1u);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(RecordJson(record));
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"start", "end", "port", "image", "blocks", "sha256", "outcome",
                                              "exit_code", "blocks_accepted", "resends", "errors", "id", "station",
                                              "program", "duration_s", "unit", "release", "signer"}));
    EXPECT_EQ(recorded[0]["port"], "COM\\x1b\\xff");
    EXPECT_EQ(recorded[0]["image"], "RV\\x07\\xc3(");
    EXPECT_EQ(recorded[0]["outcome"], "timeout");
    EXPECT_EQ(recorded[0]["unit"], "U\\x1b[2J");
    EXPECT_EQ(recorded[0]["errors"], nlohmann::json::parse(R"(["\uFFFD\u0001"])"));
}

TEST(FlashReport, PrintableEscapesWhatCouldSteerATerminal) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"ttyUSB0", "ttyUSB0"},
        {"RV270-4K_V1.07", "RV270-4K_V1.07"},
        {"Ошибка ÿ", "Ошибка ÿ"},
        {"a\x1b[2Jb\x07", "a\\x1b[2Jb\\x07"},
        {"\x7f", "\\x7f"},
        {"img\xff.bin", "img\\xff.bin"},
        {"\xc2\x9b", "\\xc2\\x9b"},           // C1 control, well formed
        {"\xe2\x82", "\\xe2\\x82"},           // cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

TEST(FlashReport, TheProgressLineFitsANarrowTerminal) {
    for (const int width : {0, 20, 45}) {
        SCOPED_TRACE(width);
        Captured out;
        auto image = SmallImage(30);
        MemoryLine line;
        EventLoop loop;
        const auto report = FlashReport::Make(ReportStyle::Terminal, out.file);
        report->SetWidth(width);
        FlashJob job("ttyUSB0", *image, loop, *report, &line);
        job.Start(0);
        ASSERT_TRUE(loop.RunUntil([&] { return job.Done(); }, 10s));
        const std::string printed = out.Text();

        // Each redraw: "\r\033[K" and the line, up to the next redraw.
        int redraws = 0;
        bool barShown = false;
        for (std::size_t at = printed.find("\r\033[K"); at != std::string::npos; at = printed.find("\r\033[K", at)) {
            at += 4;
            const std::size_t end = printed.find_first_of("\r\n", at);
            // A clear before a plain line, which may wrap like any line.
            if (end == std::string::npos || printed[end] == '\n') continue;
            const std::string drawn = printed.substr(at, end - at);
            ++redraws;
            barShown = barShown || drawn.find('[') != std::string::npos;
            EXPECT_NE(drawn.find("/30 ("), std::string::npos) << "a percent however narrow: " << drawn;
            if (width > 0) {
                EXPECT_LT(static_cast<int>(drawn.size()), width) << drawn;
            }
        }
        EXPECT_GT(redraws, 0);
        EXPECT_EQ(barShown, width == 0) << "the bar goes first when there is no room";
    }
}

// A console that takes no escape sequences (the classic Windows one): each
// redraw blanks what the last one drew with spaces, and every byte goes
// through the terminal's own writer.
TEST(FlashReport, WithoutEscapesARedrawBlanksTheLineWithSpaces) {
    Captured out;
    auto image = SmallImage(30);
    MemoryLine line;
    EventLoop loop;
    std::string written;
    const auto report = FlashReport::Make(ReportStyle::Terminal, out.file);
    report->SetTerminal(
        [&](const std::string& text) {
            written += text;
            return true;
        },
        false);
    report->SetWidth(60);
    FlashJob job("COM7", *image, loop, *report, &line);
    job.Start(0);
    ASSERT_TRUE(loop.RunUntil([&] { return job.Done(); }, 10s));
    EXPECT_TRUE(out.Text().empty());
    EXPECT_EQ(written.find('\033'), std::string::npos) << written;
    // The first drawing starts at the line's start; later ones first blank the last.
    const std::size_t first = written.find("\rCOM7  ");
    ASSERT_NE(first, std::string::npos) << written;
    const std::size_t next = written.find('\r', first + 1);
    ASSERT_NE(next, std::string::npos);
    const std::size_t drawn = next - first - 1;
    std::string blank(1, '\r');
    blank.append(drawn, ' ');
    blank.push_back('\r');
    EXPECT_EQ(written.substr(next, drawn + 2), blank);
    EXPECT_NE(written.find("COM7: update complete"), std::string::npos);
}

// What a terminal shows after these bytes: enough of one to check a redraw
// (carriage return, new line, ESC [ K, ESC [ n A, ESC [ J).
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            int count = 0;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                count = count * 10 + (bytes[end++] - '0');
            if (end == bytes.size()) break;
            if (bytes[end] == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(std::max(count, 1)));
            if (bytes[end] == 'K' || bytes[end] == 'J') rows[row].resize(std::min(rows[row].size(), column));
            if (bytes[end] == 'J') rows.resize(row + 1);
            i = end;
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    return rows;
}

std::size_t RowsStartingWith(const std::vector<std::string>& rows, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(start, 0) == 0; }));
}

// A station on a terminal: one row a port and a total, redrawn in place below
// the lines of events, and gone when the summary is printed.
TEST(FlashReport, AStationsTableIsRedrawnInPlace) {
    Captured out;
    auto image = SmallImage(30);
    MemoryLine first, second;  // each answers again after its update, as a new device would
    EventLoop loop;
    const auto report = FlashReport::Make(ReportStyle::Terminal, out.file);
    report->SetStation(true, 0);
    report->SetWidth(100);
    FlashJob one("COM7", *image, loop, *report, &first), two("COM12", *image, loop, *report, &second);
    for (FlashJob* job : {&one, &two}) {
        job->SetStation(true);
        job->Start(0);
    }
    ASSERT_TRUE(loop.RunUntil([&] { return one.Updated() >= 2 && two.Updated() >= 2; }, 20s));
    const std::vector<std::string> shown = Screen(out.Text());
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(RowsStartingWith(shown, "COM7 "), 1u);
    EXPECT_EQ(RowsStartingWith(shown, "COM12 "), 1u);
    EXPECT_EQ(RowsStartingWith(shown, "total: updated "), 1u);
    EXPECT_EQ(shown.back().rfind("total: updated ", 0), 0u) << shown.back();
    EXPECT_EQ(RowsStartingWith(shown, "COM7: device 1: update complete"), 1u);
    EXPECT_EQ(RowsStartingWith(shown, "COM12: device 2: update complete"), 1u);

    one.Interrupt(SIGINT);
    two.Interrupt(SIGINT);
    ASSERT_TRUE(loop.RunUntil([&] { return one.Over() && two.Over(); }, 10s));
    report->Summary({&one, &two});
    const std::vector<std::string> ended = Screen(out.Text());
    EXPECT_EQ(RowsStartingWith(ended, "total: updated "), 0u);
    EXPECT_EQ(RowsStartingWith(ended, "Station: "), 1u);
}

}  // namespace

// The headless updater's job and report in-process, on simulated devices'
// in-memory lines.

#include "flash_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "event_loop.h"
#include "flash_report.h"
#include "memory_line.h"

namespace {

using namespace std::chrono_literals;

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
    AtLastBlock observer(loop, [&] { job->Interrupt(); });
    FlashJob flashJob("memory", *image, loop, observer, &line);
    job = &flashJob;
    flashJob.Start(0);
    ASSERT_TRUE(loop.RunUntil([&] { return flashJob.Done(); }, 10s));
    EXPECT_EQ(flashJob.Outcome(), FlashOutcome::Success);
    EXPECT_EQ(flashJob.BlocksAccepted(), 5);
    EXPECT_EQ(line.ReceivedBlocks().size(), 5u);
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
            if (j.BlocksAccepted() == 10) loop.Post([this] { job->Interrupt(); });
        }
        void BlockError(const FlashJob&, const std::string& line) override { errors.push_back(line); }
    } observer(loop);
    FlashJob job("memory", *image, loop, observer, &line);
    observer.job = &job;
    job.Start(0);
    ASSERT_TRUE(loop.RunUntil([&] { return job.Done(); }, 10s));
    EXPECT_EQ(job.Outcome(), FlashOutcome::Interrupted);
    EXPECT_GE(job.BlocksAccepted(), 10);
    // At most the frame in flight when Ctrl+C came, nothing after it.
    EXPECT_LE(line.FramesReceived(), job.BlocksAccepted() + 1);
    // A reply still on its way is no error of the finished update.
    loop.RunUntil([] { return false; }, 0ms);
    EXPECT_TRUE(observer.errors.empty());
}

TEST(FlashReport, JsonEscapesControlCharacters) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    auto image = SmallImage(1);
    MemoryLine line;
    EventLoop loop;
    FlashReport report(ReportStyle::Json, out);
    FlashJob job("tty\x1b[31m\"\\\x07\x7f", *image, loop, report, &line);
    report.Waiting(job);
    report.BlockError(job, "bell\x07 and newline\n");
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(printed,
              "{\"event\":\"waiting\",\"port\":\"tty\\u001b[31m\\\"\\\\\\u0007\\u007f\"}\n"
              "{\"event\":\"block_error\",\"port\":\"tty\\u001b[31m\\\"\\\\\\u0007\\u007f\",\"block\":0,"
              "\"text\":\"bell\\u0007 and newline\\u000a\"}\n");
}

}  // namespace

// The rule kept beside the log, and the watch that reads the stage off the
// event loop's thread, with a reading the test gives.

#include "release_rule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "release_watch.h"
#include "update_record.h"

namespace {

using namespace std::chrono_literals;
// Tests the rule file kept beside a log, and the watch that repeats a stage reading in the
// background. The rule tests write through KeepRule, or put broken text at KeptRulePath, and look
// at what ReadKeptRule gives back. The watch tests pass in their own read function and collect the
// results in Heard, whose mutex and condition variable carry them from the watch's thread to the
// test's.
const std::string kSha(64, 'a');

// The directory is emptied first, so a rule left by an earlier run cannot be read; each test needs
// its own name.
std::string TempLog(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("brivane-rule-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return (dir / "station.jsonl").string();
}

TEST(KeptRule, ReadsBackForItsOwnImageOnlyAndNothingFromAFileThatIsNoRule) {
    const std::string log = TempLog("kept");
    EXPECT_FALSE(ReadKeptRule(log, kSha)) << "none kept yet";
    // The 125 milliseconds show whether the kept time survives the round trip in full.
    const auto readAt = *ParseIsoUtc("2027-01-04T08:15:02.125Z");
    ASSERT_TRUE(KeepRule(log, kSha, ReleaseRule{ReleaseStage::Withdrawn, readAt}));
    const auto kept = ReadKeptRule(log, kSha);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->stage, ReleaseStage::Withdrawn);
    EXPECT_EQ(kept->readAt, readAt);
    EXPECT_FALSE(ReadKeptRule(log, std::string(64, 'b'))) << "another image's rule is none";
    EXPECT_FALSE(std::filesystem::exists(KeptRulePath(log) + ".partial"));

    // The last two texts carry the right hash, so they can be refused only for their stage or
    // read_at.
    std::string own = "{\"sha256\":\"";
    own += kSha;
    const std::vector<std::string> notRules = {"", "{\"sha256\":", "[1]",
                                               own + "\",\"stage\":\"gold\",\"read_at\":\"2027-01-04T08:15:02Z\"}",
                                               own + "\",\"stage\":\"approved\",\"read_at\":7}"};
    for (const std::string& text : notRules) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // it is read.
        std::ofstream(KeptRulePath(log), std::ios::trunc) << text;
        EXPECT_FALSE(ReadKeptRule(log, kSha)) << text;
    }
}

// What the watch told, for the test to wait on.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StageReading> readings;
    void Add(const StageReading& reading) {
        std::lock_guard lock(mutex);
        readings.push_back(reading);
        changed.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // At least count, since more readings may arrive before the waiter wakes; after 20 s
        // without them it returns false.
        return changed.wait_for(lock, 20s, [&] { return readings.size() >= count; });
    }
};

TEST(ReleaseWatch, ReadsAtOnceAndThenEachPeriod) {
    Heard heard;
    std::atomic<int> reads{0};
    {
        // The inner block destroys the watch before the readings are examined without the lock.
        ReleaseWatch watch(
            [&]() -> Result<ReleaseStage> {
                // Reads 1 and 3 give Approved and read 2 fails, so the third reading shows that a
                // failure does not stop the watch.
                return ++reads == 2 ? Result<ReleaseStage>::Failure("no route to host") : ReleaseStage::Approved;
            },
            [&](const StageReading& reading) { heard.Add(reading); }, 50ms, 10s);
        ASSERT_TRUE(heard.WaitFor(3));
    }
    EXPECT_EQ(heard.readings[0].stage, ReleaseStage::Approved);
    EXPECT_FALSE(heard.readings[1].stage);
    EXPECT_EQ(heard.readings[1].problem, "no route to host");
    EXPECT_EQ(heard.readings[2].stage, ReleaseStage::Approved);
}

TEST(ReleaseWatch, AReadThatDoesNotReturnIsToldAsNoAnswerAndItsEndLeftToItself) {
    Heard heard;
    auto gate = std::make_shared<std::promise<void>>();
    auto released = gate->get_future().share();
    {
        // The 1 s limit ends the wait for an answer, and the 30 s period keeps a second reading
        // out of the test. The read function holds its own copy of the future because its call
        // outlasts the watch. The gate opens only after the block, so a destructor that waited for
        // the read would hang here.
        ReleaseWatch watch(
            [released]() -> Result<ReleaseStage> {
                released.wait();
                return ReleaseStage::Approved;
            },
            [&](const StageReading& reading) { heard.Add(reading); }, 30s, 1s);
        ASSERT_TRUE(heard.WaitFor(1));
        EXPECT_FALSE(heard.readings[0].stage);
        EXPECT_EQ(heard.readings[0].problem, "the database has not answered for 1 s");
    }
    // Gone while the read hangs, the watch left it to end by itself.
    gate->set_value();
}

}  // namespace

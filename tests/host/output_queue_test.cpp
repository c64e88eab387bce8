// What a program prints, through its writer thread.

#include "output_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Streams that take what is written while open, and hang while shut.
class Streams {
public:
    OutputQueue::Writer Writer() {
        return [this](std::FILE* stream, const std::string& text) {
            std::unique_lock lock(m_mutex);
            ++m_hung;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_shut.count(stream); });
            --m_hung;
            m_written.push_back((stream == stderr ? "err:" : "out:") + text);
            m_changed.notify_all();
            return true;
        };
    }
    void Shut(std::FILE* stream, bool shut) {
        const std::lock_guard lock(m_mutex);
        if (shut) {
            m_shut.insert(stream);
        } else {
            m_shut.erase(stream);
        }
        m_changed.notify_all();
    }
    // Waits for a write of this text, with a deadline.
    bool WaitFor(const std::string& text) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return std::count(m_written.begin(), m_written.end(), text) > 0; });
    }
    // Waits, with a deadline, until the writer is in a write.
    bool WaitHung() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_hung > 0; });
    }
    std::vector<std::string> Written() {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::FILE*> m_shut;
    int m_hung = 0;
    std::vector<std::string> m_written;
};

TEST(OutputQueue, KeepsTheOrderOfBothStreams) {
    Streams streams;
    OutputQueue queue("prog", 1024, streams.Writer());
    EXPECT_TRUE(queue.Put(stdout, "\r\033[Kprogress"));
    EXPECT_TRUE(queue.Put(stdout, "\r\033[K"));
    EXPECT_TRUE(queue.Put(stderr, "aside\n"));
    EXPECT_TRUE(queue.Put(stdout, "line\n"));
    EXPECT_TRUE(queue.Close(30s));
    EXPECT_EQ(streams.Written(),
              (std::vector<std::string>{"out:\r\033[Kprogress", "out:\r\033[K", "err:aside\n", "out:line\n"}));
}

// A stalled stdout: texts past the bound are dropped whole and counted, and
// said once it flows again, after what was kept.
TEST(OutputQueue, DropsPastItsBoundAndSaysSoWhenOutputFlows) {
    Streams streams;
    OutputQueue queue("prog", 8, streams.Writer());
    streams.Shut(stdout, true);
    queue.Put(stdout, "held\n");
    ASSERT_TRUE(streams.WaitHung());
    queue.Put(stdout, "1234567\n");  // one text alone is kept whatever its size
    for (const char* dropped : {"a\nb\n", "c\n", "progress"}) queue.Put(stdout, dropped);
    queue.Put(stdout, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
    streams.Shut(stdout, false);
    ASSERT_TRUE(streams.WaitFor("err:" + OutputQueue::DroppedText("prog", 4)));
    queue.Put(stdout, "after\n");
    EXPECT_TRUE(queue.Close(30s));
    EXPECT_EQ(streams.Written(),
              (std::vector<std::string>{"out:held\n", "out:1234567\n",
                                        "err:prog: 4 lines of output dropped; the output was not read in time\n",
                                        "out:after\n"}));
}

// A write that never returns: Close ends within its grace; the other
// stream's texts and the count of what was lost are still written.
TEST(OutputQueue, ClosesWithinItsGraceWhileAWriteHangs) {
    Streams streams;
    auto queue = std::make_unique<OutputQueue>("prog", 1024, streams.Writer());
    streams.Shut(stdout, true);
    queue->Put(stdout, "held\n");
    ASSERT_TRUE(streams.WaitHung());
    queue->Put(stdout, "one\ntwo\n");
    queue->Put(stderr, "records wait\n");
    EXPECT_FALSE(queue->Close(100ms));
    EXPECT_FALSE(queue->Put(stdout, "late\n"));
    queue.reset();
    EXPECT_EQ(streams.Written(),
              (std::vector<std::string>{"err:records wait\n", "err:" + OutputQueue::DroppedText("prog", 2)}));
    streams.Shut(stdout, false);  // the writer, left alone, ends by itself
    EXPECT_TRUE(streams.WaitFor("out:held\n"));
}

}  // namespace

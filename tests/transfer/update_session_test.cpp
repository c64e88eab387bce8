// The session between a line and a loop: the hand-off of chunks, the writer
// thread, the timers on a manual clock.

#include "update_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <thread>

#include "event_loop.h"
#include "memory_line.h"
#include "protocol.h"
#include "session_record.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<FirmwareImage> NumberedImage(int blocks) {
    auto image = std::make_unique<FirmwareImage>();
    image->iLength = blocks;
    for (int i = 0; i < blocks; ++i) image->blocks[static_cast<std::size_t>(i)].fill(static_cast<std::uint8_t>(i));
    return image;
}

// A line that records what reaches it ("P" for a pause), can hold writes
// back, and replies when the test says, from the test's thread as a receive
// thread would.
class RecordingLine : public UpdateLine {
public:
    void Write(const std::uint8_t* bytes, std::size_t count) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_held; });
        m_written.emplace_back(bytes, bytes + count);
        m_changed.notify_all();
    }
    void PauseBeforeFrame(std::chrono::steady_clock::time_point) override {
        std::lock_guard lock(m_mutex);
        m_written.push_back({'P'});
    }
    void SetReceiver(Receiver receiver) override {
        std::lock_guard lock(m_receiverMutex);
        m_receiver = std::move(receiver);
    }

    void Reply(Bytes bytes) {
        std::lock_guard lock(m_receiverMutex);
        if (m_receiver) m_receiver(bytes.data(), bytes.size());
    }
    bool HasReceiver() {
        std::lock_guard lock(m_receiverMutex);
        return static_cast<bool>(m_receiver);
    }
    void Hold(bool held) {
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    std::vector<Bytes> Written() {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    bool WaitForWrites(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_written.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_written;
    bool m_held = false;
    std::mutex m_receiverMutex;
    Receiver m_receiver;
};

class SessionOnManualClock : public ::testing::Test {
protected:
    std::unique_ptr<FirmwareImage> image = NumberedImage(3);
    ManualClock clock;
    EventLoop loop{clock};
    RecordingLine line;
    SessionRecord events;
    std::unique_ptr<UpdateSession> session = std::make_unique<UpdateSession>(*image, loop, line, events);

    Bytes Block(int i) const {
        const auto& b = image->blocks[static_cast<std::size_t>(i)];
        return {b.begin(), b.end()};
    }
    // A reply from the line's thread, then the loop runs until it is handled.
    void Reply(Bytes bytes, const std::function<bool()>& handled) {
        std::thread([&] { line.Reply(bytes); }).join();
        ASSERT_TRUE(loop.RunUntil(handled, 5s));
    }
    void RunToLastAcceptance() {
        session->Start();
        Reply({REPLY_OK}, [&] { return events.readyBlocks == 3; });
        for (int i = 1; i <= 3; ++i) Reply({REPLY_OK}, [&] { return events.accepted == i; });
        session->FlushLine();
    }
};

TEST_F(SessionOnManualClock, EachFrameFollowsItsPauseAndItsReplyInOrder) {
    RunToLastAcceptance();
    const Bytes pause = {'P'};
    EXPECT_EQ(line.Written(),
              (std::vector<Bytes>{{REQUEST_UPDATE}, pause, Block(0), pause, Block(1), pause, Block(2)}));
    EXPECT_EQ(events.delivered, 1);
}

TEST_F(SessionOnManualClock, ADeliveredUpdateEndsWhenFinishedAndNoTimerRunsMeanwhile) {
    RunToLastAcceptance();
    EXPECT_FALSE(loop.NextDue().has_value());
    AdvanceLoop(clock, loop, 10s);
    EXPECT_TRUE(events.ended.empty());
    session->Finish();
    EXPECT_EQ(events.ended, std::vector<EndReason>{EndReason::Completed});
    EXPECT_EQ(line.Written().size(), 7u);  // nothing sent since
}

TEST_F(SessionOnManualClock, StopEndsTheWaitAndItsTimers) {
    session->Start();
    AdvanceLoop(clock, loop, 250ms);
    session->Stop();  // as the headless updater's Ctrl+C does
    EXPECT_EQ(events.ended, std::vector<EndReason>{EndReason::Stopped});
    EXPECT_FALSE(loop.NextDue().has_value());
    session->FlushLine();
    EXPECT_EQ(line.Written(), std::vector<Bytes>(3, Bytes{REQUEST_UPDATE}));
}

TEST_F(SessionOnManualClock, AWriteThatTakesLongHoldsUpNeitherTheLoopNorItsTimers) {
    line.Hold(true);  // the request's write does not finish
    session->Start();
    AdvanceLoop(clock, loop, 300ms);
    EXPECT_EQ(events.waitingTicks, 3);  // the loop was free
    line.Hold(false);
    ASSERT_TRUE(line.WaitForWrites(4));
    EXPECT_EQ(line.Written(), std::vector<Bytes>(4, Bytes{REQUEST_UPDATE}));
}

TEST_F(SessionOnManualClock, AFloodFasterThanTheLoopIsBounded) {
    // A kilobyte a chunk from the line's thread while the loop does not run.
    std::thread([&] {
        for (int i = 0; i < 200; ++i) line.Reply(Bytes(1024, 0x55));
    }).join();
    loop.DispatchDue();
    EXPECT_EQ(events.notices.size(), UpdateSession::kMaxInboxBytes / 1024);
    // Room again once the loop has taken them.
    Reply({0x55}, [&] { return events.notices.size() == UpdateSession::kMaxInboxBytes / 1024 + 1; });
}

// Single bytes cost their keeping too: a flood of them is bounded by count.
TEST_F(SessionOnManualClock, AFloodOfSingleBytesIsBoundedToo) {
    std::thread([&] {
        for (std::size_t i = 0; i < 3 * UpdateSession::kMaxInboxChunks; ++i) line.Reply({0x55});
    }).join();
    loop.DispatchDue();
    EXPECT_EQ(events.notices.size(), UpdateSession::kMaxInboxChunks);
}

// A line that goes on flooding while its chunks are taken does not hold the
// loop: what came meanwhile waits for the loop's next turn, and nothing is lost.
TEST_F(SessionOnManualClock, AFloodThatGoesOnWhileItIsTakenLeavesTheLoopItsTurns) {
    struct Flooder : UpdateEvents {
        RecordingLine* line = nullptr;
        int left = 100;
        void Notice(const ReplyNotice&) override {
            if (left-- > 0) line->Reply({0x55});
        }
    } flooder;
    flooder.line = &line;
    events.also = &flooder;
    std::thread([&] { line.Reply({0x55}); }).join();
    loop.DispatchDue();
    EXPECT_EQ(events.notices.size(), 1u) << "one turn of the loop took what waited when it began";
    int turns = 1;
    for (; events.notices.size() < 101 && turns < 1000; ++turns) loop.DispatchDue();
    EXPECT_EQ(events.notices.size(), 101u);
    EXPECT_EQ(turns, 101);
}

// The process stopped (SIGSTOP, a paused machine) with the reply time-out
// running: on waking, its tick is long overdue, and the device's reply may
// still be on its way through the receive thread.
TEST_F(SessionOnManualClock, AReplyTimeOutOverdueOnWakingWaitsForTheReplyBehindIt) {
    session->Start();
    Reply({REPLY_OK}, [&] { return events.readyBlocks == 3; });
    clock.Advance(5s);  // stopped for 5 s
    loop.DispatchDue();
    EXPECT_TRUE(events.ended.empty());
    Reply({REPLY_OK}, [&] { return events.accepted == 1; });

    // Overdue again, and this time nothing comes: a time-out after the grace.
    clock.Advance(5s);
    loop.DispatchDue();
    EXPECT_TRUE(events.ended.empty());
    AdvanceLoop(clock, loop, std::chrono::milliseconds(UpdateSession::kReplyGraceMs));
    EXPECT_EQ(events.ended, std::vector<EndReason>{EndReason::TimedOut});
}

// Only an overdue tick gets the grace: one on time ends the update at its second.
TEST_F(SessionOnManualClock, AReplyTimeOutOnTimeEndsTheUpdateAtOnce) {
    session->Start();
    Reply({REPLY_OK}, [&] { return events.readyBlocks == 3; });
    AdvanceLoop(clock, loop, std::chrono::milliseconds(kReplyTimeoutMs));
    EXPECT_EQ(events.ended, std::vector<EndReason>{EndReason::TimedOut});
}

// A loop busy with other work: what is posted to it waits until the test lets
// it through, so a timer's tick can come before a reply's hand-off.
class BusyLoop final : public SessionLoop {
public:
    explicit BusyLoop(EventLoop& loop) : m_loop(loop) {}
    void Post(std::function<void()> work) override {
        std::lock_guard lock(m_mutex);
        if (m_busy) {
            m_held.push_back(std::move(work));
        } else {
            m_loop.Post(std::move(work));
        }
    }
    std::unique_ptr<SessionTimer> CreateTimer(int id, std::function<void()> onTick) override {
        return m_loop.CreateTimer(id, std::move(onTick));
    }
    std::chrono::steady_clock::time_point Now() const override { return m_loop.Now(); }
    void SetBusy(bool busy) {
        std::lock_guard lock(m_mutex);
        m_busy = busy;
        if (busy) return;
        for (auto& work : m_held) m_loop.Post(std::move(work));
        m_held.clear();
    }

private:
    EventLoop& m_loop;
    std::mutex m_mutex;
    bool m_busy = false;
    std::vector<std::function<void()>> m_held;
};

// The reply time-out is judged by when the reply reached the line, on the
// loop's clock, not by when the loop got round to handing it over.
TEST(SessionOnABusyLoop, AReplyIsTakenIfItArrivedBeforeTheTimeOutWhenEverItIsHandedOver) {
    struct Case {
        std::chrono::milliseconds arrival;  // after the block was sent
        bool taken;
    };
    const Case cases[] = {{std::chrono::milliseconds(kReplyTimeoutMs) - 1ms, true},
                          {std::chrono::milliseconds(kReplyTimeoutMs), true},
                          {std::chrono::milliseconds(kReplyTimeoutMs) + 1ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrival.count());
        auto image = NumberedImage(3);
        ManualClock clock;
        EventLoop loop{clock};
        BusyLoop busy{loop};
        RecordingLine line;
        SessionRecord events;
        UpdateSession session(*image, busy, line, events);
        session.Start();
        std::thread([&] { line.Reply({REPLY_OK}); }).join();
        ASSERT_TRUE(loop.RunUntil([&] { return events.readyBlocks == 3; }, 5s));  // the first block is sent

        busy.SetBusy(true);
        clock.Advance(c.arrival);
        std::thread([&] { line.Reply({REPLY_OK}); }).join();
        // The loop comes back a little after the time-out, well short of a
        // late tick's grace, and the tick is the first thing it runs.
        clock.Set(clock.Now() + 100ms);
        loop.DispatchDue();
        busy.SetBusy(false);
        loop.DispatchDue();

        EXPECT_EQ(events.accepted, c.taken ? 1 : 0);
        EXPECT_EQ(events.ended, c.taken ? std::vector<EndReason>{} : std::vector<EndReason>{EndReason::TimedOut});
        session.FlushLine();
    }
}

TEST_F(SessionOnManualClock, NothingReachesASessionThatIsGone) {
    session->Start();
    std::thread([&] { line.Reply({REPLY_OK}); }).join();  // posted, not yet handled
    session.reset();
    EXPECT_FALSE(line.HasReceiver());
    loop.DispatchDue();  // the posted hand-off finds no session
    EXPECT_EQ(events.readyBlocks, -1);
}

TEST(SessionOnAMemoryLine, AWholeUpdateWithAResendArrivesIntact) {
    auto image = NumberedImage(40);
    DeviceOptions options;
    options.replies[7] = {REPLY_CRC_ERROR};
    MemoryLine line(options);
    EventLoop loop;
    SessionRecord events;
    UpdateSession session(*image, loop, line, events);
    session.Start();
    ASSERT_TRUE(loop.RunUntil([&] { return events.delivered == 1; }, 10s));
    const auto blocks = line.ReceivedBlocks();
    ASSERT_EQ(blocks.size(), 40u);
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], image->blocks[i]) << i;
    EXPECT_EQ(events.resent, std::vector<int>{7});
    EXPECT_EQ(events.Lines(), std::vector<std::u16string>{u"Ошибка CRC при передачи блока N:7"});
    EXPECT_EQ(events.waiting, 1);
}

}  // namespace

#include "com_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "child_program.h"
#include "device_simulator.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every chunk the receive thread hands over, with where it lay.
struct ChunkLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> bytes;
    std::vector<std::ptrdiff_t> offsets;
    std::vector<std::size_t> counts;

    void Attach(CComPort& port) {
        const std::uint8_t* area = port.ReceiveArea();
        port.SetReceiveSink([this, area](const std::uint8_t* chunk, std::size_t count) {
            std::lock_guard lock(mutex);
            bytes.insert(bytes.end(), chunk, chunk + count);
            offsets.push_back(chunk - area);
            counts.push_back(count);
            changed.notify_all();
        });
    }
    bool WaitForBytes(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return bytes.size() >= n; });
    }
    std::size_t Size() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
};

struct Line {
    DeviceSimulator device;
    Line() { EXPECT_TRUE(device.Start()) << device.Error(); }
};

// A port opened on a simulated device's line, every chunk it hands over logged.
class OpenPort : public ::testing::Test {
protected:
    void SetUp() override {
        log.Attach(port);
        const CComPort::OpenResult opened = port.Open(a.device.PortPath());
        ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;
    }
    Line a;
    ChunkLog log;  // outlives the port, whose receive thread writes to it until closed
    CComPort port;
};

TEST(CComPort, OpenFailuresLeaveNoPortOpen) {
    Line a;
    CComPort port;
    ASSERT_EQ(port.Open(a.device.PortPath()).code, CComPort::kOpened);

    const auto started = Clock::now();
    const CComPort::OpenResult opened = port.Open("ttyBRIVANE_NO_SUCH_PORT");
    EXPECT_EQ(opened.code, CComPort::kCannotOpen);
    EXPECT_GE(Clock::now() - started, 50ms);  // one retry after 50 ms
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(opened.reason, "no such port: /dev/ttyBRIVANE_NO_SUCH_PORT");
    EXPECT_EQ(opened.fault, OpenFault::NoSuchPort);

    // The port that was open before the failed call was let go.
    CComPort other;
    EXPECT_EQ(other.Open(a.device.PortPath()).code, CComPort::kOpened);
}

TEST(CComPort, APortHeldElsewhereCannotBeOpened) {
    Line a;
    CComPort first, second;
    ASSERT_EQ(first.Open(a.device.PortPath()).code, CComPort::kOpened);
    const CComPort::OpenResult held = second.Open(a.device.PortPath());
    EXPECT_EQ(held.code, CComPort::kCannotOpen);
    EXPECT_EQ(held.reason, a.device.PortPath() + " is held by another program");
    EXPECT_EQ(held.fault, OpenFault::Busy);
    first.Close();
    EXPECT_EQ(second.Open(a.device.PortPath()).code, CComPort::kOpened);
}

TEST(CComPort, SwitchingPortsClosesTheOldOneFirst) {
    Line a, b;
    CComPort port, other;
    ASSERT_EQ(port.Open(a.device.PortPath()).code, CComPort::kOpened);
    ASSERT_EQ(port.Open(b.device.PortPath()).code, CComPort::kOpened);
    EXPECT_EQ(port.PortName(), b.device.PortPath());
    EXPECT_EQ(other.Open(a.device.PortPath()).code, CComPort::kOpened);
    EXPECT_EQ(other.Open(b.device.PortPath()).code, CComPort::kCannotOpen);
}

TEST(CComPort, AFileThatIsNoSerialLineCannotBeConfigured) {
    // A file of the test's own: a system-wide one such as /dev/null may be
    // locked by another program at that moment, and then cannot be opened at all.
    const fs::path file = Scratch("not-a-line");
    std::ofstream{file};
    CComPort port;
    const CComPort::OpenResult opened = port.Open(file.string());
    EXPECT_EQ(opened.code, CComPort::kCannotConfigure) << opened.reason;
    EXPECT_EQ(opened.fault, OpenFault::Other);
    EXPECT_TRUE(port.IsOpen());  // left open, unconfigured, without a receive thread
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    fs::remove(file);
}

TEST(CComPort, CloseGivesATerminalBackItsSettings) {
    // A terminal as a shell leaves it, opened as the port by mistake.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string path = ::ptsname(master);
    const int watcher = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    termios before{}, during{}, after{};
    ASSERT_EQ(::tcgetattr(watcher, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    CComPort port;
    const CComPort::OpenResult opened = port.Open(path);
    ASSERT_EQ(opened.code, CComPort::kOpened) << opened.reason;
    ::tcgetattr(watcher, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    port.Close();
    ::tcgetattr(watcher, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    ::close(watcher);
    ::close(master);
}

TEST(CComPort, WithNoPortWriteSendsNothingAndCloseDoesNothing) {
    CComPort port;
    const std::uint8_t byte = 0x81;
    EXPECT_EQ(port.Write(&byte, 1), 0);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(OpenPort, WritesReachTheLineWhole) {
    const std::uint8_t request = 0x81;
    EXPECT_EQ(port.Write(&request, 1), 1);
    // Distinct bytes, so that a byte dropped, doubled or out of place shows.
    FirmwareBlock frame;
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(0x11 + 3 * i);
    EXPECT_EQ(port.Write(frame.data(), 68), 68);
    ASSERT_TRUE(a.device.WaitForBlocks(1, 5s));
    EXPECT_EQ(a.device.ReceivedBlocks()[0], frame);
}

TEST_F(OpenPort, EveryByteArrivesInOrderAndChunksFollowTheWrapRule) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> sent;
    while (sent.size() < 40'000) {
        std::vector<std::uint8_t> piece(1 + random() % 3000);
        for (auto& b : piece) b = static_cast<std::uint8_t>(random());
        a.device.Inject(piece);
        sent.insert(sent.end(), piece.begin(), piece.end());
        if (random() % 3 == 0) {
            ASSERT_TRUE(log.WaitForBytes(sent.size()));
        }
    }
    ASSERT_TRUE(log.WaitForBytes(sent.size()));
    port.Close();

    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.bytes, sent);
    std::ptrdiff_t expected = 0;
    for (std::size_t i = 0; i < log.offsets.size(); ++i) {
        ASSERT_EQ(log.offsets[i], expected) << "chunk " << i;
        ASSERT_LE(log.offsets[i] + static_cast<std::ptrdiff_t>(log.counts[i]), 10240) << "past the area's end";
        expected += static_cast<std::ptrdiff_t>(log.counts[i]);
        if (expected > 10000) expected = 0;
    }
}

TEST_F(OpenPort, OneByteChunksWrapAfterPosition10000) {
    for (std::size_t i = 0; i < 10'003; ++i) {
        a.device.Inject({static_cast<std::uint8_t>(i)});
        ASSERT_TRUE(log.WaitForBytes(i + 1));
    }
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.offsets.size(), 10'003u);
    EXPECT_EQ(log.offsets[9'999], 9'999);
    EXPECT_EQ(log.offsets[10'000], 10'000);  // exactly 10000 still takes a chunk
    EXPECT_EQ(log.offsets[10'001], 0);
    EXPECT_EQ(log.offsets[10'002], 1);
}

TEST_F(OpenPort, OpenClearsTheReceiveArea) {
    a.device.Inject({1, 2, 3});
    ASSERT_TRUE(log.WaitForBytes(3));
    EXPECT_EQ(port.Open("ttyBRIVANE_NO_SUCH_PORT").code, CComPort::kCannotOpen);
    EXPECT_EQ(port.ReceiveIndex(), 0);
    EXPECT_EQ(port.ReceiveArea()[0], 0);
    EXPECT_EQ(port.ReceiveArea()[2], 0);
}

TEST_F(OpenPort, NothingIsHandedOverAfterClose) {
    a.device.Inject({0x7E});
    ASSERT_TRUE(log.WaitForBytes(1));
    port.Close();
    a.device.Inject({0x7E, 0x7E});
    // Reopened, the port purges what came while it was closed; the next byte
    // is the first handed over, so the two above never were.
    ASSERT_EQ(port.Open(a.device.PortPath()).code, CComPort::kOpened);
    a.device.Inject({0x55});
    ASSERT_TRUE(log.WaitForBytes(2));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.bytes, (std::vector<std::uint8_t>{0x7E, 0x55}));
}

// A sink that sets sinks itself (the line gone: stop listening) must not
// deadlock the receive thread; run on a thread of its own, with a deadline.
TEST(ChunkHandOff, ASinkMaySetSinksWhileItIsCalled) {
    // Shared with the receiver, which a deadlock would leave behind.
    struct Shared {
        ChunkHandOff handOff;
        std::atomic<int> delivered{0};
        std::promise<void> done;
    };
    auto shared = std::make_shared<Shared>();
    ChunkHandOff& handOff = shared->handOff;
    handOff.Set([&](const std::uint8_t*, std::size_t) {
        ++shared->delivered;
        handOff.Set(nullptr);
    });
    handOff.SetGone([&] { handOff.SetGone(nullptr); });
    auto finished = shared->done.get_future();
    std::thread([shared] {
        const std::uint8_t byte = 0x7E;
        shared->handOff.Deliver(&byte, 1);
        shared->handOff.Deliver(&byte, 1);  // the sink is gone now
        shared->handOff.ReportGone();
        shared->handOff.ReportGone();
        shared->done.set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready) << "the receive thread deadlocked";
    EXPECT_EQ(shared->delivered, 1);
}

// That its receive thread then waits without spinning is a figure of brivane-bench.
TEST_F(OpenPort, AHungUpLineIsToldOnceAndBlocksNoWrite) {
    std::mutex mutex;
    std::condition_variable told;
    int gone = 0;
    port.SetGoneSink([&] {
        std::lock_guard lock(mutex);
        ++gone;
        told.notify_all();
    });
    a.device.HangUp();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, 5s, [&] { return gone > 0; }));
    }

    const std::vector<std::uint8_t> frame(68, 0x42);
    EXPECT_LE(port.Write(frame.data(), 68), 0);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    std::lock_guard lock(mutex);
    EXPECT_EQ(gone, 1);
}

}  // namespace

// The simulated boot code's timing rules, on a clock of the test's own.

#include "device_model.h"

#include <gtest/gtest.h>

#include "protocol.h"

namespace {

using namespace std::chrono_literals;
using Clock = DeviceModel::Clock;

// Couples the model with a clock that moves only through Send, so pauses add up from call to call
// and no test really sleeps.
struct Device {
    DeviceModel model;
    Clock::time_point now{};
    explicit Device(DeviceOptions options = {}) : model(std::move(options)) {}

    DeviceModel::Output Send(std::vector<std::uint8_t> bytes, std::chrono::milliseconds after = 0ms) {
        // The clock moves before the bytes are handed over, so the pause is the silence ahead of
        // them.
        now += after;
        return model.OnBytes(bytes.data(), bytes.size(), now);
    }
    DeviceModel::Output SendBlock(std::uint8_t fill, std::chrono::milliseconds after = 1ms) {
        return Send(std::vector<std::uint8_t>(kBlockSize, fill), after);
    }
};

// Joins the reply bytes in order and leaves out their times and the hang-up flag, which tests read
// from the output itself.
std::vector<std::uint8_t> Bytes(const DeviceModel::Output& out) {
    std::vector<std::uint8_t> all;
    for (const auto& r : out.replies) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    return all;
}

TEST(DeviceModel, AnswersRequestsOnlyOnceSwitchedOn) {
    DeviceOptions options;
    // The pauses add up: the requests arrive at 0, 100 and 300 ms, and only the last is past 250.
    // All three are counted as requests, but just one starts an update.
    options.powerOnDelay = 250ms;
    Device device(options);
    EXPECT_TRUE(Bytes(device.Send({REQUEST_UPDATE})).empty());
    EXPECT_TRUE(Bytes(device.Send({REQUEST_UPDATE}, 100ms)).empty());
    EXPECT_EQ(Bytes(device.Send({REQUEST_UPDATE}, 200ms)), std::vector<std::uint8_t>{REPLY_OK});
    EXPECT_EQ(device.model.Seen().requests, 3);
    EXPECT_EQ(device.model.Seen().updates, 1);
}

TEST(DeviceModel, AcceptsFramesAndDropsAPartOneFollowedBySilence) {
    Device device;
    device.Send({REQUEST_UPDATE});
    EXPECT_EQ(Bytes(device.SendBlock(0xA0)), std::vector<std::uint8_t>{REPLY_OK});
    device.Send(std::vector<std::uint8_t>(30, 0xB1), 1ms);  // half a frame, then a pause
    EXPECT_EQ(Bytes(device.SendBlock(0xB2, 50ms)), std::vector<std::uint8_t>{REPLY_OK});
    ASSERT_EQ(device.model.Seen().received.size(), 2u);
    // Had the 30 bytes been kept, the second block would begin with 0xB1.
    EXPECT_EQ(device.model.Seen().received[1][0], 0xB2);
}

// Behind a device server a frame may come in parts held apart for a while:
// the parts make one block, where a device on a wire would drop the first.
TEST(DeviceModel, ARelayedDeviceJoinsAFrameThatCameInParts) {
    Device device(RelayedDeviceOptions());
    device.Send({REQUEST_UPDATE});
    device.Send(std::vector<std::uint8_t>(30, 0xC1), 1ms);
    // Exactly the missing bytes, after a pause about three times the 50 ms that drops a part frame
    // in the test above.
    EXPECT_EQ(Bytes(device.Send(std::vector<std::uint8_t>(kBlockSize - 30, 0xC1), 154ms)),
              std::vector<std::uint8_t>{REPLY_OK});
    ASSERT_EQ(device.model.Seen().received.size(), 1u);
    FirmwareBlock whole;
    whole.fill(0xC1);
    EXPECT_EQ(device.model.Seen().received[0], whole);
}

TEST(DeviceModel, StartsOverAfterSilenceReadyForTheNextUpdate) {
    Device device;
    device.Send({REQUEST_UPDATE});
    device.SendBlock(1);
    EXPECT_EQ(Bytes(device.Send({REQUEST_UPDATE}, 1600ms)), std::vector<std::uint8_t>{REPLY_OK});
    EXPECT_EQ(device.model.Seen().updates, 2);
    // The new update clears the blocks received, while the count of updates carries on.
    EXPECT_TRUE(device.model.Seen().received.empty());
}

TEST(DeviceModel, PacedRepliesLeaveAfterTheirBytesTimeOnTheLine) {
    DeviceOptions options;
    options.paced = true;
    Device device(options);
    device.Send({REQUEST_UPDATE});
    const auto out = device.SendBlock(7, 2ms);
    ASSERT_EQ(out.replies.size(), 1u);
    // 68 bytes in and one out, 10 bits each at 19200 baud.
    const auto expected = device.now + std::chrono::nanoseconds(69 * 10'000'000'000LL / 19200);
    // 690 bits at 19200 baud take 35.9375 ms, counted from the block's arrival. The tolerance
    // leaves room for rounding.
    EXPECT_LT(std::chrono::abs(out.replies[0].at - expected), 1us);
}

TEST(DeviceModel, FaultsOnDemand) {
    DeviceOptions options;
    // The listed replies to block 1 are used up one per attempt: first the CRC error, then 0x55.
    // The third attempt finds none left and gets the normal REPLY_OK.
    options.replies[1] = {REPLY_CRC_ERROR, 0x55};
    options.hangUpAt = 2;
    Device device(options);
    device.Send({REQUEST_UPDATE});
    device.SendBlock(0);
    EXPECT_EQ(Bytes(device.SendBlock(1)), std::vector<std::uint8_t>{REPLY_CRC_ERROR});
    EXPECT_EQ(Bytes(device.SendBlock(1)), std::vector<std::uint8_t>{0x55});
    EXPECT_EQ(Bytes(device.SendBlock(1)), std::vector<std::uint8_t>{REPLY_OK});
    EXPECT_TRUE(device.SendBlock(2).hangUp);
    EXPECT_TRUE(device.model.Gone());
    // Block 0, three tries of block 1 and the block that caused the hang-up: refused frames count
    // too.
    EXPECT_EQ(device.model.Seen().frames, 5);
}

}  // namespace

// The real controller, port and receive thread against the simulated device
// on a pseudo-terminal, on a window-less event loop.

#include <gtest/gtest.h>
#include <time.h>

#include <memory>

#include "com_port.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "line_loop.h"
#include "protocol.h"
#include "update_controller.h"

namespace {

using namespace std::chrono_literals;

struct Update {
    std::unique_ptr<FirmwareImage> image = std::make_unique<FirmwareImage>();
    DeviceSimulator device;
    CComPort port;
    LineLoop loop{port};
    UpdateController controller{*image, loop};

    explicit Update(DeviceOptions options = {}) : device(std::move(options)) {
        EXPECT_TRUE(LoadFirmwareImage(*image, EmbeddedFirmware()).accepted);
        loop.Attach(controller);
        EXPECT_TRUE(device.Start()) << device.Error();
        EXPECT_EQ(port.Open(device.PortPath()), CComPort::kOpened) << port.OpenError();
    }

    // Presses Start and runs until the update has ended, or with untilBanner
    // until the last block is accepted, sparing the banner's six seconds.
    bool Run(bool untilBanner = false, std::chrono::milliseconds timeout = 60s) {
        controller.OnStartStop();
        return loop.Run([&] { return !loop.ended.empty() || (untilBanner && controller.Finishing()); }, timeout);
    }

    void ExpectBlocksReceivedIntact(std::size_t count) const {
        const auto blocks = device.ReceivedBlocks();
        ASSERT_EQ(blocks.size(), count);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(blocks[i], image->blocks[i]) << "block " << i;
    }
};

TEST(EndToEnd, TheDeliveredImageArrivesIntact) {
    Update update;
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::Completed});
    update.ExpectBlocksReceivedIntact(645);
    EXPECT_EQ(update.device.FramesReceived(), 645);
    EXPECT_TRUE(update.loop.errorLines.empty());
    EXPECT_TRUE(update.loop.bannerVisible);
    EXPECT_EQ(update.loop.bannerY, 150);
}

TEST(EndToEnd, ACrcErrorMidUpdateIsResent) {
    DeviceOptions options;
    options.replies[300] = {REPLY_CRC_ERROR};
    Update update(options);
    ASSERT_TRUE(update.Run(true));
    EXPECT_TRUE(update.loop.bannerVisible);
    update.ExpectBlocksReceivedIntact(645);
    EXPECT_EQ(update.device.FramesReceived(), 646);
    EXPECT_EQ(update.loop.errorLines, std::vector<std::u16string>{u"Ошибка CRC при передачи блока N:300"});
}

TEST(EndToEnd, TheFourthErrorEndsTheUpdate) {
    DeviceOptions options;
    options.replies[10] = {REPLY_CRC_ERROR};
    options.replies[20] = {REPLY_ADDRESS_ERROR};
    options.replies[30] = {REPLY_SIGNATURE_ERROR};
    options.replies[40] = {0x55};  // garbage
    Update update(options);
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::ErrorLimit});
    EXPECT_EQ(update.loop.errorLines.back(), u"Не известный ответ = 0x55");
    update.ExpectBlocksReceivedIntact(40);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(update.device.FramesReceived(), 44);  // 41 blocks, 3 resends, nothing after
}

TEST(EndToEnd, SilenceEndsTheUpdateByTheTimeOut) {
    DeviceOptions options;
    options.silentFrom = 50;
    Update update(options);
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::TimedOut});
    EXPECT_EQ(update.loop.errorLines, std::vector<std::u16string>{u"Oшибка тайм-аута"});
    update.ExpectBlocksReceivedIntact(50);
}

TEST(EndToEnd, ADoubleReplyIsOneErrorThenTheTimeOut) {
    DeviceOptions options;
    options.doubleReplyAt = 5;
    Update update(options);
    ASSERT_TRUE(update.Run());
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::TimedOut});
    EXPECT_EQ(update.loop.errorLines, (std::vector<std::u16string>{u"Не известный ответ = 0x7e",
                                                                   u"Не известный ответ = 0x7e", u"Oшибка тайм-аута"}));
}

TEST(EndToEnd, AnUnpluggedLineEndsByTheTimeOutWithoutSpinning) {
    DeviceOptions options;
    options.hangUpAt = 100;
    Update update(options);
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    ASSERT_TRUE(update.Run());
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::TimedOut});
    update.ExpectBlocksReceivedIntact(100);
    // The second that the time-out takes passes asleep, not spinning.
    const double cpu =
        static_cast<double>(after.tv_sec - before.tv_sec) + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5);

    // Starting again on the dead line only requests, and Stop ends it cleanly.
    update.loop.ended.clear();
    update.controller.OnStartStop();
    update.loop.Run([] { return false; }, 300ms);
    update.controller.OnStartStop();
    EXPECT_EQ(update.loop.ended, std::vector<EndReason>{EndReason::Stopped});
}

TEST(EndToEnd, TheDeviceSwitchedOnLaterIsStillFound) {
    DeviceOptions options;
    options.powerOnDelay = 350ms;
    Update update(options);
    ASSERT_TRUE(update.Run(true));
    EXPECT_TRUE(update.loop.bannerVisible);
    EXPECT_GE(update.device.RequestsHeard(), 4);
    update.ExpectBlocksReceivedIntact(645);
}

}  // namespace

// Random chunks, timer ticks and presses against the controller and the
// form's presenter, checking after every event what must always hold.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "checking_host.h"
#include "protocol.h"
#include "update_controller.h"

namespace {

TEST(UpdateProperty, RandomEventsKeepEveryInvariant) {
    auto image = std::make_unique<FirmwareImage>();
    image->iLength = 6;
    std::mt19937 random(20261216);
    for (int i = 0; i < image->iLength; ++i) {
        for (auto& b : image->blocks[static_cast<std::size_t>(i)]) b = static_cast<std::uint8_t>(random());
    }

    CheckingHost host;
    UpdateController controller(*image, host, host);
    host.Watch(*image, controller);
    host.violated = [](const std::string& what) { FAIL() << what; };

    const std::uint8_t likely[] = {REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_OK,
                                   REPLY_CRC_ERROR,
                                   REPLY_ADDRESS_ERROR,
                                   REPLY_SIGNATURE_ERROR,
                                   REPLY_WRITE_ERROR};
    for (int event = 0; event < 10'000 && !::testing::Test::HasFailure(); ++event) {
        const unsigned kind = random() % 100;
        if (kind < 45) {
            std::vector<std::uint8_t> chunk(random() % 9);
            for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
            // Mostly well-formed replies, so updates get far enough to finish.
            if (random() % 4) chunk = {likely[random() % std::size(likely)]};
            host.ChunkArrives();
            controller.OnComReceived(chunk.data(), chunk.size());
        } else if (kind < 97) {
            // Mostly short gaps; now and then long enough for a time-out or the whole banner.
            host.Advance(static_cast<long>(random() % 10 ? random() % 300 : random() % 7000));
        } else {
            host.Press();
        }
        host.CheckAfterEvent();
    }

    // The run reached every way an update ends, so the checks above were exercised.
    EXPECT_GT(host.starts, 100);
    for (EndReason reason : {EndReason::Stopped, EndReason::ErrorLimit, EndReason::TimedOut, EndReason::Completed}) {
        EXPECT_GT(host.endCounts[reason], 0) << static_cast<int>(reason);
    }
}

}  // namespace

// What the form shows of an update: the presenter, told by a real controller
// on the fake clock, drawing on a recorder of the form's widgets.

#include "update_presenter.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "fake_update_host.h"
#include "form_recorder.h"
#include "protocol.h"
#include "scripted_line.h"
#include "session_record.h"
#include "station_engine.h"
#include "update_controller.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class UpdatePresenterTest : public ::testing::Test {
protected:
    void UseImage(int blocks) {
        image = std::make_unique<FirmwareImage>();
        image->iLength = blocks;
        controller = std::make_unique<UpdateController>(*image, host, host);
    }
    void SetUp() override {
        UseImage(8);
        host.also = &presenter;
        host.onTimer = [this](UpdateTimer timer) { controller->OnTimer(timer); };
        presenter.SetBannerDone([this] { controller->Finish(); });
    }

    void Reply(Bytes chunk) { controller->OnComReceived(chunk.data(), chunk.size()); }
    void StartTransfer() {
        controller->Start();
        host.Advance(100);
        Reply({REPLY_OK});
    }
    void AcceptUpTo(int block) {
        while (controller->BlockIndex() < block) Reply({REPLY_OK});
    }
    void ExpectIdleForm() const {
        EXPECT_EQ(form.startText, u"Start");
        EXPECT_TRUE(form.startEnabled);
        EXPECT_TRUE(form.portListEnabled);
        EXPECT_FALSE(form.progressVisible);
        EXPECT_EQ(form.pane1, u" ");
    }

    FakeUpdateHost host;
    FormRecorder form;
    UpdatePresenter presenter{form, host.loop};
    std::unique_ptr<FirmwareImage> image;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdatePresenterTest, WaitingCyclesTheWaitTextsEachRequest) {
    controller->Start();
    EXPECT_EQ(form.startText, u"Stop");
    EXPECT_TRUE(form.startEnabled);
    EXPECT_TRUE(form.portListEnabled);
    EXPECT_EQ(form.pane1, u" ");

    // Out to nine spaces and back, with seven only on the way back; then round again.
    const std::vector<int> indent = {0, 1, 2, 3, 4, 5, 6, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1};
    for (std::size_t tick = 0; tick < indent.size(); ++tick) {
        host.Advance(99);
        if (tick == 0) {
            EXPECT_EQ(form.pane1, u" ");  // the first text 100 ms after Start
        }
        host.Advance(1);
        EXPECT_EQ(form.pane1, std::u16string(static_cast<std::size_t>(indent[tick]), u' ') + u"WAIT");
    }

    controller->Stop();
    ExpectIdleForm();
    controller->Start();  // the animation starts over
    host.Advance(100);
    EXPECT_EQ(form.pane1, u"WAIT");
}

TEST_F(UpdatePresenterTest, TheTransferShowsProgressAndTheBlockCounter) {
    StartTransfer();
    EXPECT_TRUE(form.progressVisible);
    EXPECT_EQ(form.progressLower, 0);
    EXPECT_EQ(form.progressUpper, 8);
    EXPECT_EQ(form.progressStep, 1);
    EXPECT_FALSE(form.startEnabled);
    EXPECT_FALSE(form.portListEnabled);
    EXPECT_EQ(form.startText, u"Stop");
    EXPECT_EQ(form.pane1, u" ");  // no counter before block 1 is sent

    // The number of the block now sent, its spinner by that number & 3.
    const std::vector<std::u16string> counter = {u"  \\    1", u"  |    2", u"  /    3", u"  -    4", u"  \\    5"};
    for (int k = 1; k <= 5; ++k) {
        Reply({REPLY_OK});
        EXPECT_EQ(form.pane1, counter[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(form.progressPos, k);
    }
}

TEST_F(UpdatePresenterTest, NoticesAreListedAndKeptAcrossStarts) {
    controller->Start();
    Reply({0x33});
    EXPECT_TRUE(form.errorListVisible);
    EXPECT_EQ(form.errorLines, std::vector<std::u16string>{u"Ошибка запроса: 0x33"});
    controller->Stop();
    ExpectIdleForm();
    EXPECT_TRUE(form.errorListVisible);  // the list keeps its lines until the next Start
    controller->Start();
    EXPECT_FALSE(form.errorListVisible);
    Reply({0x44});  // the next line shows the list again, the earlier ones above it
    EXPECT_TRUE(form.errorListVisible);
    const std::u16string stopped = u"Не выполнено: принято 0 из 8";
    EXPECT_EQ(form.errorLines,
              (std::vector<std::u16string>{u"Ошибка запроса: 0x33", stopped, u"Ошибка запроса: 0x44"}));
    controller->Stop();
    StartTransfer();
    host.Advance(1000);
    EXPECT_EQ(form.errorLines[form.errorLines.size() - 2], u"Oшибка тайм-аута");
    ExpectIdleForm();
}

// Pane 0 says what to do while waiting, and keeps each outcome until the next Start.
TEST_F(UpdatePresenterTest, PaneZeroPromptsWhileWaitingAndKeepsTheOutcome) {
    presenter.SetRunHeading(u"—— 09:05:03, порт COM7 ——");
    controller->Start();
    EXPECT_EQ(form.message, kPromptSwitchOn);
    host.Advance(kNoAnswerPromptMs - kRequestPeriodMs);
    EXPECT_EQ(form.message, kPromptSwitchOn);
    host.Advance(kRequestPeriodMs);
    EXPECT_EQ(form.message, kPromptNoAnswer);  // and the requests go on
    Reply({REPLY_OK});
    EXPECT_EQ(form.message, u"");  // the progress bar lies over it
    AcceptUpTo(8);
    host.Advance(kBannerHoldMs + kBannerSteps * kBannerStepMs + 1000);
    EXPECT_EQ(form.message, kOutcomeSuccess);
    EXPECT_TRUE(form.errorLines.empty());
    host.Advance(60'000);
    EXPECT_EQ(form.message, kOutcomeSuccess);
    Reply({0x55});  // idle: listed under no update's heading
    EXPECT_EQ(form.errorLines, std::vector<std::u16string>{u"Ответы без запросов"});

    controller->Start();
    EXPECT_EQ(form.message, kPromptSwitchOn);
}

// Held by the line's rule: the list and pane 0 say why, Stop ends the wait,
// and the next wait prompts as before.
TEST_F(UpdatePresenterTest, AHeldStationSaysWhyInTheListAndPaneZero) {
    presenter.Held(u"Выпуск отозван (withdrawn): новые приборы не прошиваются");
    EXPECT_EQ(form.message, u"Выпуск отозван (withdrawn): новые приборы не прошиваются");
    EXPECT_EQ(form.errorLines,
              std::vector<std::u16string>{u"Выпуск отозван (withdrawn): новые приборы не прошиваются"});
    EXPECT_EQ(form.startText, kStopText);
    controller->Start();
    EXPECT_EQ(form.message, kPromptSwitchOn);
}

// Every way an update can fail is called a failure, with how far it got.
TEST_F(UpdatePresenterTest, AFailureSaysSoWithTheBlocksAccepted) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::u16string line;
    };
    const std::vector<Case> cases = {
        {"the fourth error",
         [&] {
             AcceptUpTo(3);
             for (int i = 0; i < 4; ++i) Reply({REPLY_CRC_ERROR});
         },
         u"Не выполнено: принято 3 из 8"},
        {"a write error",
         [&] {
             AcceptUpTo(5);
             Reply({REPLY_WRITE_ERROR});
         },
         u"Не выполнено: принято 5 из 8"},
        {"the time-out", [&] { host.Advance(kReplyTimeoutMs); }, u"Не выполнено: принято 0 из 8"},
        {"Stop", [&] { controller->Stop(); }, u"Не выполнено: принято 0 из 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.errorLines.clear();
        presenter.SetRunHeading(u"—— 09:05:03, порт COM7 ——");
        StartTransfer();
        c.fail();
        EXPECT_EQ(form.message, kOutcomeFailure);
        EXPECT_TRUE(form.errorListVisible);
        ASSERT_GE(form.errorLines.size(), 2u);
        EXPECT_EQ(form.errorLines.front(), u"—— 09:05:03, порт COM7 ——");
        EXPECT_EQ(form.errorLines.back(), c.line);
        ExpectIdleForm();
    }
    EXPECT_EQ(RunHeading(9, 5, 3, u"COM7"), u"—— 09:05:03, порт COM7 ——");
}

// Station mode, as the form runs it: the presenter is the view of the
// station's engine, which counts the devices, on a line the test speaks for.
class StationPresenterTest : public ::testing::Test, private StationObserver {
protected:
    StationPresenterTest() {
        engine.AddObserver(*this);
        image.iLength = 8;
        events.also = &presenter;
        engine.SetView(&events);
        engine.SetWindowed(true);
        engine.SetStation(true);
        engine.UseOwnLine("COM7");
        presenter.Follow(engine);
        presenter.SetBannerDone([this] { engine.FinishDelivered(); });
    }
    // Each device's heading, as the form gives it when the device is waited for.
    void Waiting(const StationEngine& e) override {
        const auto& [hour, minute, second] = headingTimes.at(headings++);
        presenter.SetRunHeading(RunHeading(hour, minute, second, u"COM7", e.Attempt().Device()));
    }
    void Start() {
        engine.Start();
        Advance(100);
    }
    void Reply(std::uint8_t byte) {
        line.receiver(&byte, 1);
        loop.DispatchDue();
    }
    void AcceptUpTo(int block) {
        while (engine.Attempt().BlocksAccepted() < block) Reply(REPLY_OK);
    }
    void Advance(long ms) { AdvanceLoop(clock, loop, std::chrono::milliseconds(ms)); }

    ManualClock clock;
    EventLoop loop{clock};
    ScriptedLine line;
    CComPort port;
    FirmwareImage image{};
    FormRecorder form;
    UpdatePresenter presenter{form, loop};
    SessionRecord events;
    std::vector<std::array<int, 3>> headingTimes{{9, 5, 3}, {9, 6, 0}, {9, 7, 0}};
    std::size_t headings = 0;
    StationEngine engine{image, loop, port, line};
};

// Pane 0 counts the devices, each device's lines end with its outcome under
// its heading, and the list stays in view between devices.
TEST_F(StationPresenterTest, AStationCountsItsDevicesAndListsEachOutcome) {
    Start();
    Reply(REPLY_OK);
    AcceptUpTo(8);
    Advance(kBannerHoldMs + kBannerSteps * kBannerStepMs + 1000);
    EXPECT_EQ(form.message, StationCounts(1, 0));
    EXPECT_EQ(form.message, u"Обновлено: 1, сбоев: 0");

    // The engine starts the next device by itself once the line was quiet.
    ASSERT_EQ(engine.State(), JobState::Waiting);
    EXPECT_TRUE(form.errorListVisible);
    EXPECT_EQ(form.message, StationCounts(1, 0));
    Advance(kNoAnswerPromptMs + 5000);  // a station has no alarm for a device not yet there
    EXPECT_EQ(form.message, StationCounts(1, 0));
    Reply(REPLY_OK);
    AcceptUpTo(2);
    for (int i = 0; i < 4; ++i) Reply(REPLY_CRC_ERROR);
    EXPECT_EQ(form.message, StationCounts(1, 1));

    // Stopped while waiting for the third: no device, nothing counted or listed.
    Advance(NextDevice::kQuietMs);
    ASSERT_EQ(engine.State(), JobState::Waiting);
    engine.Stop(UpdateOutcome::Interrupted);
    EXPECT_EQ(form.message, StationCounts(1, 1));
    EXPECT_EQ(form.errorLines, (std::vector<std::u16string>{
                                   u"—— 09:05:03, порт COM7, прибор 1 ——",
                                   kOutcomeSuccess.data(),
                                   u"—— 09:06:00, порт COM7, прибор 2 ——",
                                   u"Ошибка CRC при передачи блока N:2",
                                   u"Ошибка CRC при передачи блока N:2",
                                   u"Ошибка CRC при передачи блока N:2",
                                   u"Ошибка CRC при передачи блока N:2",
                                   u"Не выполнено: принято 2 из 8",
                               }));
    EXPECT_EQ(events.ended, (std::vector<EndReason>{EndReason::Completed, EndReason::ErrorLimit, EndReason::Stopped}));
}

// A ready byte that only silence follows is no device: one line, no count,
// and the next device keeps its number.
TEST_F(StationPresenterTest, AStationTellsLineNoiseInOneLineAndCountsNoDevice) {
    Start();
    Reply(REPLY_OK);
    Advance(kReplyTimeoutMs + 10);
    EXPECT_EQ(form.message, StationCounts(0, 0));
    EXPECT_EQ(engine.NextNumber(), 1);
    EXPECT_EQ(form.errorLines,
              (std::vector<std::u16string>{u"—— 09:05:03, порт COM7, прибор 1 ——", kLineNoise.data()}));
}

TEST_F(UpdatePresenterTest, AFloodFillsTheListOnlyUpToItsLastLineWhichCountsTheRest) {
    for (int i = 0; i < 120; ++i) Reply({0x55, 0x55});  // idle: one line a chunk
    ASSERT_EQ(form.errorLines.size(), 50u);
    EXPECT_EQ(form.errorLines[48], u"Ответы без запросов");
    EXPECT_EQ(form.errorLines.back(), u"… и ещё 71");

    // A new update lists its own lines again below the old ones.
    StartTransfer();
    Reply({REPLY_CRC_ERROR});
    EXPECT_EQ(form.errorLines.size(), 51u);
    EXPECT_EQ(form.errorLines.back(), u"Ошибка CRC при передачи блока N:0");
}

TEST_F(UpdatePresenterTest, TheBannerIsHeldThenSlidesDownAndEndsTheUpdate) {
    StartTransfer();
    AcceptUpTo(7);
    Reply({REPLY_OK});  // accepts the last block
    const long accepted = host.Now();
    EXPECT_FALSE(form.progressVisible);
    EXPECT_TRUE(form.bannerVisible);
    EXPECT_EQ(form.bannerText, u" Обновление программы                   завершено успешно");
    EXPECT_EQ(form.bannerText.size(), 57u);
    EXPECT_EQ((std::array{form.bannerX, form.bannerY, form.bannerWidth, form.bannerHeight}),
              (std::array{7, 70, 300, 80}));
    EXPECT_FALSE(form.startEnabled);
    EXPECT_FALSE(form.portListEnabled);

    host.Advance(999);
    EXPECT_EQ(form.bannerY, 70);
    host.Advance(1);
    EXPECT_EQ(form.bannerY, 70);  // first tick: still at 70, now moving every 60 ms
    host.Advance(60);
    EXPECT_EQ(form.bannerY, 71);
    host.Advance(40 * 60);
    EXPECT_EQ(form.bannerY, 111);
    EXPECT_TRUE(controller->Running());
    host.Advance(1000 + 80 * 60 - (host.Now() - accepted) - 1);
    EXPECT_TRUE(controller->Running());
    EXPECT_FALSE(form.startEnabled);
    host.Advance(1);  // the 81st tick
    EXPECT_EQ(form.bannerY, 150);
    EXPECT_FALSE(controller->Running());
    ExpectIdleForm();
    EXPECT_TRUE(form.bannerVisible);  // stays until the next Start
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
    EXPECT_FALSE(host.loop.NextDue().has_value());

    host.Advance(10'000);
    EXPECT_EQ(host.ended.size(), 1u);
    controller->Start();
    EXPECT_FALSE(form.bannerVisible);
}

TEST_F(UpdatePresenterTest, ChunksWhileTheBannerSlidesAreListedAndMoveNothing) {
    StartTransfer();
    AcceptUpTo(8);
    host.Advance(500);
    for (const Bytes& chunk : {Bytes{REPLY_OK}, Bytes{REPLY_CRC_ERROR}, Bytes{1, 2}}) Reply(chunk);
    EXPECT_EQ(form.errorLines, std::vector<std::u16string>(3, u"Ответы без запросов"));
    EXPECT_EQ(form.bannerY, 70);
    host.Advance(500 + 80 * 60 - 1);
    EXPECT_TRUE(controller->Running());
    host.Advance(1);
    EXPECT_EQ(form.bannerY, 150);
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
}

TEST_F(UpdatePresenterTest, AStopWhileTheBannerSlidesLeavesItWhereItIs) {
    StartTransfer();
    AcceptUpTo(8);
    host.Advance(1300);
    const int y = form.bannerY;
    controller->Stop();  // as a window's close or a new document can
    ExpectIdleForm();
    EXPECT_FALSE(host.loop.NextDue().has_value());
    host.Advance(10'000);
    EXPECT_EQ(form.bannerY, y);
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Stopped});
}

TEST_F(UpdatePresenterTest, AnImageWithoutBlocksGoesStraightToTheBanner) {
    UseImage(0);
    StartTransfer();
    EXPECT_TRUE(form.bannerVisible);
    EXPECT_FALSE(form.progressVisible);
    host.Advance(1000 + 80 * 60);
    ExpectIdleForm();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
}

}  // namespace

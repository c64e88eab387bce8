#include "update_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_update_host.h"
#include "protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kRequest = {REQUEST_UPDATE};

class UpdateControllerTest : public ::testing::Test {
protected:
    void UseImage(int blocks) {
        image = std::make_unique<FirmwareImage>();
        image->iLength = blocks;
        // Every byte names its block, so a wrong block is seen at once.
        for (int i = 0; i < blocks; ++i) {
            for (std::size_t j = 0; j < kBlockSize; ++j) {
                image->blocks[static_cast<std::size_t>(i)][j] = static_cast<std::uint8_t>(i * 3 + j);
            }
        }
        controller = std::make_unique<UpdateController>(*image, host, host, host);
        host.onTimer = [this](int id) { controller->OnTimer(id); };
    }
    void SetUp() override { UseImage(8); }

    Bytes Block(int i) const {
        const auto& b = image->blocks[static_cast<std::size_t>(i)];
        return {b.begin(), b.end()};
    }
    void Reply(Bytes chunk) { controller->OnComReceived(chunk.data(), chunk.size()); }
    void Press() { controller->OnStartStop(); }
    // Start, let one request tick pass, and have the device answer ready.
    void StartTransfer() {
        Press();
        host.Advance(100);
        Reply({REPLY_OK});
    }
    void AcceptUpTo(int block) {
        while (controller->BlockIndex() < block) Reply({REPLY_OK});
    }
    std::vector<Bytes> SentSince(std::size_t first) const {
        std::vector<Bytes> out;
        for (std::size_t i = first; i < host.sent.size(); ++i) out.push_back(host.sent[i].bytes);
        return out;
    }
    void ExpectIdle() const {
        EXPECT_FALSE(controller->Running());
        EXPECT_EQ(host.startText, u"Start");
        EXPECT_TRUE(host.startEnabled);
        EXPECT_TRUE(host.portListEnabled);
        EXPECT_FALSE(host.progressVisible);
        EXPECT_EQ(host.pane1, u" ");
        EXPECT_FALSE(host.TimerRunning(IDT_REQUEST));
        EXPECT_FALSE(host.TimerRunning(IDT_TIMEOUT));
    }

    FakeUpdateHost host;
    std::unique_ptr<FirmwareImage> image;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdateControllerTest, WaitingRequestsEvery100msAndCyclesTheWaitTexts) {
    Press();
    EXPECT_EQ(host.startText, u"Stop");
    EXPECT_TRUE(host.startEnabled);
    EXPECT_TRUE(host.portListEnabled);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].bytes, kRequest);
    EXPECT_EQ(host.pane1, u" ");

    const std::vector<int> indent = {0, 1, 2, 3, 4, 5, 6, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1};
    for (std::size_t tick = 0; tick < indent.size(); ++tick) {
        host.Advance(99);
        EXPECT_EQ(host.sent.size(), tick + 1);
        host.Advance(1);
        ASSERT_EQ(host.sent.size(), tick + 2);
        EXPECT_EQ(host.sent.back().bytes, kRequest);
        EXPECT_EQ(host.pane1, std::u16string(static_cast<std::size_t>(indent[tick]), u' ') + u"WAIT");
    }

    // A device that never answers: requests without end, never a time-out.
    host.Advance(60'000);
    EXPECT_EQ(host.sent.size(), indent.size() + 1 + 600);
    EXPECT_TRUE(host.errorLines.empty());
    EXPECT_TRUE(controller->Waiting());
}

TEST_F(UpdateControllerTest, ReadyReplyStartsTheTransfer) {
    Press();
    host.Advance(300);
    const auto before = host.sent.size();
    const auto pausesBefore = host.pauses;
    Reply({REPLY_OK});

    EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(0)});
    EXPECT_EQ(host.pauses, pausesBefore + 1);
    EXPECT_FALSE(host.TimerRunning(IDT_REQUEST));
    EXPECT_TRUE(host.TimerRunning(IDT_TIMEOUT));
    EXPECT_TRUE(host.progressVisible);
    EXPECT_EQ(host.progressLower, 0);
    EXPECT_EQ(host.progressUpper, 8);
    EXPECT_EQ(host.progressStep, 1);
    EXPECT_FALSE(host.startEnabled);
    EXPECT_FALSE(host.portListEnabled);
    EXPECT_EQ(host.startText, u"Stop");
    EXPECT_EQ(host.pane1, u" ");

    host.Advance(500);  // no more requests
    EXPECT_EQ(host.sent.size(), before + 1);

    const std::vector<std::u16string> spinner = {u"  \\    1", u"  |    2", u"  /    3", u"  -    4"};
    for (int k = 1; k <= 4; ++k) {
        Reply({REPLY_OK});
        EXPECT_EQ(host.sent.back().bytes, Block(k));
        EXPECT_EQ(host.pane1, spinner[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(host.progressPos, k);
    }
}

TEST_F(UpdateControllerTest, WireSequenceWithACrcErrorInTheMiddle) {
    Press();
    host.Advance(200);
    Reply({REPLY_OK});
    AcceptUpTo(5);
    Reply({REPLY_CRC_ERROR});
    AcceptUpTo(8);

    const std::vector<Bytes> expected = {kRequest, kRequest, kRequest, Block(0), Block(1), Block(2),
                                         Block(3), Block(4), Block(5), Block(5), Block(6), Block(7)};
    EXPECT_EQ(SentSince(0), expected);
    EXPECT_EQ(host.pauses, 9);  // one before every frame, resend included
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ошибка CRC при передачи блока N:5"});
    EXPECT_EQ(controller->ErrorCount(), 1);  // an accepted block does not lower it
    EXPECT_TRUE(controller->Finishing());

    // Nothing follows the last acceptance, not even a request.
    host.Advance(10'000);
    EXPECT_EQ(host.sent.size(), expected.size());
}

TEST_F(UpdateControllerTest, ErrorRepliesAreListedAndTheBlockResent) {
    struct Case {
        std::uint8_t reply;
        std::u16string line;
    };
    const std::vector<Case> cases = {
        {REPLY_CRC_ERROR, u"Ошибка CRC при передачи блока N:0"},
        {REPLY_ADDRESS_ERROR, u"Ошибка адреса в переданном блоке N:0"},
        {REPLY_SIGNATURE_ERROR, u"Ошибка сигнатуры"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        host = FakeUpdateHost{};
        UseImage(8);
        StartTransfer();
        const auto before = host.sent.size();
        Reply({c.reply});
        EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(0)});
        EXPECT_EQ(host.errorLines, std::vector<std::u16string>{c.line});
        EXPECT_TRUE(host.errorListVisible);
        EXPECT_EQ(controller->ErrorCount(), 1);
    }
}

TEST_F(UpdateControllerTest, TheFourthErrorOfAnUpdateEndsItWithoutAResend) {
    struct Case {
        const char* name;
        Bytes fourth;
        std::vector<std::u16string> lines;
    };
    const std::vector<Case> cases = {
        {"crc", {REPLY_CRC_ERROR}, {u"Ошибка CRC при передачи блока N:45"}},
        {"address", {REPLY_ADDRESS_ERROR}, {u"Ошибка адреса в переданном блоке N:45"}},
        {"signature", {REPLY_SIGNATURE_ERROR}, {u"Ошибка сигнатуры"}},
        {"unknown", {0x05}, {u"Не известный ответ = 0x5"}},
        {"two bytes", {0x7E, 0x7E}, {u"Не известный ответ = 0x7e", u"Не известный ответ = 0x7e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeUpdateHost{};
        UseImage(100);
        StartTransfer();
        for (int block : {3, 40, 41}) {
            AcceptUpTo(block);
            const auto before = host.sent.size();
            Reply({REPLY_CRC_ERROR});
            EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(block)});
        }
        AcceptUpTo(45);
        const auto before = host.sent.size();
        const auto linesBefore = host.errorLines.size();
        Reply(c.fourth);
        EXPECT_EQ(host.sent.size(), before);
        EXPECT_EQ(std::vector<std::u16string>(host.errorLines.begin() + static_cast<long>(linesBefore),
                                              host.errorLines.end()),
                  c.lines);
        EXPECT_EQ(controller->ErrorCount(), 0);
        ExpectIdle();
        EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::ErrorLimit});
        host.Advance(5000);
        EXPECT_EQ(host.sent.size(), before);
    }
}

TEST_F(UpdateControllerTest, WriteErrorEndsTheUpdateAtOnce) {
    UseImage(20);
    StartTransfer();
    AcceptUpTo(12);
    const auto before = host.sent.size();
    Reply({REPLY_WRITE_ERROR});
    EXPECT_EQ(host.sent.size(), before);
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ошибка записи блока N:12"});
    ExpectIdle();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::ErrorLimit});
}

TEST_F(UpdateControllerTest, DoubleReadyInTransferIsOneErrorThenTheTimeOut) {
    StartTransfer();
    AcceptUpTo(2);
    host.Advance(300);
    const auto before = host.sent.size();
    Reply({0x7E, 0x7E});
    EXPECT_EQ(host.errorLines,
              (std::vector<std::u16string>{u"Не известный ответ = 0x7e", u"Не известный ответ = 0x7e"}));
    EXPECT_EQ(controller->ErrorCount(), 1);
    EXPECT_EQ(host.sent.size(), before);

    host.Advance(999);
    EXPECT_TRUE(controller->Running());
    host.Advance(1);  // 1000 ms after the chunk, not after the frame
    EXPECT_EQ(host.errorLines.back(), u"Oшибка тайм-аута");
    ExpectIdle();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::TimedOut});
    EXPECT_EQ(host.sent.size(), before);
}

TEST_F(UpdateControllerTest, WrongAnswersWhileWaitingAreCountedAndRequestsGoOn) {
    Press();
    Reply({0x7E, 0x7E});  // two ready bytes in one chunk are not a ready reply
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ошибка запроса: 0x7e"});
    EXPECT_TRUE(controller->Waiting());
    host.Advance(100);
    EXPECT_EQ(host.sent.back().bytes, kRequest);

    for (int i = 0; i < 2; ++i) Reply({0x05, 0x7E});
    EXPECT_EQ(host.errorLines.back(), u"Ошибка запроса: 0x5");
    EXPECT_EQ(host.errorLines.size(), 3u);
    EXPECT_EQ(controller->ErrorCount(), 3);
    Reply({0x05, 0x7E});
    EXPECT_EQ(host.errorLines.size(), 4u);
    ExpectIdle();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::ErrorLimit});
}

TEST_F(UpdateControllerTest, EmptyChunks) {
    // Idle: listed like any chunk.
    Reply({});
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ответы без запросов"});
    // Waiting and transferring: counted, nothing to list.
    Press();
    Reply({});
    EXPECT_EQ(controller->ErrorCount(), 1);
    Reply({REPLY_OK});
    const auto before = host.sent.size();
    Reply({});
    EXPECT_EQ(controller->ErrorCount(), 1);  // ready reply cleared it, the empty chunk counted one
    EXPECT_EQ(host.errorLines.size(), 1u);
    EXPECT_EQ(host.sent.size(), before);
}

TEST_F(UpdateControllerTest, ChunkWhileIdleOnlyAddsALine) {
    Reply({REPLY_OK, 1, 2});
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ответы без запросов"});
    EXPECT_TRUE(host.errorListVisible);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.timerPeriod.empty());
    ExpectIdle();
}

TEST_F(UpdateControllerTest, StopWhileWaitingSendsNothingAndNeverTimesOut) {
    Press();
    host.Advance(250);
    Reply({0x33});  // starts the reply time-out
    const auto before = host.sent.size();
    Press();
    ExpectIdle();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Stopped});
    host.Advance(5000);
    EXPECT_EQ(host.sent.size(), before);
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Ошибка запроса: 0x33"});
    EXPECT_TRUE(host.errorListVisible);  // the list keeps its lines until the next Start
    Press();
    EXPECT_FALSE(host.errorListVisible);
    EXPECT_EQ(host.errorLines.size(), 1u);
}

TEST_F(UpdateControllerTest, BannerSlidesDownAndEndsTheUpdate) {
    StartTransfer();
    AcceptUpTo(7);
    const auto sentBefore = host.sent.size();
    Reply({REPLY_OK});  // accepts the last block
    const long accepted = host.now;
    EXPECT_FALSE(host.progressVisible);
    EXPECT_TRUE(host.bannerVisible);
    EXPECT_EQ(host.bannerText, u" Обновление программы                   завершено успешно");
    EXPECT_EQ(host.bannerText.size(), 57u);
    EXPECT_EQ((std::array{host.bannerX, host.bannerY, host.bannerWidth, host.bannerHeight}),
              (std::array{7, 70, 300, 80}));
    EXPECT_FALSE(host.TimerRunning(IDT_TIMEOUT));
    EXPECT_FALSE(host.startEnabled);

    host.Advance(999);
    EXPECT_EQ(host.bannerY, 70);
    host.Advance(1);
    EXPECT_EQ(host.bannerY, 70);  // first tick: still at 70, now moving every 60 ms
    host.Advance(60);
    EXPECT_EQ(host.bannerY, 71);
    host.Advance(40 * 60);
    EXPECT_EQ(host.bannerY, 111);
    EXPECT_TRUE(controller->Running());
    host.Advance(1000 + 80 * 60 - (host.now - accepted) - 1);
    EXPECT_TRUE(controller->Running());
    host.Advance(1);
    EXPECT_EQ(host.bannerY, 150);
    ExpectIdle();
    EXPECT_TRUE(host.bannerVisible);  // stays until the next Start
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
    EXPECT_EQ(host.sent.size(), sentBefore);

    host.Advance(10'000);
    EXPECT_EQ(host.ended.size(), 1u);
    Press();
    EXPECT_FALSE(host.bannerVisible);
}

TEST_F(UpdateControllerTest, ChunksAfterTheLastAcceptanceChangeNothing) {
    StartTransfer();
    AcceptUpTo(7);
    Reply({REPLY_OK});
    const auto sentBefore = host.sent.size();
    host.Advance(500);
    for (const Bytes& chunk : {Bytes{REPLY_OK}, Bytes{REPLY_CRC_ERROR}, Bytes{REPLY_WRITE_ERROR}, Bytes{1, 2}}) {
        Reply(chunk);
    }
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>(4, u"Ответы без запросов"));
    EXPECT_EQ(host.sent.size(), sentBefore);
    EXPECT_EQ(host.bannerY, 70);
    host.Advance(500 + 80 * 60 - 1);
    EXPECT_TRUE(controller->Running());
    host.Advance(1);
    ExpectIdle();
    EXPECT_EQ(host.bannerY, 150);
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
}

TEST_F(UpdateControllerTest, ImageWithoutBlocksGoesStraightToTheBanner) {
    UseImage(0);
    StartTransfer();
    EXPECT_EQ(SentSince(0), (std::vector<Bytes>{kRequest, kRequest}));
    EXPECT_TRUE(host.bannerVisible);
    EXPECT_TRUE(controller->Finishing());
    host.Advance(1000 + 80 * 60);
    ExpectIdle();
    EXPECT_EQ(host.ended, std::vector<EndReason>{EndReason::Completed});
}

TEST_F(UpdateControllerTest, SilenceAfterAReplyEndsByTheTimeOut) {
    StartTransfer();
    AcceptUpTo(3);
    host.Advance(999);
    Reply({REPLY_OK});  // each chunk restarts the time-out
    host.Advance(999);
    EXPECT_TRUE(controller->Transferring());
    host.Advance(1);
    EXPECT_EQ(host.errorLines, std::vector<std::u16string>{u"Oшибка тайм-аута"});
    ExpectIdle();
    EXPECT_EQ(controller->BlockIndex(), 4);
}

TEST_F(UpdateControllerTest, ErrorCountCarriesIntoTheNextWaitUntilTheReadyReply) {
    StartTransfer();
    Reply({REPLY_CRC_ERROR});
    Reply({REPLY_CRC_ERROR});
    host.Advance(1000);  // time-out with two errors counted
    Press();
    EXPECT_EQ(controller->ErrorCount(), 2);
    Reply({0x11});
    EXPECT_TRUE(controller->Waiting());
    Reply({0x11});  // the fourth error counted since the last ready reply
    EXPECT_EQ(controller->ErrorCount(), 0);
    ExpectIdle();
}

}  // namespace

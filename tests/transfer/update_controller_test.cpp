// The protocol's state machine: what goes over the wire, when, and which
// events it tells, on a fake clock.

#include "update_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_update_host.h"
#include "protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::u16string>;

const Bytes kRequest = {REQUEST_UPDATE};

class UpdateControllerTest : public ::testing::Test {
protected:
    // A fresh host and controller, for each case of a table too.
    void UseImage(int blocks) {
        controller.reset();
        host = std::make_unique<FakeUpdateHost>();
        image = std::make_unique<FirmwareImage>();
        image->iLength = blocks;
        // Every byte names its block, so a wrong block is seen at once.
        for (int i = 0; i < blocks; ++i) {
            for (std::size_t j = 0; j < kBlockSize; ++j) {
                image->blocks[static_cast<std::size_t>(i)][j] = static_cast<std::uint8_t>(i * 3 + j);
            }
        }
        controller = std::make_unique<UpdateController>(*image, *host, *host);
        host->onTimer = [this](UpdateTimer timer) { controller->OnTimer(timer); };
    }
    void SetUp() override { UseImage(8); }

    Bytes Block(int i) const {
        const auto& b = image->blocks[static_cast<std::size_t>(i)];
        return {b.begin(), b.end()};
    }
    void Reply(Bytes chunk) { controller->OnComReceived(chunk.data(), chunk.size()); }
    // Start, let one request tick pass, and have the device answer ready.
    void StartTransfer() {
        controller->Start();
        host->Advance(100);
        Reply({REPLY_OK});
    }
    void AcceptUpTo(int block) {
        while (controller->BlockIndex() < block) Reply({REPLY_OK});
    }
    std::vector<Bytes> SentSince(std::size_t first) const {
        std::vector<Bytes> out;
        for (std::size_t i = first; i < host->sent.size(); ++i) out.push_back(host->sent[i].bytes);
        return out;
    }
    void ExpectIdle() const {
        EXPECT_EQ(controller->Phase(), UpdatePhase::Idle);
        EXPECT_FALSE(host->TimerRunning(UpdateTimer::Request));
        EXPECT_FALSE(host->TimerRunning(UpdateTimer::Reply));
    }

    std::unique_ptr<FakeUpdateHost> host;
    std::unique_ptr<FirmwareImage> image;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdateControllerTest, WaitingRequestsEvery100msWithoutEnd) {
    controller->Start();
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);
    EXPECT_EQ(host->waiting, 1);
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0].bytes, kRequest);

    for (std::size_t tick = 1; tick <= 20; ++tick) {
        host->Advance(99);
        EXPECT_EQ(host->sent.size(), tick);
        host->Advance(1);
        ASSERT_EQ(host->sent.size(), tick + 1);
        EXPECT_EQ(host->sent.back().bytes, kRequest);
        EXPECT_EQ(host->waitingTicks, static_cast<int>(tick));
    }

    // A device that never answers: requests without end, never a time-out.
    host->Advance(60'000);
    EXPECT_EQ(host->sent.size(), 21u + 600);
    EXPECT_TRUE(host->notices.empty());
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);
    controller->Start();  // only from idle
    EXPECT_EQ(host->waiting, 1);
}

TEST_F(UpdateControllerTest, ReadyReplyStartsTheTransfer) {
    controller->Start();
    host->Advance(300);
    const auto before = host->sent.size();
    const auto pausesBefore = host->pauses;
    Reply({REPLY_OK});

    EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(0)});
    EXPECT_EQ(host->pauses, pausesBefore + 1);
    EXPECT_EQ(controller->Phase(), UpdatePhase::Transferring);
    EXPECT_EQ(host->readyBlocks, 8);
    EXPECT_FALSE(host->TimerRunning(UpdateTimer::Request));
    EXPECT_TRUE(host->TimerRunning(UpdateTimer::Reply));

    host->Advance(500);  // no more requests
    EXPECT_EQ(host->sent.size(), before + 1);

    for (int k = 1; k <= 4; ++k) {
        Reply({REPLY_OK});
        EXPECT_EQ(host->sent.back().bytes, Block(k));
        EXPECT_EQ(host->accepted, k);
    }
}

TEST_F(UpdateControllerTest, WireSequenceWithACrcErrorInTheMiddle) {
    controller->Start();
    host->Advance(200);
    Reply({REPLY_OK});
    AcceptUpTo(5);
    Reply({REPLY_CRC_ERROR});
    AcceptUpTo(8);

    const std::vector<Bytes> expected = {kRequest, kRequest, kRequest, Block(0), Block(1), Block(2),
                                         Block(3), Block(4), Block(5), Block(5), Block(6), Block(7)};
    EXPECT_EQ(SentSince(0), expected);
    EXPECT_EQ(host->pauses, 9);  // one before every frame, resend included
    EXPECT_EQ(host->Lines(), Lines{u"Ошибка CRC при передачи блока N:5"});
    EXPECT_EQ(host->resent, std::vector<int>{5});
    EXPECT_EQ(controller->ErrorCount(), 1);  // an accepted block does not lower it
    EXPECT_EQ(controller->Phase(), UpdatePhase::Delivered);
    EXPECT_EQ(host->delivered, 1);
    EXPECT_EQ(host->accepted, 8);

    // Nothing follows the last acceptance, not even a request or a time-out.
    host->Advance(10'000);
    EXPECT_EQ(host->sent.size(), expected.size());
    EXPECT_TRUE(host->ended.empty());
}

TEST_F(UpdateControllerTest, ErrorRepliesAreToldAndTheBlockResent) {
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
        UseImage(8);
        StartTransfer();
        const auto before = host->sent.size();
        Reply({c.reply});
        EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(0)});
        EXPECT_EQ(host->Lines(), Lines{c.line});
        EXPECT_EQ(controller->ErrorCount(), 1);
    }
}

TEST_F(UpdateControllerTest, TheFourthErrorOfAnUpdateEndsItWithoutAResend) {
    struct Case {
        const char* name;
        Bytes fourth;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"crc", {REPLY_CRC_ERROR}, {u"Ошибка CRC при передачи блока N:45"}},
        {"address", {REPLY_ADDRESS_ERROR}, {u"Ошибка адреса в переданном блоке N:45"}},
        {"signature", {REPLY_SIGNATURE_ERROR}, {u"Ошибка сигнатуры"}},
        {"unknown", {0x05}, {u"Не известный ответ = 0x5"}},
        {"two bytes", {0x7E, 0x7E}, {u"Не известный ответ = 0x7e 0x7e (байт: 2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseImage(100);
        StartTransfer();
        for (int block : {3, 40, 41}) {
            AcceptUpTo(block);
            const auto before = host->sent.size();
            Reply({REPLY_CRC_ERROR});
            EXPECT_EQ(SentSince(before), std::vector<Bytes>{Block(block)});
        }
        AcceptUpTo(45);
        const auto before = host->sent.size();
        const auto linesBefore = host->notices.size();
        Reply(c.fourth);
        EXPECT_EQ(host->sent.size(), before);
        const Lines lines = host->Lines();
        EXPECT_EQ(Lines(lines.begin() + static_cast<long>(linesBefore), lines.end()), c.lines);
        EXPECT_EQ(controller->ErrorCount(), 0);
        ExpectIdle();
        EXPECT_EQ(host->ended, std::vector<EndReason>{EndReason::ErrorLimit});
        host->Advance(5000);
        EXPECT_EQ(host->sent.size(), before);
    }
}

TEST_F(UpdateControllerTest, WriteErrorEndsTheUpdateAtOnce) {
    UseImage(20);
    StartTransfer();
    AcceptUpTo(12);
    const auto before = host->sent.size();
    Reply({REPLY_WRITE_ERROR});
    EXPECT_EQ(host->sent.size(), before);
    EXPECT_EQ(host->Lines(), Lines{u"Ошибка записи блока N:12"});
    ExpectIdle();
    EXPECT_EQ(host->ended, std::vector<EndReason>{EndReason::ErrorLimit});
}

TEST_F(UpdateControllerTest, DoubleReadyInTransferIsOneErrorThenTheTimeOut) {
    StartTransfer();
    AcceptUpTo(2);
    host->Advance(300);
    const auto before = host->sent.size();
    Reply({0x7E, 0x7E});
    EXPECT_EQ(host->Lines(), (Lines{u"Не известный ответ = 0x7e 0x7e (байт: 2)"}));
    EXPECT_EQ(controller->ErrorCount(), 1);
    EXPECT_EQ(host->sent.size(), before);

    host->Advance(999);
    EXPECT_TRUE(controller->Running());
    host->Advance(1);  // 1000 ms after the chunk, not after the frame
    EXPECT_EQ(host->Lines().back(), u"Oшибка тайм-аута");
    ExpectIdle();
    EXPECT_EQ(host->ended, std::vector<EndReason>{EndReason::TimedOut});
    EXPECT_EQ(host->sent.size(), before);
}

TEST_F(UpdateControllerTest, AChunkOfUnknownBytesIsOneLineAndOneError) {
    struct Case {
        Bytes chunk;
        std::u16string line;
    };
    const std::vector<Case> cases = {
        {{0x05}, u"Не известный ответ = 0x5"},  // a single reply: the line as it always was
        {{0x01, 0x02, 0x03, 0x04}, u"Не известный ответ = 0x1 0x2 0x3 0x4 (байт: 4)"},
        {{0x01, 0x02, 0x03, 0x04, 0xFF}, u"Не известный ответ = 0x1 0x2 0x3 0x4 … (байт: 5)"},
        {Bytes(100'000, 0x7E), u"Не известный ответ = 0x7e 0x7e 0x7e 0x7e … (байт: 100000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk.size());
        UseImage(8);
        StartTransfer();
        Reply(c.chunk);
        EXPECT_EQ(host->Lines(), Lines{c.line});
        EXPECT_EQ(controller->ErrorCount(), 1);
    }
}

TEST_F(UpdateControllerTest, NoiseWhileWaitingIsShownOnceARequestAndNeverEndsTheWait) {
    controller->Start();
    Reply({0x7E, 0x7E});  // two ready bytes in one chunk are not a ready reply
    Reply({0x05});        // shown once a request at most
    EXPECT_EQ(host->Lines(), Lines{u"Ошибка запроса: 0x7e"});
    host->Advance(100);
    EXPECT_EQ(host->sent.back().bytes, kRequest);
    Reply({0x05, 0x7E});
    EXPECT_EQ(host->Lines().back(), u"Ошибка запроса: 0x5");

    // However much noise: no error counted, no time-out, requests every 100 ms.
    for (int i = 0; i < 50; ++i) {
        Reply({0x55});
        host->Advance(100);
    }
    EXPECT_EQ(controller->ErrorCount(), 0);
    EXPECT_FALSE(host->TimerRunning(UpdateTimer::Reply));
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);
    EXPECT_TRUE(host->ended.empty());
    EXPECT_EQ(host->notices.size(), 2u + 49);  // the first 0x55 came in the period already shown
    host->Advance(5000);
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);

    // The device answers at last: the update goes on as ever.
    Reply({REPLY_OK});
    EXPECT_EQ(controller->Phase(), UpdatePhase::Transferring);
    EXPECT_EQ(host->sent.back().bytes, Block(0));
}

TEST_F(UpdateControllerTest, EmptyChunks) {
    // Idle: told like any chunk.
    Reply({});
    EXPECT_EQ(host->Lines(), Lines{u"Ответы без запросов"});
    // Waiting: nothing at all, as any noise; transferring: counted, nothing to tell.
    controller->Start();
    Reply({});
    EXPECT_EQ(controller->ErrorCount(), 0);
    EXPECT_FALSE(host->TimerRunning(UpdateTimer::Reply));
    Reply({REPLY_OK});
    const auto before = host->sent.size();
    Reply({});
    EXPECT_EQ(controller->ErrorCount(), 1);
    EXPECT_EQ(host->notices.size(), 1u);
    EXPECT_EQ(host->sent.size(), before);
}

TEST_F(UpdateControllerTest, ChunkWhileIdleIsOnlyTold) {
    Reply({REPLY_OK, 1, 2});
    EXPECT_EQ(host->Lines(), Lines{u"Ответы без запросов"});
    EXPECT_TRUE(host->sent.empty());
    EXPECT_FALSE(host->loop.NextDue().has_value());
    ExpectIdle();
}

TEST_F(UpdateControllerTest, StopWhileWaitingSendsNothingAndNeverTimesOut) {
    controller->Start();
    host->Advance(250);
    Reply({0x33});  // noise: shown, no time-out started
    const auto before = host->sent.size();
    controller->Stop();
    ExpectIdle();
    EXPECT_EQ(host->ended, std::vector<EndReason>{EndReason::Stopped});
    host->Advance(5000);
    EXPECT_EQ(host->sent.size(), before);
    EXPECT_EQ(host->Lines(), Lines{u"Ошибка запроса: 0x33"});
    controller->Stop();  // idle already: nothing more ends
    EXPECT_EQ(host->ended.size(), 1u);
}

TEST_F(UpdateControllerTest, DeliveredWaitsForItsFinishAndAwaitsNoReply) {
    StartTransfer();
    AcceptUpTo(7);
    const auto sentBefore = host->sent.size();
    Reply({REPLY_OK});  // accepts the last block
    EXPECT_EQ(controller->Phase(), UpdatePhase::Delivered);
    EXPECT_FALSE(host->TimerRunning(UpdateTimer::Reply));
    for (const Bytes& chunk : {Bytes{REPLY_OK}, Bytes{REPLY_CRC_ERROR}, Bytes{REPLY_WRITE_ERROR}, Bytes{1, 2}}) {
        Reply(chunk);
    }
    EXPECT_EQ(host->Lines(), Lines(4, u"Ответы без запросов"));
    host->Advance(10'000);
    EXPECT_EQ(host->sent.size(), sentBefore);
    EXPECT_EQ(host->delivered, 1);
    EXPECT_TRUE(host->ended.empty());

    controller->Finish();
    ExpectIdle();
    EXPECT_EQ(host->ended, std::vector<EndReason>{EndReason::Completed});
    controller->Finish();  // once only
    EXPECT_EQ(host->ended.size(), 1u);
}

TEST_F(UpdateControllerTest, FinishEndsNothingButADeliveredUpdate) {
    controller->Finish();
    controller->Start();
    controller->Finish();
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);
    Reply({REPLY_OK});
    controller->Finish();
    EXPECT_EQ(controller->Phase(), UpdatePhase::Transferring);
    EXPECT_TRUE(host->ended.empty());
}

TEST_F(UpdateControllerTest, ImageWithoutBlocksIsDeliveredAtTheReadyReply) {
    UseImage(0);
    StartTransfer();
    EXPECT_EQ(SentSince(0), (std::vector<Bytes>{kRequest, kRequest}));
    EXPECT_EQ(controller->Phase(), UpdatePhase::Delivered);
    EXPECT_EQ(host->readyBlocks, 0);
    EXPECT_EQ(host->delivered, 1);
}

TEST_F(UpdateControllerTest, SilenceAfterAReplyEndsByTheTimeOut) {
    StartTransfer();
    AcceptUpTo(3);
    host->Advance(999);
    Reply({REPLY_OK});  // each chunk restarts the time-out
    host->Advance(999);
    EXPECT_EQ(controller->Phase(), UpdatePhase::Transferring);
    host->Advance(1);
    EXPECT_EQ(host->Lines(), Lines{u"Oшибка тайм-аута"});
    ExpectIdle();
    EXPECT_EQ(controller->BlockIndex(), 4);
}

TEST_F(UpdateControllerTest, ErrorCountCarriesIntoTheNextWaitUntilTheReadyReply) {
    StartTransfer();
    Reply({REPLY_CRC_ERROR});
    Reply({REPLY_CRC_ERROR});
    host->Advance(1000);  // time-out with two errors counted
    controller->Start();
    EXPECT_EQ(controller->ErrorCount(), 2);
    for (int i = 0; i < 4; ++i) Reply({0x11});  // noise while waiting adds nothing to it
    EXPECT_EQ(controller->ErrorCount(), 2);
    EXPECT_EQ(controller->Phase(), UpdatePhase::Waiting);
    Reply({REPLY_OK});
    EXPECT_EQ(controller->ErrorCount(), 0);
}

}  // namespace

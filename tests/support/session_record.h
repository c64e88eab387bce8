#pragma once
// Records what an update tells, for tests; each event is then passed on to
// `also` (a presenter under test), if set.

#include <string>
#include <vector>

#include "notice_text.h"
#include "update_events.h"

struct SessionRecord : UpdateEvents {
    UpdateEvents* also = nullptr;

    int waiting = 0;
    int waitingTicks = 0;
    int readyBlocks = -1;
    int accepted = 0;
    std::vector<int> resent;
    std::vector<ReplyNotice> notices;
    int delivered = 0;
    std::vector<EndReason> ended;
    bool lineGone = false;

    // The notices as the technician reads them.
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> lines;
        for (const auto& notice : notices) lines.push_back(NoticeText(notice));
        return lines;
    }

    void Waiting(int blockCount) override {
        ++waiting;
        if (also) also->Waiting(blockCount);
    }
    void WaitingTick() override {
        ++waitingTicks;
        if (also) also->WaitingTick();
    }
    void DeviceReady(int blockCount) override {
        readyBlocks = blockCount;
        if (also) also->DeviceReady(blockCount);
    }
    void BlockAccepted(int count, int blockCount) override {
        accepted = count;
        if (also) also->BlockAccepted(count, blockCount);
    }
    void BlockResent(int block) override {
        resent.push_back(block);
        if (also) also->BlockResent(block);
    }
    void Notice(const ReplyNotice& notice) override {
        notices.push_back(notice);
        if (also) also->Notice(notice);
    }
    void Delivered() override {
        ++delivered;
        if (also) also->Delivered();
    }
    void Ended(EndReason reason) override {
        ended.push_back(reason);
        if (also) also->Ended(reason);
    }
    void LineGone() override {
        lineGone = true;
        if (also) also->LineGone();
    }
};

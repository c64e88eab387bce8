#pragma once
// Records what an update session tells, for tests.

#include <string>
#include <vector>

#include "update_events.h"

struct SessionRecord : UpdateEvents {
    int waiting = 0;
    int readyBlocks = -1;
    int accepted = 0;
    std::vector<int> resent;
    std::vector<std::u16string> errorLines;
    bool lastAccepted = false;
    std::vector<EndReason> ended;
    bool lineGone = false;

    void Waiting() override { ++waiting; }
    void DeviceReady(int blockCount) override { readyBlocks = blockCount; }
    void BlockAccepted(int count) override { accepted = count; }
    void BlockResent(int block) override { resent.push_back(block); }
    void ErrorListed(std::u16string_view line) override { errorLines.emplace_back(line); }
    void LastBlockAccepted() override { lastAccepted = true; }
    void Ended(EndReason reason) override { ended.push_back(reason); }
    void LineGone() override { lineGone = true; }
};

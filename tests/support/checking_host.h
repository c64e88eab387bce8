#pragma once
// A fake host that checks, at every call and after every event, what must
// always hold of an update, whatever the line and the clock do. Shared by the
// property test and the fuzzer, which differ only in how a violation is told.

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "fake_update_host.h"
#include "protocol.h"
#include "update_controller.h"

class CheckingHost : public FakeUpdateHost {
public:
    const FirmwareImage* image = nullptr;
    const UpdateController* controller = nullptr;
    // Told what broke; the caller decides whether to stop.
    std::function<void(const std::string& what)> violated;

    bool inPress = false;
    int framesSinceChunk = 0;
    int starts = 0;
    int endsThisUpdate = 0;
    std::map<EndReason, int> endCounts;

    // Call before handing the controller a chunk: a reply allows the next frame.
    void ChunkArrives() { framesSinceChunk = 0; }

    void Send(const std::uint8_t* bytes, std::size_t count) override {
        Check(controller->Running(), "sent while idle");
        Check(!controller->Finishing(), "sent after the last acceptance");
        if (count == kBlockSize) {
            const int index = controller->BlockIndex();
            Check(index >= 0 && index < image->iLength, "a block at or beyond the image's count");
            if (index >= 0 && index < image->iLength) {
                Check(std::equal(bytes, bytes + count, image->blocks[static_cast<std::size_t>(index)].begin()),
                      "a frame that is not its block");
            }
            Check(++framesSinceChunk <= 1, "a second frame without a reply");
            Check(m_pausePending, "a frame without the pause before it");
            Check(index == m_lastFrame || index == m_lastFrame + 1, "blocks out of order");
            m_lastFrame = index;
        } else {
            Check(count == 1 && bytes[0] == REQUEST_UPDATE, "something sent that is neither a request nor a block");
            Check(controller->Waiting(), "a request while not waiting");
            m_lastFrame = -1;  // the next update starts at block 0
        }
        m_pausePending = false;
        FakeUpdateHost::Send(bytes, count);
    }
    void PauseBeforeFrame() override {
        m_pausePending = true;
        FakeUpdateHost::PauseBeforeFrame();
    }
    void SetStartText(std::u16string_view text) override {
        if (text == u"Stop") {
            Check(inPress, "an update started without a press");
            ++starts;
            endsThisUpdate = 0;
        }
        FakeUpdateHost::SetStartText(text);
    }
    void Ended(EndReason reason) override {
        Check(++endsThisUpdate == 1, "an update ended twice");
        ++endCounts[reason];
        FakeUpdateHost::Ended(reason);
    }

    // What must hold between events.
    void CheckAfterEvent() {
        Check(controller->BlockIndex() <= image->iLength, "the block index past the count");
        Check(controller->ErrorCount() <= kErrorBudget, "errors past the budget");
        if (!controller->Running()) {
            Check(!TimerRunning(IDT_REQUEST) && !TimerRunning(IDT_TIMEOUT) && !TimerRunning(IDT_BANNER),
                  "a timer left running while idle");
        }
    }

private:
    void Check(bool holds, const char* what) {
        if (!holds && violated) violated(what);
    }

    bool m_pausePending = false;
    int m_lastFrame = -1;
};

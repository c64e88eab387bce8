#pragma once
// A fake host that checks, at every call and after every event, what must
// always hold of an update in the window, whatever the line and the clock do:
// the controller with the form's presenter, which finishes the update when
// its banner has run. Shared by the property test and the fuzzer, which
// differ only in how a violation is told.

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "fake_update_host.h"
#include "form_recorder.h"
#include "protocol.h"
#include "update_controller.h"
#include "update_presenter.h"

class CheckingHost : public FakeUpdateHost {
public:
    const FirmwareImage* image = nullptr;
    UpdateController* controller = nullptr;
    FormRecorder form;
    UpdatePresenter presenter{form, loop};
    // Told what broke; the caller decides whether to stop.
    std::function<void(const std::string& what)> violated;

    bool inPress = false;
    int framesSinceChunk = 0;
    int starts = 0;
    int endsThisUpdate = 0;
    std::map<EndReason, int> endCounts;

    CheckingHost() { Wire(); }
    CheckingHost(ManualClock& sharedClock, EventLoop& sharedLoop) : FakeUpdateHost(sharedClock, sharedLoop) { Wire(); }
    void Watch(const FirmwareImage& watched, UpdateController& watchedController) {
        image = &watched;
        controller = &watchedController;
        onTimer = [this](UpdateTimer timer) { controller->OnTimer(timer); };
    }

    // The form's Start/Stop press.
    void Press() {
        inPress = true;
        if (controller->Running()) {
            controller->Stop();
        } else {
            controller->Start();
        }
        inPress = false;
    }
    // Call before handing the controller a chunk: a reply allows the next frame.
    void ChunkArrives() { framesSinceChunk = 0; }

    void Send(const std::uint8_t* bytes, std::size_t count) override {
        Check(controller->Running(), "sent while idle");
        Check(controller->Phase() != UpdatePhase::Delivered, "sent after the last acceptance");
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
            Check(controller->Phase() == UpdatePhase::Waiting, "a request while not waiting");
            m_lastFrame = -1;  // the next update starts at block 0
        }
        m_pausePending = false;
        FakeUpdateHost::Send(bytes, count);
    }
    void PauseBeforeFrame() override {
        m_pausePending = true;
        FakeUpdateHost::PauseBeforeFrame();
    }
    void Waiting(int blockCount) override {
        Check(inPress, "an update started without a press");
        ++starts;
        endsThisUpdate = 0;
        FakeUpdateHost::Waiting(blockCount);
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
        // The request, the reply time-out and the banner alike.
        if (!controller->Running()) Check(!loop.NextDue().has_value(), "a timer left running while idle");
        Check(form.startText == (controller->Running() ? u"Stop" : u"Start"), "Start/Stop out of step");
    }

private:
    void Wire() {
        also = &presenter;
        presenter.SetBannerDone([this] { controller->Finish(); });
    }
    void Check(bool holds, const char* what) {
        if (!holds && violated) violated(what);
    }

    bool m_pausePending = false;
    int m_lastFrame = -1;
};

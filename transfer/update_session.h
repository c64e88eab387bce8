#pragma once
// One device's update as every front end runs it: the controller, its line
// (written on a thread of its own), its three timers on the session's loop,
// and the inbox of received chunks, handed from the line's receive thread to
// the loop's thread one chunk at a time. What happens is told through
// UpdateEvents.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "line_writer.h"
#include "session_loop.h"
#include "update_controller.h"
#include "update_line.h"

// The ids the session's timers take on its loop, where the platform wants
// them (a window's timers); a loop of its own needs none.
struct UpdateTimerIds {
    int request = 0;
    int reply = 0;
};

class UpdateSession final : private UpdateLink {
public:
    // Everything given must outlive the session; it is created and destroyed
    // on the loop's thread, and every call but the line's receiver runs there.
    UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateEvents& events,
                  UpdateTimerIds ids = {});
    // Nothing received is handed over after this; what was sent has left.
    ~UpdateSession() override;
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // The controller's own, each on the loop's thread.
    void Start() {
        Act([this] { m_controller.Start(); });
    }
    void Stop() {
        Act([this] { m_controller.Stop(); });
    }
    void Finish() {
        Act([this] { m_controller.Finish(); });
    }
    const UpdateController& Controller() const { return m_controller; }

    // Received bytes waiting for the loop, at most: a line that floods faster
    // than the loop takes its chunks loses what does not fit, as a UART's
    // buffer overruns, instead of growing without end.
    static constexpr std::size_t kMaxInboxBytes = 64 * 1024;
    // And chunks, so that a flood of single bytes costs no more than a few
    // hundred KiB of their keeping either.
    static constexpr std::size_t kMaxInboxChunks = 1024;

    // A reply time-out that comes this much later than asked was held up
    // with the loop itself (the process stopped, the machine paused): a reply
    // may be waiting behind it, so the line gets one short grace first.
    static constexpr std::chrono::milliseconds kLateTick{500};
    static constexpr int kReplyGraceMs = 200;

    // Returns once everything sent so far has left the line: before the port
    // under it is closed or switched.
    void FlushLine() { m_writer.Flush(); }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point arrived;  // by the loop's time
        // By the line's own time, which its pause sleeps on whatever clock
        // the loop keeps.
        std::chrono::steady_clock::time_point reachedLine;
    };
    struct Inbox {
        std::mutex mutex;
        std::deque<Chunk> chunks;
        std::size_t bytes = 0;
        bool handedOff = false;  // a delivery is posted and has not begun
    };

    void Send(const std::uint8_t* bytes, std::size_t count) override { m_writer.Write(bytes, count); }
    void PauseBeforeFrame() override { m_writer.Pause(m_pauseFrom); }
    void SetTimer(UpdateTimer timer, int periodMs) override;
    void KillTimer(UpdateTimer timer) override;
    void OnTimer(UpdateTimer timer);
    // Runs one step of the controller, then hands what it wrote to the writer.
    template <typename Step>
    void Act(Step step) {
        m_pauseFrom = std::chrono::steady_clock::now();
        step();
        m_writer.Commit();
    }

    void Receive(const std::uint8_t* bytes, std::size_t count);  // any thread
    void PostDelivery();
    void DeliverInbox();
    bool ReplyArrivedInTime();

    UpdateController m_controller;
    UpdateTimerIds m_ids;
    SessionLoop& m_loop;
    UpdateLine& m_line;
    LineWriter m_writer;
    std::map<UpdateTimer, std::unique_ptr<SessionTimer>> m_timers;
    std::chrono::steady_clock::time_point m_replyDue;  // by the loop's time
    unsigned m_replyArmings = 0;                       // reply timer set or killed
    bool m_replyGraced = false;
    Inbox m_inbox;
    // Where a pause asked for now starts: the arrival of the reply being
    // handled, so the device's 1 ms runs from its reply, not from when this
    // thread got round to it. By the line's time, as the line sleeps it.
    std::chrono::steady_clock::time_point m_pauseFrom;
    // Work posted to the loop holds a weak reference: after the session is
    // gone it finds nothing and does nothing.
    std::shared_ptr<UpdateSession*> m_self = std::make_shared<UpdateSession*>(this);
};

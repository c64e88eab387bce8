#pragma once
// One device's update as every front end runs it: the controller, its line
// (written on a thread of its own), its three timers on the session's loop,
// and the inbox of received chunks, handed from the line's receive thread to
// the loop's thread one chunk at a time. What happens is told through
// UpdateEvents; a front end with a form passes its UpdateView too.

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

class UpdateSession final : private UpdateLink {
public:
    // Everything given must outlive the session; it is created and destroyed
    // on the loop's thread, and every call but the line's receiver runs there.
    UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateView& view,
                  UpdateEvents& events);
    UpdateSession(const FirmwareImage& image, SessionLoop& loop, UpdateLine& line, UpdateEvents& events);
    // Nothing received is handed over after this; what was sent has left.
    ~UpdateSession() override;
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // The Start/Stop press.
    void OnStartStop();
    const UpdateController& Controller() const { return m_controller; }

    // Returns once everything sent so far has left the line: before the port
    // under it is closed or switched.
    void FlushLine() { m_writer.Flush(); }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point arrived;
    };
    struct Inbox {
        std::mutex mutex;
        std::deque<Chunk> chunks;
    };

    void Send(const std::uint8_t* bytes, std::size_t count) override { m_writer.Write(bytes, count); }
    void PauseBeforeFrame() override { m_writer.Pause(m_pauseFrom); }
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;

    void Receive(const std::uint8_t* bytes, std::size_t count);  // any thread
    void DeliverInbox();

    NoUpdateView m_noView;
    UpdateController m_controller;
    SessionLoop& m_loop;
    UpdateLine& m_line;
    LineWriter m_writer;
    std::map<int, std::unique_ptr<SessionTimer>> m_timers;
    Inbox m_inbox;
    // Where a pause asked for now starts: the arrival of the reply being
    // handled, so the device's 1 ms runs from its reply, not from when this
    // thread got round to it.
    std::chrono::steady_clock::time_point m_pauseFrom;
    // Work posted to the loop holds a weak reference: after the session is
    // gone it finds nothing and does nothing.
    std::shared_ptr<UpdateSession*> m_self = std::make_shared<UpdateSession*>(this);
};

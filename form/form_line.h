#pragma once
// The line under the form's session: the chosen port, or the demo device's
// own line. The session keeps one line for its life; this one forwards to
// whichever the user picked and carries the session's receivers along.

#include <mutex>

#include "update_line.h"

class FormLine final : public UpdateLine {
public:
    // Null: nothing is written and nothing received.
    void Use(UpdateLine* line);

    void Write(const std::uint8_t* bytes, std::size_t count) override;
    void PauseBeforeFrame(std::chrono::steady_clock::time_point from) override;
    void SetReceiver(Receiver receiver) override;
    void SetGoneReceiver(std::function<void()> gone) override;

private:
    std::mutex m_mutex;  // the session's writer thread against a switch
    UpdateLine* m_line = nullptr;
    Receiver m_receiver;
    std::function<void()> m_gone;
};

#pragma once
// Everything the update controller does to the world: the line, its timers,
// and what the user sees. The window, the headless updater and the tests each
// implement it; the controller does not know which.

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class EndReason {
    Stopped,     // the user's Stop
    ErrorLimit,  // the fourth error or a write error
    TimedOut,    // no reply within the reply time-out
    Completed,   // every block accepted and the banner has run its course
};

class UpdateHost {
public:
    virtual ~UpdateHost() = default;

    // The line. The result of a write is never looked at.
    virtual void Send(const std::uint8_t* bytes, std::size_t count) = 0;
    // The short pause the device gets before each block frame.
    virtual void PauseBeforeFrame() = 0;

    // Timers by id; setting a running timer restarts it with the new period.
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    virtual void SetStartText(std::u16string_view text) = 0;
    virtual void EnableStart(bool enabled) = 0;
    virtual void EnablePortList(bool enabled) = 0;

    virtual void ShowErrorList(bool visible) = 0;
    virtual void AddErrorLine(std::u16string_view line) = 0;

    virtual void ShowProgress(bool visible) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void StepProgress() = 0;

    // Status pane 1.
    virtual void SetPaneText(std::u16string_view text) = 0;

    virtual void SetBannerText(std::u16string_view text) = 0;
    // Shows the banner at the bottom of the form's z-order at this rectangle.
    virtual void ShowBannerAt(int x, int y, int width, int height) = 0;
    virtual void HideBanner() = 0;

    // Told once when an update returns to idle, after the form shows it.
    virtual void UpdateEnded(EndReason) {}
};

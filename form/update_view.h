#pragma once
// What the user sees of an update: the form's controls and status pane 1.
// Each window implements it; the presenter decides what it shows.

#include <string_view>

constexpr int kMaxErrorListLines = 1000;

class UpdateView {
public:
    virtual ~UpdateView() = default;

    virtual void SetStartText(std::u16string_view text) = 0;
    virtual void EnableStart(bool enabled) = 0;
    virtual void EnablePortList(bool enabled) = 0;

    virtual void ShowErrorList(bool visible) = 0;
    // Appended, and scrolled to: the newest line is always in sight. The list
    // keeps the newest kMaxErrorListLines; a station running for days never fills memory.
    virtual void AddErrorLine(std::u16string_view line) = 0;
    // The list's last line says something else now (how many more lines there were).
    virtual void ReplaceLastErrorLine(std::u16string_view line) = 0;

    virtual void ShowProgress(bool visible) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressStep(int step) = 0;
    virtual void StepProgress() = 0;

    // Status pane 1.
    virtual void SetPaneText(std::u16string_view text) = 0;
    // Status pane 0 when no menu prompt covers it; empty: the frame's idle text.
    virtual void SetMessage(std::u16string_view text) = 0;

    virtual void SetBannerText(std::u16string_view text) = 0;
    // Shows the banner at the bottom of the form's z-order at this rectangle.
    virtual void ShowBannerAt(int x, int y, int width, int height) = 0;
    virtual void HideBanner() = 0;
};

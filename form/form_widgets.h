#pragma once
// What the update form's logic needs of a window toolkit: the update's own
// view, plus the few things the start-up steps and the port switch do to the
// frame and the form. The Qt window and the Win32 window each implement it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update_view.h"

// The serial's row under the list (--scan): its label, and where it and the
// field sit, in dialog units, below the form's 88; the form grows to hold them.
constexpr std::u16string_view kUnitFieldLabel = u"Заводской номер:";
struct UnitRowLayout {
    int labelX, labelY, labelWidth, labelHeight;
    int fieldX, fieldY, fieldWidth, fieldHeight;
    int formHeight;
    int maxChars;  // what the field holds: more than a serial may be, so a long scan is refused, not cut
};
constexpr UnitRowLayout kUnitRow{12, 90, 70, 8, 84, 88, 80, 12, 104, 1024};

// Station and scan mode: the banner slides in a band of its own under the
// form's rows (the list, and the serial's row with --scan), so that it covers
// neither while the next unit is scanned; the form grows by the band. In
// dialog units: three lines of the banner's font at any DPI, as narrow as the form.
constexpr int kFormRowsBottom = 88;
constexpr int kBannerBandHeight = 44;
constexpr int StationFormHeight(bool unitRow) {
    return (unitRow ? kUnitRow.formHeight : kFormRowsBottom) + kBannerBandHeight;
}
// Where the banner the update places at (x, y) w x h stands in a band from
// bandTop to bandBottom, no wider than the form: as far below the band's top
// as it has slid below where it starts (startY), cut at the band's bottom, so
// that it slides out of the band as it slides out of the form elsewhere. All
// in the window's pixels.
struct BannerPlace {
    int x, y, width, height;
};
constexpr BannerPlace BannerInBand(int x, int y, int width, int height, int startY, int bandTop, int bandBottom,
                                   int formWidth) {
    const int top = bandTop + (y > startY ? y - startY : 0);
    const int cut = bandBottom - top;
    const int room = formWidth - x;
    return {x, top < bandBottom ? top : bandBottom, width < room ? width : (room > 0 ? room : 0),
            cut < height ? (cut > 0 ? cut : 0) : height};
}

class FormWidgets : public UpdateView {
public:
    // Shrinks the frame round the form, keeping its top-left corner.
    virtual void ResizeParentToFit() = 0;
    // A start-up failure, in a modal message box.
    virtual void ShowMessage(const std::string& text) = 0;

    // Empties the port list and fills it with these names, in this order;
    // descriptions[i] (what the system knows of port i, maybe empty) is
    // shown where the toolkit can, as the entry's tooltip.
    virtual void SetPortEntries(const std::vector<std::string>& names,
                                const std::vector<std::string>& descriptions) = 0;
    virtual void SelectPortEntry(int index) = 0;
    // -1 when none is selected.
    virtual int SelectedPortEntry() const = 0;
    // The indicator, repainted before this returns, and why it shows what it shows.
    virtual void ShowPortState(bool open, const std::string& reason) = 0;

    // The hidden progress bar over status pane 0 (one for the form's life),
    // and panes 1 and 2 blanked.
    virtual void PrepareStatusBar() = 0;
    // The main window's caption.
    virtual void SetCaption(std::u16string_view caption) = 0;
    virtual void SetBannerFont() = 0;
    // The keyboard focus to the form itself.
    virtual void FocusForm() = 0;
    // The keyboard focus to Start, so that Space or Enter starts at once.
    virtual void FocusStart() = 0;
    // The status bar's own tooltip (where a pane has none of its own); empty: none.
    virtual void SetStatusTip(std::u16string_view tip) = 0;
    // --scan: the serial's row under the list (kUnitFieldLabel and an edit
    // field), the form grown to hold it. Enter there hands the text to the
    // form's OnUnitEntered and empties the field.
    virtual void ShowUnitField() = 0;
    // The keyboard focus to the serial's field, so that the next scan lands there.
    virtual void FocusUnitField() = 0;
    // Station or scan mode: the banner's band under the rows (StationFormHeight,
    // BannerInBand), and the list's lines wrapped to its width (WrapLine), each
    // piece an entry, so that a unit's heading and a refusal read whole.
    // Before or after ShowUnitField, once or more.
    virtual void UseStationLayout() = 0;
};

// The commands a main frame's menu and accelerators give; the application handles them.
struct FrameCommands {
    std::function<void()> fileNew;
    std::function<void()> fileOpen;
    std::function<void()> fileSave;
    std::function<void()> appAbout;
    // The window is about to close: false keeps it open.
    std::function<bool()> canClose;
};

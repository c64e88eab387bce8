#pragma once
// The main frame's status bar: four panes of fixed width side by side from
// the left edge, no size grip. A pane beyond the bar's right end is cut off;
// a text its pane cuts short is shown whole in a tooltip.

// clang-format off
#include <windows.h>
// clang-format on

#include <array>
#include <string>

class CStatusBar {
public:
    static constexpr int kPanes = 4;
    // What the bar adds round each pane's text area.
    static constexpr int kPaneBorder = 6;

    // False when the bar or one of its indicator strings cannot be made.
    bool Create(HWND frame, UINT id);
    bool SetIndicators(const std::array<UINT, kPanes>& ids);
    void SetPaneInfo(int index, UINT id, int width);

    void SetPaneText(int index, const std::wstring& text);
    std::wstring GetPaneText(int index) const;
    // The whole text, as a tooltip shows it where the pane is too narrow.
    std::wstring GetTipText(int index) const;
    RECT GetItemRect(int index) const;

    HWND Handle() const { return m_hWnd; }
    int Height() const;

private:
    void ApplyWidths();

    HWND m_hWnd = nullptr;
    std::array<UINT, kPanes> m_ids{};
    std::array<int, kPanes> m_widths{};
};

// A string of the program's string table; empty when it has none.
std::wstring LoadResourceString(UINT id);

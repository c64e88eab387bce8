#pragma once
// The main window: a fixed-size frame at (400, 100) with the help menu, the
// accelerators, the form as its client area and a four-pane status bar.

// clang-format off
#include <windows.h>

#include <string>
// clang-format on

#include <functional>

#include "form_widgets.h"
#include "status_bar.h"

class CMainFrame {
public:
    using Commands = FrameCommands;

    explicit CMainFrame(Commands commands) : m_commands(std::move(commands)) {}
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // Creates the (hidden) window with its menu and status bar; false when it cannot.
    bool Create();
    // Puts the form, a child of this frame, in its client area.
    void SetView(HWND form) { m_view = form; }
    // Shrinks, never grows, round the form and the status bar; keeps the top-left corner.
    void ResizeParentToFit();
    // What the frame does when the program is idle: pane 3 follows Scroll Lock.
    void OnIdle();
    HACCEL Accelerators() const { return m_accelerators; }
    // What pane 0 shows when no menu prompt covers it; empty: "Ready".
    void SetIdleMessage(std::wstring text);
    // Where the keyboard focus goes when the window is next activated.
    void SetFocusOnActivation(HWND control) { m_savedFocus = control; }

    HWND m_hWnd = nullptr;
    CStatusBar m_wndStatusBar;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnCreate();
    void OnMenuSelect(UINT item, UINT flags, HMENU menu);
    void ShowIdleMessage();
    void OnActivate(bool active);

    Commands m_commands;
    HWND m_view = nullptr;
    HACCEL m_accelerators = nullptr;
    bool m_scrollLock = false;
    std::wstring m_idleMessage;
    HWND m_savedFocus = nullptr;
};

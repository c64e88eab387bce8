#pragma once
// The help window: how to update a device, in one fixed text, opened modal
// beside the main window's right edge.

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

class CAboutDlg {
public:
    static std::wstring HelpText();

    // Runs the window until Esc, Enter or its close button ends it.
    // below: shown under the help text (the image's release), if any.
    INT_PTR DoModal(HWND mainWindow, std::wstring below = {});
    // Whether the character at index shows whole inside the text control's client area.
    static bool CharacterShown(HWND text, int index);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate(HWND window);
    void DoDataExchange(HWND window);

    HWND m_mainWindow = nullptr;
    std::wstring m_below;
};

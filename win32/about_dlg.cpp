#include "about_dlg.h"

#include "app_shell.h"
#include "brivane_view.h"
#include "dpi.h"
#include "help_text.h"
#include "resource.h"
#include "text.h"

std::wstring CAboutDlg::HelpText() { return Widen(::HelpText()); }

INT_PTR CAboutDlg::DoModal(HWND mainWindow, std::wstring below) {
    m_mainWindow = mainWindow;
    m_below = std::move(below);
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), mainWindow, DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    auto* dialog = reinterpret_cast<CAboutDlg*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!dialog) return FALSE;
    switch (message) {
        case WM_INITDIALOG:
            dialog->OnCreate(window);
            dialog->DoDataExchange(window);
            return TRUE;
        case WM_COMMAND:
            // With no button of its own, Enter gives IDOK and Esc or the close button IDCANCEL.
            if (LOWORD(wParam) == IDOK) dialog->DoDataExchange(window);
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void CAboutDlg::OnCreate(HWND window) {
    RECT main{};
    ::GetWindowRect(m_mainWindow, &main);
    RECT self{};
    ::GetWindowRect(window, &self);
    ::SetWindowTextW(window, L" Как пользоваться приложением");
    // The template put it at the main window's client area.
    const WindowPoint at = HelpWindowPosition({self.left, self.top}, main.right - main.left, SystemDpi());
    ::SetWindowPos(window, HWND_TOP, at.x, at.y, self.right - self.left, self.bottom - self.top, SWP_SHOWWINDOW);
}

// A read-only text that scrolls (keys and wheel) only when it does not fit
// whole, as with a larger font or DPI.
void CAboutDlg::DoDataExchange(HWND window) {
    const HWND text = ::GetDlgItem(window, IDC_HELP_TEXT);
    ::SetWindowTextW(text, (HelpText() + m_below).c_str());
    ::ShowScrollBar(text, SB_VERT, FALSE);
    const auto lines = static_cast<int>(::SendMessageW(text, EM_GETLINECOUNT, 0, 0));
    if (lines > 0 && !CharacterShown(text, static_cast<int>(::GetWindowTextLengthW(text)) - 1)) {
        ::ShowScrollBar(text, SB_VERT, TRUE);
    }
}

bool CAboutDlg::CharacterShown(HWND text, int index) {
    RECT client{};
    ::GetClientRect(text, &client);
    const LRESULT at = ::SendMessageW(text, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
    if (at == -1) return false;
    const HDC dc = ::GetDC(text);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(text, dc);
    const int top = static_cast<short>(HIWORD(at));
    return top >= 0 && top + metrics.tmHeight <= client.bottom;
}

#include "about_dlg.h"

#include "app_shell.h"
#include "brivane_view.h"
#include "help_text.h"
#include "resource.h"
#include "text.h"

std::wstring CAboutDlg::HelpText() { return Widen(::HelpText()); }

INT_PTR CAboutDlg::DoModal(HWND mainWindow) {
    m_mainWindow = mainWindow;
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
    const WindowPoint at = HelpWindowPosition({self.left, self.top}, main.right - main.left);
    ::SetWindowPos(window, HWND_TOP, at.x, at.y, self.right - self.left, self.bottom - self.top, SWP_SHOWWINDOW);
}

void CAboutDlg::DoDataExchange(HWND window) { ::SetDlgItemTextW(window, IDC_HELP_TEXT, HelpText().c_str()); }

#include "main_frame.h"

#include <algorithm>

#include "app_shell.h"
#include "dpi.h"
#include "resource.h"

namespace {

constexpr wchar_t kClassName[] = L"CMainFrame";

}  // namespace

CMainFrame::~CMainFrame() {
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}

bool CMainFrame::Create() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    if (!::GetClassInfoExW(instance, kClassName, &windowClass) && !::RegisterClassExW(&windowClass)) return false;

    m_accelerators = ::LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // Caption and system menu only: no sizing border, no minimise or maximise
    // button. The title is the template string's first field until the form sets its own.
    const std::wstring title = LoadResourceString(IDR_MAINFRAME);
    m_hWnd =
        ::CreateWindowExW(0, kClassName, title.substr(0, title.find(L'\n')).c_str(), WS_CAPTION | WS_SYSMENU, 400, 100,
                          900, 700, nullptr, ::LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME)), instance, this);
    return m_hWnd != nullptr;
}

LRESULT CALLBACK CMainFrame::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* frame = static_cast<CMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        frame->m_hWnd = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    auto* frame = reinterpret_cast<CMainFrame*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!frame) return ::DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = frame->OnMessage(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        frame->m_hWnd = nullptr;
    }
    return result;
}

LRESULT CMainFrame::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            return OnCreate() ? 0 : -1;
        case WM_ACTIVATE:
            OnActivate(LOWORD(wParam) != WA_INACTIVE);
            return 0;
        case WM_SIZE:
            ::SendMessageW(m_wndStatusBar.Handle(), WM_SIZE, 0, 0);  // the bar docks itself at the bottom
            return 0;
        case WM_MENUSELECT:
            OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
            return 0;
        case WM_EXITMENULOOP:
            ShowIdleMessage();
            return 0;
        case WM_COMMAND:
            // Edit keys and pane switching reach here too, and do nothing.
            switch (LOWORD(wParam)) {
                case ID_FILE_NEW:
                    m_commands.fileNew();
                    return 0;
                case ID_FILE_OPEN:
                    m_commands.fileOpen();
                    return 0;
                case ID_FILE_SAVE:
                    m_commands.fileSave();
                    return 0;
                case ID_APP_ABOUT:
                    m_commands.appAbout();
                    return 0;
                default:
                    return 0;
            }
        case WM_CLOSE:
            if (m_commands.canClose && !m_commands.canClose()) return 0;
            ::DestroyWindow(m_hWnd);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    }
}

bool CMainFrame::OnCreate() {
    if (!m_wndStatusBar.Create(m_hWnd, AFX_IDW_STATUS_BAR)) return false;
    const std::array<UINT, CStatusBar::kPanes> ids = {0, ID_INDICATOR_BLOCK, ID_INDICATOR_WAIT, ID_INDICATOR_SCRL};
    for (std::size_t i = 0; i < ids.size(); ++i)
        m_wndStatusBar.SetPaneInfo(static_cast<int>(i), ids[i], ScaledForDpi(kStatusPaneWidths[i]));
    if (!m_wndStatusBar.SetIndicators(ids)) return false;
    // The Scroll Lock pane shows its text only while the key is on.
    m_scrollLock = (::GetKeyState(VK_SCROLL) & 1) != 0;
    if (!m_scrollLock) m_wndStatusBar.SetPaneText(3, L"");
    ShowIdleMessage();

    const HICON small = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SMALL));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    return true;
}

void CMainFrame::ResizeParentToFit() {
    RECT form{};
    ::GetWindowRect(m_view, &form);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int width = std::min<int>(client.right, form.right - form.left);
    const int height = std::min<int>(client.bottom, form.bottom - form.top + m_wndStatusBar.Height());
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)), TRUE, 0);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainFrame::OnIdle() {
    const bool on = (::GetKeyState(VK_SCROLL) & 1) != 0;
    if (on == m_scrollLock) return;
    m_scrollLock = on;
    m_wndStatusBar.SetPaneText(3, on ? LoadResourceString(ID_INDICATOR_SCRL) : L"");
}

void CMainFrame::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
    // The menu closed, or a popup or separator is highlighted: the idle text.
    if ((flags == 0xFFFF && !menu) || (flags & (MF_POPUP | MF_SEPARATOR))) {
        ShowIdleMessage();
        return;
    }
    // The prompt is the part of the command's string before its line feed.
    const std::wstring prompt = LoadResourceString(item);
    m_wndStatusBar.SetPaneText(0, prompt.substr(0, prompt.find(L'\n')));
}

// As a dialog does: the control that had the keyboard focus when the window
// was left gets it back when the window is active again.
void CMainFrame::OnActivate(bool active) {
    if (!active) {
        const HWND focus = ::GetFocus();
        if (focus && ::IsChild(m_hWnd, focus)) m_savedFocus = focus;
        return;
    }
    if (m_savedFocus && ::IsWindow(m_savedFocus) && ::IsWindowEnabled(m_savedFocus)) {
        ::SetFocus(m_savedFocus);
    } else if (m_view) {
        ::SetFocus(m_view);
    }
}

void CMainFrame::SetIdleMessage(std::wstring text) {
    m_idleMessage = std::move(text);
    ShowIdleMessage();
}

void CMainFrame::ShowIdleMessage() {
    m_wndStatusBar.SetPaneText(0, m_idleMessage.empty() ? LoadResourceString(AFX_IDS_IDLEMESSAGE) : m_idleMessage);
}

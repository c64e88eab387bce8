#include "brivane_app.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
// clang-format on

#include "about_dlg.h"
#include "brivane_view.h"
#include "help_text.h"
#include "main_frame.h"
#include "resource.h"
#include "text.h"

namespace {

std::wstring RecentFileKey() {
    return Widen(std::string("Software\\") + ProfileStore::kCompany + "\\" + ProfileStore::kApplication + "\\" +
                 ProfileStore::kRecentFileSection);
}
constexpr wchar_t kAllFiles[] = L"All Files (*.*)\0*.*\0";

std::wstring ValueName(std::size_t index) { return Widen(ProfileStore::RecentFileValue(index)); }

}  // namespace

std::vector<std::string> RegistryProfileStore::LoadRecentFiles() {
    std::vector<std::string> files;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, RecentFileKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return files;
    for (std::size_t i = 0; i < AppShell::kRecentFiles; ++i) {
        wchar_t path[MAX_PATH + 1] = {};
        DWORD size = sizeof path - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegQueryValueExW(key, ValueName(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && path[0]) {
            files.push_back(Narrow(path));
        }
    }
    ::RegCloseKey(key);
    return files;
}

void RegistryProfileStore::SaveRecentFiles(const std::vector<std::string>& files) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, RecentFileKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (std::size_t i = 0; i < AppShell::kRecentFiles; ++i) {
        if (i < files.size()) {
            const std::wstring path = Widen(files[i]);
            ::RegSetValueExW(key, ValueName(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        } else {
            ::RegDeleteValueW(key, ValueName(i).c_str());
        }
    }
    ::RegCloseKey(key);
}

CBrivaneApp::CBrivaneApp() = default;

CBrivaneApp::~CBrivaneApp() {
    // The form first: it stops the hand-off of received bytes to its window.
    m_view.reset();
    m_pMainWnd.reset();
}

void CBrivaneApp::InitCommonControls() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
}

void CBrivaneApp::Refuse(const std::string& reason) {
    ::MessageBoxW(nullptr, Widen(reason).c_str(), L"Brivane", MB_OK | MB_ICONEXCLAMATION);
}

bool CBrivaneApp::CreateWindows(const FrameCommands& commands) {
    m_pMainWnd = std::make_unique<CMainFrame>(commands);
    m_view = std::make_unique<CBrivaneView>();
    return m_pMainWnd->Create() && m_view->Create(*m_pMainWnd);
}

UpdateForm& CBrivaneApp::Form() { return m_view->Form(); }

void CBrivaneApp::ShowMainWindow() {
    ::ShowWindow(m_pMainWnd->m_hWnd, SW_SHOW);
    ::UpdateWindow(m_pMainWnd->m_hWnd);
}

int CBrivaneApp::Run() {
    MSG message{};
    for (;;) {
        // Idle work (the Scroll Lock pane) whenever the queue runs dry.
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && m_pMainWnd) m_pMainWnd->OnIdle();
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) break;
        const HWND frame = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
        if (frame && ::TranslateAcceleratorW(frame, m_pMainWnd->Accelerators(), &message)) continue;
        // The form's keyboard navigation: Tab between its controls.
        if (m_view && m_view->m_hWnd && ::IsDialogMessageW(m_view->m_hWnd, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

std::string CBrivaneApp::ChooseFile(const std::string& proposed, bool save) {
    wchar_t chosen[MAX_PATH] = {};
    ::lstrcpynW(chosen, Widen(proposed).c_str(), MAX_PATH);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_pMainWnd->m_hWnd;
    dialog.lpstrFilter = kAllFiles;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL picked = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
    return picked ? Narrow(chosen) : std::string();
}

bool CBrivaneApp::WriteEmptyFile(const std::string& path) {
    const HANDLE file =
        ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

bool CBrivaneApp::FileExists(const std::string& path) {
    return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CBrivaneApp::FullPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? Narrow(std::wstring(full, length)) : path;
}

void CBrivaneApp::ShowHelp() {
    CAboutDlg dialog;
    dialog.DoModal(m_pMainWnd->m_hWnd, Widen(AboutRelease(Form().Release())));
}

bool CBrivaneApp::AskYesNo(std::u16string_view question) {
    return ::MessageBoxW(m_pMainWnd->m_hWnd, Widen(question).c_str(), L"Brivane",
                         MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

#include "brivane_app.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
// clang-format on

#include <algorithm>

#include "about_dlg.h"
#include "brivane_view.h"
#include "demo_device.h"
#include "main_frame.h"
#include "port_discovery.h"
#include "resource.h"

namespace {

constexpr wchar_t kProfileKey[] = L"Software\\Local AppWizard-Generated Applications\\Brivane";
constexpr wchar_t kAllFiles[] = L"All Files (*.*)\0*.*\0";

std::wstring FileName(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH];
    const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

// The system's file dialog on "All Files"; empty when cancelled.
std::wstring ChooseFile(HWND owner, const std::wstring& proposed, bool save) {
    wchar_t chosen[MAX_PATH] = {};
    ::lstrcpynW(chosen, proposed.c_str(), MAX_PATH);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = kAllFiles;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL picked = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
    return picked ? std::wstring(chosen) : std::wstring();
}

}  // namespace

bool CBrivaneDoc::OnNewDocument() {
    m_pathName.clear();
    return true;
}

std::wstring CBrivaneDoc::Title() const { return m_pathName.empty() ? L"Untitled" : FileName(m_pathName); }

CBrivaneApp::CBrivaneApp() : m_enumerate([](std::vector<std::string>& names) { return EnumerateComPorts(names); }) {}

CBrivaneApp::~CBrivaneApp() {
    if (m_profileLoaded) SaveStdProfileSettings();
    // The form first: it stops the hand-off of received bytes to its window.
    m_view.reset();
    m_pMainWnd.reset();
}

bool CBrivaneApp::InitInstance(const Arguments& arguments) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    // OLE has nothing to set up here: no window holds an OLE control.
    const CommandLine line = ParseCommandLine(arguments);
    if (!line.error.empty()) {
        Refuse(line.error);
        return false;
    }
    LoadStdProfileSettings();

    m_extraPorts = line.ports;
    if (line.demo && !m_demoLine) {
        m_demoDevice = std::make_unique<DemoDevice>();
        if (std::string reason; !m_demoDevice->Start(reason)) {
            Refuse("cannot start the demo device: " + reason);
            return false;
        }
        m_demoLine = m_demoDevice->Line();
    }
    if (line.demo || m_demoLine) m_extraPorts.insert(m_extraPorts.begin(), kDemoPort);

    m_pMainWnd = std::make_unique<CMainFrame>(CMainFrame::Commands{[this] { OnFileNew(); }, [this] { OnFileOpen(); },
                                                                   [this] { OnFileSave(); }, [this] { OnAppAbout(); }});
    m_view = std::make_unique<CBrivaneView>();
    if (!m_pMainWnd->Create() || !m_view->Create(*m_pMainWnd)) {
        Refuse("Failed to create empty document.");
        return false;
    }
    m_view->Form().SetPortDiscovery(
        [this](std::vector<std::string>& names) { return ListPorts(m_extraPorts, m_enumerate, names); });
    if (m_demoLine) m_view->Form().SetOwnLine(kDemoPort, m_demoLine);

    if (!line.fileName.empty()) {
        const std::wstring path = Widen(line.fileName);
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            Refuse("cannot open " + line.fileName + ": no such file");
            return false;
        }
        m_doc.SetPathName(path);
        AddToRecentFileList(path);
    } else {
        m_doc.OnNewDocument();
    }
    m_view->OnInitialUpdate();
    ::ShowWindow(m_pMainWnd->m_hWnd, SW_SHOW);
    ::UpdateWindow(m_pMainWnd->m_hWnd);
    return true;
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

void CBrivaneApp::Refuse(const std::string& reason) const {
    ::MessageBoxW(nullptr, Widen(reason).c_str(), L"Brivane", MB_OK | MB_ICONEXCLAMATION);
}

void CBrivaneApp::LoadStdProfileSettings() {
    m_profileLoaded = true;
    HKEY key = nullptr;
    const std::wstring section = std::wstring(kProfileKey) + L"\\Recent File List";
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (int i = 1; i <= kRecentFiles; ++i) {
        wchar_t path[MAX_PATH + 1] = {};
        DWORD size = sizeof path - sizeof(wchar_t);
        DWORD type = 0;
        const std::wstring name = L"File" + std::to_wstring(i);
        if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && path[0]) {
            m_recentFiles.emplace_back(path);
        }
    }
    ::RegCloseKey(key);
}

void CBrivaneApp::SaveStdProfileSettings() const {
    HKEY key = nullptr;
    const std::wstring section = std::wstring(kProfileKey) + L"\\Recent File List";
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    for (int i = 1; i <= kRecentFiles; ++i) {
        const std::wstring name = L"File" + std::to_wstring(i);
        if (static_cast<std::size_t>(i) <= m_recentFiles.size()) {
            const std::wstring& path = m_recentFiles[static_cast<std::size_t>(i - 1)];
            ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        } else {
            ::RegDeleteValueW(key, name.c_str());
        }
    }
    ::RegCloseKey(key);
}

void CBrivaneApp::AddToRecentFileList(const std::wstring& path) {
    const std::wstring full = FullPath(path);
    std::erase(m_recentFiles, full);
    m_recentFiles.insert(m_recentFiles.begin(), full);
    if (m_recentFiles.size() > kRecentFiles) m_recentFiles.resize(kRecentFiles);
}

void CBrivaneApp::OnFileNew() {
    // The document is never modified, so nothing asks to save.
    if (!m_doc.OnNewDocument()) return;
    m_view->OnInitialUpdate();
}

void CBrivaneApp::OnFileOpen() {
    const std::wstring path = ChooseFile(m_pMainWnd->m_hWnd, L"", false);
    if (path.empty()) return;
    m_doc.SetPathName(path);  // nothing is read from it
    AddToRecentFileList(path);
    m_view->OnInitialUpdate();
}

void CBrivaneApp::OnFileSave() {
    std::wstring path = m_doc.PathName();
    if (path.empty()) path = ChooseFile(m_pMainWnd->m_hWnd, m_doc.Title(), true);
    if (path.empty()) return;
    // The document writes nothing: the file is empty.
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(file);
    m_doc.SetPathName(path);
    AddToRecentFileList(path);
}

void CBrivaneApp::OnAppAbout() {
    CAboutDlg dialog;
    dialog.DoModal(m_pMainWnd->m_hWnd);
}

#pragma once
// The application: start-up in order, the document, the message loop, and the
// commands the frame's menu and keys give (new, open, save, help).

// clang-format off
#include <windows.h>
// clang-format on

#include <memory>
#include <string>
#include <vector>

#include "update_form.h"

class CMainFrame;
class CBrivaneView;
class DemoDevice;
class UpdateLine;

// Holds nothing: new and open set its path and nothing else; save writes an empty file.
class CBrivaneDoc {
public:
    bool OnNewDocument();
    void SetPathName(const std::wstring& path) { m_pathName = path; }
    const std::wstring& PathName() const { return m_pathName; }
    std::wstring Title() const;

private:
    std::wstring m_pathName;
};

// The arguments as UTF-8 (ParseCommandLine reads them).
using Arguments = std::vector<std::string>;

class CBrivaneApp {
public:
    // The name the demo device has in the port list.
    static constexpr char kDemoPort[] = "DEMO";
    static constexpr int kRecentFiles = 4;

    CBrivaneApp();
    ~CBrivaneApp();

    // Builds and shows the main window; false ends the program (the reason shown).
    bool InitInstance(const Arguments& arguments);
    // The message loop, until the main window is closed; the exit code.
    int Run();

    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnAppAbout();

    // For tests: where the machine's ports come from, and a device line of
    // their own as the demo device.
    void SetPortDiscovery(PortDiscovery enumerate) { m_enumerate = std::move(enumerate); }
    void SetDemoLine(UpdateLine* line) { m_demoLine = line; }

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }
    CBrivaneView* View() const { return m_view.get(); }
    const std::vector<std::wstring>& RecentFiles() const { return m_recentFiles; }

private:
    void LoadStdProfileSettings();
    void SaveStdProfileSettings() const;
    void AddToRecentFileList(const std::wstring& path);
    void Refuse(const std::string& reason) const;

    CBrivaneDoc m_doc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::unique_ptr<CBrivaneView> m_view;
    std::vector<std::wstring> m_recentFiles;
    bool m_profileLoaded = false;
    std::vector<std::string> m_extraPorts;
    std::unique_ptr<DemoDevice> m_demoDevice;
    UpdateLine* m_demoLine = nullptr;
    PortDiscovery m_enumerate;
};

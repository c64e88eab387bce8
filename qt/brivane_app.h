#pragma once
// The application: start-up in order, the document, and the commands the
// frame's menu and keys give (new, open, save, help).

#include <QSettings>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update_form.h"

class CMainFrame;
class CBrivaneView;
class DemoDevice;

// Holds nothing: new and open reset its title and nothing else; save writes an empty file.
class CBrivaneDoc {
public:
    bool OnNewDocument();
    void SetPathName(const QString& path) { m_pathName = path; }
    const QString& PathName() const { return m_pathName; }
    QString Title() const;

private:
    QString m_pathName;
};

// The arguments as the program got them (ParseCommandLine reads them).
using Arguments = std::vector<std::string>;

class CBrivaneApp {
public:
    CBrivaneApp();
    ~CBrivaneApp();

    // Builds and shows the main window; false ends the program (the reason printed).
    bool InitInstance(const Arguments& arguments);

    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnAppAbout();

    // Where the machine's ports come from; tests give their own.
    void SetPortDiscovery(std::function<bool(std::vector<std::string>&)> enumerate) {
        m_enumerate = std::move(enumerate);
    }

    CMainFrame* MainFrame() const { return m_pMainWnd; }
    CBrivaneView* View() const { return m_view; }
    const QStringList& RecentFiles() const { return m_recentFiles; }

private:
    void LoadStdProfileSettings();
    void AddToRecentFileList(const QString& path);
    bool DiscoverPorts(std::vector<std::string>& names) const;

    CBrivaneDoc m_doc;
    CMainFrame* m_pMainWnd = nullptr;
    CBrivaneView* m_view = nullptr;
    std::unique_ptr<QSettings> m_settings;
    QStringList m_recentFiles;
    std::vector<std::string> m_extraPorts;
    std::unique_ptr<DemoDevice> m_demoDevice;
    std::function<bool(std::vector<std::string>&)> m_enumerate;
};

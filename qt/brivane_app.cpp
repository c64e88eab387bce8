#include "brivane_app.h"

#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <iostream>

#include "about_dlg.h"
#include "brivane_view.h"
#include "demo_device.h"
#include "main_frame.h"
#include "port_discovery.h"

namespace {

constexpr int kRecentFiles = 4;
const QString kAllFiles = "All Files (*)";

}  // namespace

bool CBrivaneDoc::OnNewDocument() {
    m_pathName.clear();
    return true;
}

QString CBrivaneDoc::Title() const {
    return m_pathName.isEmpty() ? QString("Untitled") : QFileInfo(m_pathName).fileName();
}

CBrivaneApp::CBrivaneApp() : m_enumerate([](std::vector<std::string>& names) { return EnumerateComPorts(names); }) {}

CBrivaneApp::~CBrivaneApp() {
    if (m_settings) {
        m_settings->beginGroup("Recent File List");
        for (int i = 0; i < kRecentFiles; ++i) {
            const QString key = QString("File%1").arg(i + 1);
            if (i < m_recentFiles.size()) {
                m_settings->setValue(key, m_recentFiles[i]);
            } else {
                m_settings->remove(key);
            }
        }
        m_settings->endGroup();
    }
    delete m_pMainWnd;  // the form first: it stops the hand-off of received bytes
}

bool CBrivaneApp::InitInstance(const Arguments& arguments) {
    const CommandLine line = ParseCommandLine(arguments);
    if (!line.error.empty()) {
        std::cerr << "brivane: " << line.error << '\n';
        return false;
    }
    // Common controls and OLE have nothing to set up here.
    LoadStdProfileSettings();

    m_extraPorts = line.ports;
    if (line.demo) {
        m_demoDevice = std::make_unique<DemoDevice>();
        if (std::string reason; !m_demoDevice->Start(reason)) {
            std::cerr << "brivane: cannot start the demo device: " << reason << '\n';
            return false;
        }
        m_extraPorts.insert(m_extraPorts.begin(), m_demoDevice->Port());
    }

    m_view = new CBrivaneView();
    m_view->SetPortDiscovery([this](std::vector<std::string>& names) { return DiscoverPorts(names); });
    m_pMainWnd = new CMainFrame(m_view, {[this] { OnFileNew(); }, [this] { OnFileOpen(); }, [this] { OnFileSave(); },
                                         [this] { OnAppAbout(); }});
    if (!line.fileName.empty()) {
        const QString path = QFile::decodeName(line.fileName.c_str());
        if (::access(line.fileName.c_str(), F_OK) != 0) {
            std::cerr << "brivane: cannot open " << line.fileName << ": no such file\n";
            return false;
        }
        m_doc.SetPathName(path);
        AddToRecentFileList(path);
    } else {
        m_doc.OnNewDocument();
    }
    m_view->OnInitialUpdate(m_pMainWnd);
    m_pMainWnd->show();
    return true;
}

bool CBrivaneApp::DiscoverPorts(std::vector<std::string>& names) const {
    return ListPorts(m_extraPorts, m_enumerate, names);
}

void CBrivaneApp::LoadStdProfileSettings() {
    m_settings = std::make_unique<QSettings>("Local AppWizard-Generated Applications", "Brivane");
    m_settings->beginGroup("Recent File List");
    for (int i = 0; i < kRecentFiles; ++i) {
        const QString path = m_settings->value(QString("File%1").arg(i + 1)).toString();
        if (!path.isEmpty()) m_recentFiles.append(path);
    }
    m_settings->endGroup();
}

void CBrivaneApp::AddToRecentFileList(const QString& path) {
    const QString full = QFileInfo(path).absoluteFilePath();
    m_recentFiles.removeAll(full);
    m_recentFiles.prepend(full);
    while (m_recentFiles.size() > kRecentFiles) m_recentFiles.removeLast();
}

void CBrivaneApp::OnFileNew() {
    // The document is never modified, so nothing asks to save.
    if (!m_doc.OnNewDocument()) return;
    m_view->OnInitialUpdate(m_pMainWnd);
}

void CBrivaneApp::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(m_pMainWnd, QString(), QString(), kAllFiles);
    if (path.isEmpty()) return;
    m_doc.SetPathName(path);  // nothing is read from it
    AddToRecentFileList(path);
    m_view->OnInitialUpdate(m_pMainWnd);
}

void CBrivaneApp::OnFileSave() {
    const QString path = m_doc.PathName().isEmpty()
                             ? QFileDialog::getSaveFileName(m_pMainWnd, QString(), m_doc.Title(), kAllFiles)
                             : m_doc.PathName();
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;  // the document writes nothing
    m_doc.SetPathName(path);
    AddToRecentFileList(path);
}

void CBrivaneApp::OnAppAbout() {
    CAboutDlg dialog(m_pMainWnd);
    dialog.exec();
}

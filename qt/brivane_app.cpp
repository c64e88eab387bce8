#include "brivane_app.h"

#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <iostream>

#include "about_dlg.h"
#include "brivane_view.h"
#include "help_text.h"
#include "main_frame.h"

namespace {

const QString kAllFiles = "All Files (*)";
const QString kRecentSection = ProfileStore::kRecentFileSection;

QString Key(std::size_t index) { return QString::fromStdString(ProfileStore::RecentFileValue(index)); }

}  // namespace

std::vector<std::string> QtProfileStore::LoadRecentFiles() {
    std::vector<std::string> files;
    m_settings.beginGroup(kRecentSection);
    for (std::size_t i = 0; i < AppShell::kRecentFiles; ++i) {
        const QString path = m_settings.value(Key(i)).toString();
        if (!path.isEmpty()) files.push_back(QFile::encodeName(path).toStdString());
    }
    m_settings.endGroup();
    return files;
}

void QtProfileStore::SaveRecentFiles(const std::vector<std::string>& files) {
    m_settings.beginGroup(kRecentSection);
    for (std::size_t i = 0; i < AppShell::kRecentFiles; ++i) {
        if (i < files.size()) {
            m_settings.setValue(Key(i), QFile::decodeName(files[i].c_str()));
        } else {
            m_settings.remove(Key(i));
        }
    }
    m_settings.endGroup();
}

CBrivaneApp::CBrivaneApp() = default;

// The form first: it stops the hand-off of received bytes.
CBrivaneApp::~CBrivaneApp() { delete m_pMainWnd; }

void CBrivaneApp::Refuse(const std::string& reason) { std::cerr << "brivane: " << reason << '\n'; }

bool CBrivaneApp::CreateWindows(const FrameCommands& commands) {
    m_view = new CBrivaneView();
    m_pMainWnd = new CMainFrame(m_view, commands);
    m_view->SetFrame(m_pMainWnd);
    return true;
}

UpdateForm& CBrivaneApp::Form() { return m_view->Form(); }

void CBrivaneApp::ShowMainWindow() { m_pMainWnd->show(); }

std::string CBrivaneApp::ChooseFile(const std::string& proposed, bool save) {
    const QString path =
        save ? QFileDialog::getSaveFileName(m_pMainWnd, QString(), QFile::decodeName(proposed.c_str()), kAllFiles)
             : QFileDialog::getOpenFileName(m_pMainWnd, QString(), QString(), kAllFiles);
    return path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
}

bool CBrivaneApp::WriteEmptyFile(const std::string& path) {
    QFile file(QFile::decodeName(path.c_str()));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool CBrivaneApp::FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string CBrivaneApp::FullPath(const std::string& path) {
    return QFile::encodeName(QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath()).toStdString();
}

void CBrivaneApp::ShowHelp() {
    CAboutDlg dialog(m_pMainWnd, ToQString(AboutRelease(Form().Release())));
    dialog.exec();
}

bool CBrivaneApp::AskYesNo(std::u16string_view question) {
    return QMessageBox::question(m_pMainWnd, "Brivane", ToQString(question), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

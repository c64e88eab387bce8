#pragma once
// The update form: Start/Stop, the port list with its indicator, the error
// list and the success banner, plus a progress bar inside status pane 0. It
// loads the image, discovers and opens the ports, and runs the update session
// on the real port, with its widgets as the session's view and its own timers.

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "com_port.h"
#include "firmware_image.h"
#include "firmware_resource.h"
#include "framework.h"
#include "port_line.h"
#include "update_session.h"

class CMainFrame;
class CStatusBar;

// Control ids of the form.
constexpr int IDC_START = 1000;
constexpr int IDC_PORT_LIST = 1001;
constexpr int IDC_PORT_STATE = 1002;
constexpr int IDC_ERROR_LIST = 1007;
constexpr int IDC_DONE_BANNER = 1008;

// Draws the port indicator: a green disc for an opened port, a red one otherwise.
class PortIndicator : public QWidget {
public:
    explicit PortIndicator(QWidget* parent);
    void SetOpen(bool open);
    bool IsOpen() const { return m_open; }
    static QImage DiscImage(bool open);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_open = false;
};

// The port of the window program; nothing else in it makes a CComPort.
extern CComPort g_comPort;

class CBrivaneView : public QWidget, public UpdateView, private UpdateEvents {
public:
    // Where the ports come from, and the message box for start-up failures;
    // both replaceable for tests.
    using PortDiscovery = std::function<bool(std::vector<std::string>&)>;
    using MessageBox = std::function<void(const QString&)>;

    explicit CBrivaneView(CComPort& port = g_comPort);
    ~CBrivaneView() override;

    void SetPortDiscovery(PortDiscovery discovery) { m_discover = std::move(discovery); }
    void SetMessageBox(MessageBox box) { m_messageBox = std::move(box); }
    void SetFirmwareResource(const FirmwareResource& resource) { m_resource = &resource; }

    // The start-up sequence; runs again on every new or open command.
    void OnInitialUpdate(CMainFrame* frame);
    void OnPortSelChange();
    void OnStartStop() { m_session.OnStartStop(); }

    // For the front end and tests.
    QPushButton* StartButton() const { return m_start; }
    QComboBox* PortList() const { return m_portList; }
    PortIndicator* PortState() const { return m_portState; }
    QListWidget* ErrorList() const { return m_errorList; }
    QLabel* Banner() const { return m_banner; }
    QProgressBar* Progress() const { return m_progress; }
    const UpdateController& Controller() const { return m_session.Controller(); }
    bool PortOpen() const { return m_bPortOpen != 0; }

    // UpdateView: what the update shows on the form.
    void SetStartText(std::u16string_view text) override;
    void EnableStart(bool enabled) override { m_start->setEnabled(enabled); }
    void EnablePortList(bool enabled) override { m_portList->setEnabled(enabled); }
    void ShowErrorList(bool visible) override { m_errorList->setVisible(visible); }
    void AddErrorLine(std::u16string_view line) override;
    void ShowProgress(bool visible) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int step) override { m_progressStep = step; }
    void StepProgress() override;
    void SetPaneText(std::u16string_view text) override;
    void SetBannerText(std::u16string_view text) override;
    void ShowBannerAt(int x, int y, int width, int height) override;
    void HideBanner() override { m_banner->hide(); }

    // How often a port that went away is looked for.
    static constexpr int kReopenMs = 500;

private:
    // The adapter was unplugged: red, and looked for until it is back.
    void LineGone() override;
    void TryReopen();
    void LoadImage();
    void FillPortList();
    void OpenPort(const std::string& name);
    QFont BannerFont() const;

    CComPort& m_port;
    PortLine m_line{m_port};
    int m_bPortOpen = 0;
    FirmwareImage stData;
    FormSessionLoop m_loop;
    UpdateSession m_session{stData, m_loop, m_line, *this, *this};
    QTimer m_reopen;
    std::string m_gonePort;

    CStatusBar* m_pStatusBar = nullptr;
    QRect m_pane0Rect;
    std::vector<std::string> m_portNames;

    QPushButton* m_start;
    QComboBox* m_portList;
    PortIndicator* m_portState;
    QListWidget* m_errorList;
    QLabel* m_banner;
    QProgressBar* m_progress = nullptr;
    int m_progressStep = 10;

    PortDiscovery m_discover;
    MessageBox m_messageBox;
    const FirmwareResource* m_resource = &EmbeddedFirmware();
};

#pragma once
// The update form: Start/Stop, the port list with its indicator, the error
// list and the success banner, plus a progress bar inside status pane 0. What
// they show is decided by the form's logic below (UpdateForm), which runs the
// update session on the chosen port with the form's own timers.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com_port.h"
#include "framework.h"
#include "update_form.h"

class CMainFrame;
class CStatusBar;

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

class CBrivaneView : public QWidget, public FormWidgets {
public:
    // The message box for start-up failures, replaceable for tests.
    using MessageBox = std::function<void(const QString&)>;

    explicit CBrivaneView(CComPort& port = g_comPort);
    ~CBrivaneView() override;

    void SetMessageBox(MessageBox box) { m_messageBox = std::move(box); }

    // The frame the form lives in: its status bar, caption and size.
    void SetFrame(CMainFrame* frame) { m_frame = frame; }
    UpdateForm& Form() { return *m_form; }
    void OnPortSelChange() { m_form->OnPortSelChange(); }
    void OnStartStop() { m_form->OnStartStop(); }

    // For the front end and tests.
    QPushButton* StartButton() const { return m_start; }
    QComboBox* PortList() const { return m_portList; }
    PortIndicator* PortState() const { return m_portState; }
    QListWidget* ErrorList() const { return m_errorList; }
    QLabel* Banner() const { return m_banner; }
    QProgressBar* Progress() const { return m_progress; }
    QLabel* UnitLabel() const { return m_unitLabel; }
    QLineEdit* UnitField() const { return m_unitField; }
    const UpdateController& Controller() const { return m_form->Controller(); }
    bool PortOpen() const { return m_form->PortOpen(); }

    // UpdateView: what the update shows on the form.
    void SetStartText(std::u16string_view text) override;
    void EnableStart(bool enabled) override { m_start->setEnabled(enabled); }
    void EnablePortList(bool enabled) override { m_portList->setEnabled(enabled); }
    void ShowErrorList(bool visible) override { m_errorList->setVisible(visible); }
    void AddErrorLine(std::u16string_view line) override;
    void ReplaceLastErrorLine(std::u16string_view line) override;
    void ShowProgress(bool visible) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressStep(int step) override { m_progressStep = step; }
    void StepProgress() override;
    void SetPaneText(std::u16string_view text) override;
    void SetMessage(std::u16string_view text) override;
    void SetBannerText(std::u16string_view text) override;
    void ShowBannerAt(int x, int y, int width, int height) override;
    void HideBanner() override { m_banner->hide(); }

private:
    // FormWidgets: the start-up steps and the port switch.
    void ResizeParentToFit() override;
    void ShowMessage(const std::string& text) override { m_messageBox(QString::fromStdString(text)); }
    void SetPortEntries(const std::vector<std::string>& names, const std::vector<std::string>& descriptions) override;
    void SelectPortEntry(int index) override { m_portList->setCurrentIndex(index); }
    int SelectedPortEntry() const override { return m_portList->currentIndex(); }
    void ShowPortState(bool open, const std::string& reason) override;
    void PrepareStatusBar() override;
    void SetCaption(std::u16string_view caption) override;
    void SetBannerFont() override;
    void FocusForm() override { setFocus(); }
    void SetStatusTip(std::u16string_view tip) override;
    void ShowUnitField() override;
    void FocusUnitField() override { m_unitField->setFocus(); }
    void UseStationLayout() override;
    void FitFormHeight();
    void AddListItem(const QString& text, const QString& whole);
    int ListTextWidth() const;
    // Start is off while blocks are sent: the form then, for the keyboard to reach it.
    void FocusStart() override {
        if (m_start->isEnabled()) {
            m_start->setFocus();
        } else {
            setFocus();
        }
    }

    FormSessionLoop m_loop;
    std::unique_ptr<UpdateForm> m_form;
    CMainFrame* m_frame = nullptr;

    CStatusBar* m_pStatusBar = nullptr;
    QRect m_pane0Rect;

    QPushButton* m_start;
    QComboBox* m_portList;
    PortIndicator* m_portState;
    QListWidget* m_errorList;
    QLabel* m_banner;
    QLabel* m_unitLabel;
    QLineEdit* m_unitField;
    QProgressBar* m_progress = nullptr;
    int m_progressStep = 10;
    bool m_unitRow = false;
    bool m_stationLayout = false;
    int m_lastPieces = 1;  // the list's entries the last line took

    MessageBox m_messageBox;
};

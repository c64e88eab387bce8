#pragma once
// The help window: how to update a device, one fixed text in a group box,
// opened to the right of the main window.

#include <QDialog>
#include <QString>

class QLabel;

// IDD_ABOUTBOX's help text control.
constexpr int IDC_HELP_TEXT = 1009;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* mainWindow);

    static QString HelpText();
    QLabel* HelpLabel() const { return m_text; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_text;
};

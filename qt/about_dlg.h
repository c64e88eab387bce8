#pragma once
// The help window: how to update a device, one fixed text in a group box,
// opened to the right of the main window.

#include <QDialog>
#include <QScrollArea>
#include <QString>

// A static text as a dialog shows one: wrapped at word boundaries, tabs
// expanded to eight average characters, ampersands shown as they are.
class StaticText : public QWidget {
public:
    StaticText(const QString& text, int tabWidth, QWidget* parent);
    const QString& text() const { return m_text; }
    // How high the text is once wrapped at this width.
    int HeightFor(int width) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    int m_tabWidth;
};

// IDD_ABOUTBOX's help text control.
constexpr int IDC_HELP_TEXT = 1009;

class CAboutDlg : public QDialog {
public:
    // below: shown under the help text (the image's release), if any.
    explicit CAboutDlg(QWidget* mainWindow, const QString& below = {});

    static QString HelpText();
    StaticText* HelpLabel() const { return m_text; }
    // Where the text lies: it scrolls there when it does not fit whole.
    QScrollArea* HelpArea() const { return m_area; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QScrollArea* m_area;
    StaticText* m_text;
};

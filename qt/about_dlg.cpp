#include "about_dlg.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTextOption>

#include "app_shell.h"
#include "framework.h"
#include "help_text.h"

namespace {

// Top-left corner of the main window's client area (below its menu bar), on the screen.
QPoint ClientOrigin(QWidget* window) {
    auto* frame = qobject_cast<QMainWindow*>(window);
    QWidget* client = frame && frame->centralWidget() ? frame->centralWidget() : window;
    return client->mapToGlobal(QPoint(0, 0));
}

}  // namespace

QString CAboutDlg::HelpText() { return ToQString(::HelpText()); }

StaticText::StaticText(const QString& text, int tabWidth, QWidget* parent)
    : QWidget(parent), m_text(text), m_tabWidth(tabWidth) {}

void StaticText::paintEvent(QPaintEvent*) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTabStopDistance(m_tabWidth);
    QString shown = m_text;
    shown.replace("\r\n", "\n");
    QPainter painter(this);
    painter.drawText(QRectF(rect()), shown, option);
}

CAboutDlg::CAboutDlg(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setModal(true);
    setWindowTitle(QString::fromUtf16(u" Как пользоваться приложением"));
    const DialogUnits du;
    setFont(DialogFont());
    setFixedSize(du.X(210), du.Y(236));

    auto* box = new QGroupBox(this);
    box->setGeometry(du.Rect(1, 0, 207, 234));
    m_text = new StaticText(HelpText(), 8 * QFontMetrics(font()).averageCharWidth(), this);
    m_text->setGeometry(du.Rect(13, 6, 190, 224));

    if (mainWindow) {
        const QPoint client = ClientOrigin(mainWindow);
        const WindowPoint at = HelpWindowPosition({client.x(), client.y()}, mainWindow->frameGeometry().width());
        move(at.x, at.y);
    }
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
    // With no button to press, Enter closes the window as Esc does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

#include "about_dlg.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>
#include <cmath>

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

namespace {

QTextOption Wrapped(int tabWidth) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTabStopDistance(tabWidth);
    return option;
}

}  // namespace

void StaticText::paintEvent(QPaintEvent*) {
    QString shown = m_text;
    shown.replace("\r\n", "\n");
    QPainter painter(this);
    painter.drawText(QRectF(rect()), shown, Wrapped(m_tabWidth));
}

int StaticText::HeightFor(int width) const {
    QString shown = m_text;
    shown.replace("\r\n", "\n");
    return static_cast<int>(
        std::ceil(QFontMetricsF(font())
                      .boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::TextExpandTabs, shown, m_tabWidth)
                      .height()));
}

CAboutDlg::CAboutDlg(QWidget* mainWindow, const QString& below)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setModal(true);
    setWindowTitle(QString::fromUtf16(u" Как пользоваться приложением"));
    const DialogUnits du;
    setFont(DialogFont());
    setFixedSize(du.X(210), du.Y(236));

    auto* box = new QGroupBox(this);
    box->setGeometry(du.Rect(1, 0, 207, 234));
    // The text's rectangle; with a larger font than the window was drawn for,
    // the text scrolls in it (keys and wheel) instead of being cut.
    m_area = new QScrollArea(this);
    m_area->setGeometry(du.Rect(13, 6, 190, 224));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setFocusPolicy(Qt::StrongFocus);
    m_area->viewport()->setAutoFillBackground(false);
    m_text = new StaticText(HelpText() + below, 8 * QFontMetrics(font()).averageCharWidth(), m_area);
    int width = m_area->width();
    if (m_text->HeightFor(width) > m_area->height()) width -= m_area->verticalScrollBar()->sizeHint().width();
    m_text->resize(width, std::max(m_text->HeightFor(width), m_area->height()));
    m_area->setWidget(m_text);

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

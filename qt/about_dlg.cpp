#include "about_dlg.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTextOption>

#include "framework.h"

namespace {

constexpr char16_t kHelpText[] =
    u"    Программа предназначена для обновления прошивки прибора,  название которого индицируется в заголов- \r\n"
    u"ке окна программы. \r\n"
    u" \r\n"
    u"     Для обновления прошивки ПО прибора необходимо:\r\n"
    u"\r\n"
    u"\t1)  Подключить прибор к компьютеру через адаптер сети RS-485 (ЛУ5-Р или ЛУ8);\r\n"
    u"\t2)  Нажать кнопку «СТАРТ» в окне программы (Программа начинает посылать запросы прибору с периодом 100 мс. В "
    u"статус баре программы появляется надпись «W A I T »);\r\n"
    u"\t3)  Включить питание перепрограммируемого прибора (При включении питании, прибор в течение 300 мс ожидает "
    u"запроса на обновление ПО. Если запрос в течение 300 мс не поступит, прибор переходит к выполнению основной "
    u"программы);\r\n"
    u"\t4)  При получении программой ответа от прибора, программа начинает передавать в прибор данные. В статус баре "
    u"программы индицируется прогресс выполнения обновления программы и счетчик переданных блоков;\r\n"
    u"\t5)  После успешного завершения обновления ПО прибора в окне программы высвечивается надпись «Обновление "
    u"программы завершено успешно»;\r\n"
    u"\t6)  В случае появления ошибок во время обновления ПО, в окне программы индицируется тип ошибки.";

// Top-left corner of the main window's client area (below its menu bar), on the screen.
QPoint ClientOrigin(QWidget* window) {
    auto* frame = qobject_cast<QMainWindow*>(window);
    QWidget* client = frame && frame->centralWidget() ? frame->centralWidget() : window;
    return client->mapToGlobal(QPoint(0, 0));
}

}  // namespace

QString CAboutDlg::HelpText() { return QString::fromUtf16(kHelpText); }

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

    // Right of the main window by its full width, 42 pixels above its client area;
    // no allowance for the screen's edges.
    if (mainWindow) {
        const QRect main = mainWindow->frameGeometry();
        const QPoint client = ClientOrigin(mainWindow);
        move(client.x() + main.width(), client.y() - 42);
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

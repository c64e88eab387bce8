#include "main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include "app_shell.h"
#include "brivane_view.h"

namespace {
const QString kIdleMessage = "Ready";
}

CMainFrame::CMainFrame(CBrivaneView* view, Commands commands)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_wndStatusBar(kStatusPaneWidths),
      m_view(view),
      m_canClose(commands.canClose) {
    setWindowTitle("Brivane");
    setGeometry(400, 100, 900, 700);

    QMenu* help = menuBar()->addMenu(QString::fromUtf8("&Помощь"));
    QAction* about = help->addAction(QString::fromUtf8("&Работа с приложением..."));
    about->setStatusTip(QString::fromUtf8("Подсказка"));
    connect(about, &QAction::triggered, this, [c = commands.appAbout] { c(); });

    // The client area: the form above the status bar.
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(&m_wndStatusBar);
    setCentralWidget(client);

    SetIdleMessage({});
    m_wndStatusBar.SetPaneText(1, "BLOCK");
    m_wndStatusBar.SetPaneText(2, "WAIT");
    // Pane 3 would show "SCRL" while Scroll Lock is on; Qt does not tell its state.

    AddAccelerator(QKeySequence(Qt::CTRL | Qt::Key_N), commands.fileNew);
    AddAccelerator(QKeySequence(Qt::CTRL | Qt::Key_O), commands.fileOpen);
    AddAccelerator(QKeySequence(Qt::CTRL | Qt::Key_S), commands.fileSave);
    // Edit keys and pane switching have no handler: taken, and nothing happens.
    for (const auto keys :
         {Qt::CTRL | Qt::Key_Z, Qt::ALT | Qt::Key_Backspace, Qt::CTRL | Qt::Key_X, Qt::SHIFT | Qt::Key_Delete,
          Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert, Qt::CTRL | Qt::Key_V, Qt::SHIFT | Qt::Key_Insert,
          Qt::Key_F6 | Qt::NoModifier, Qt::SHIFT | Qt::Key_F6}) {
        AddAccelerator(QKeySequence(keys), {});
    }
}

void CMainFrame::AddAccelerator(const QKeySequence& keys, const std::function<void()>& command) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    if (command) connect(action, &QAction::triggered, this, [command] { command(); });
    addAction(action);
}

void CMainFrame::ResizeParentToFit() {
    const QPoint corner = pos();
    centralWidget()->setFixedSize(m_view->width(), m_view->height() + m_wndStatusBar.height());
    setFixedSize(m_view->width(), menuBar()->sizeHint().height() + centralWidget()->height());
    move(corner);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_canClose && !m_canClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void CMainFrame::SetIdleMessage(const QString& text) {
    m_idleMessage = text.isEmpty() ? kIdleMessage : text;
    m_wndStatusBar.SetPaneText(0, m_idleMessage);
}

bool CMainFrame::event(QEvent* event) {
    // A highlighted menu item's prompt goes to pane 0, the idle message when none.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        m_wndStatusBar.SetPaneText(0, tip.isEmpty() ? m_idleMessage : tip);
        return true;
    }
    return QMainWindow::event(event);
}

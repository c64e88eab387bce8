#pragma once
// The main window: a fixed-size frame with the help menu, the accelerators,
// the form as its client area and a four-pane status bar below it.

#include <QMainWindow>
#include <functional>

#include "form_widgets.h"
#include "status_bar.h"

class CBrivaneView;

class CMainFrame : public QMainWindow {
public:
    using Commands = FrameCommands;

    CMainFrame(CBrivaneView* view, Commands commands);

    CStatusBar m_wndStatusBar;

    // Keeps the top-left corner and fits the frame round the form.
    void ResizeParentToFit();
    // What pane 0 shows when no menu prompt covers it; empty: "Ready".
    void SetIdleMessage(const QString& text);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void AddAccelerator(const QKeySequence& keys, const std::function<void()>& command);

    CBrivaneView* m_view;
    std::function<bool()> m_canClose;
    QString m_idleMessage;
};

#include "status_bar.h"

#include "framework.h"

namespace {
constexpr int kBorder = 2;  // a sunken frame round each pane's text
constexpr int kGap = 2;
}  // namespace

CStatusBar::CStatusBar(const std::array<int, kPanes>& widths, QWidget* parent) : QWidget(parent) {
    // The dialogs' 8-point face, as Windows' status bar has: the toolkit's
    // default (9 points) would cut pane 0's outcome at its 200 pixels.
    setFont(DialogFont());
    const int height = fontMetrics().height() + 2 * kBorder + 2;
    int x = 0;
    for (int i = 0; i < kPanes; ++i) {
        auto* pane = new QLabel(this);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setLineWidth(1);
        pane->setIndent(2);
        pane->setTextFormat(Qt::PlainText);
        pane->setGeometry(x, 2, widths[static_cast<std::size_t>(i)] + 2 * kBorder, height - 2);
        x += pane->width() + kGap;
        m_panes[static_cast<std::size_t>(i)] = pane;
    }
    setFixedHeight(height);
}

void CStatusBar::SetPaneText(int index, const QString& text) {
    QLabel* pane = m_panes[static_cast<std::size_t>(index)];
    pane->setText(text);
    // Whole in a tooltip where the pane cuts it short.
    const bool cut = pane->fontMetrics().horizontalAdvance(text) > pane->contentsRect().width() - pane->indent();
    pane->setToolTip(cut ? text : QString());
    pane->repaint();  // at once, as the update changes the panes inside its handlers
}

QString CStatusBar::PaneText(int index) const { return m_panes[static_cast<std::size_t>(index)]->text(); }

QString CStatusBar::PaneToolTip(int index) const { return m_panes[static_cast<std::size_t>(index)]->toolTip(); }

QRect CStatusBar::GetItemRect(int index) const { return m_panes[static_cast<std::size_t>(index)]->geometry(); }

QSize CStatusBar::sizeHint() const { return {m_panes.back()->geometry().right() + 1, height()}; }

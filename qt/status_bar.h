#pragma once
// The main frame's status bar: four panes of fixed width side by side from the
// left edge. A pane beyond the bar's right end is cut off, never squeezed.

#include <QLabel>
#include <QWidget>
#include <array>

class CStatusBar : public QWidget {
public:
    static constexpr int kPanes = 4;

    // Text-area widths in pixels; each pane adds its border.
    explicit CStatusBar(const std::array<int, kPanes>& widths, QWidget* parent = nullptr);

    void SetPaneText(int index, const QString& text);
    QString PaneText(int index) const;
    // The whole text where the pane cuts it short, otherwise empty.
    QString PaneToolTip(int index) const;
    // The pane's rectangle in the bar's coordinates.
    QRect GetItemRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

private:
    std::array<QLabel*, kPanes> m_panes{};
};

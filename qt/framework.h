#pragma once
// The few services of the Windows application framework that the window
// relies on, in Qt: dialog units here, timers by id and the posted
// received-bytes event in qt_events.h (shared with the headless updater).

#include <QFont>
#include <QRect>

#include "qt_events.h"

// The font dialogs are laid out in: 8 points of "MS Shell Dlg", or the
// nearest face this machine has.
QFont DialogFont();

// Dialog units to pixels, from the dialog font's base units as the framework
// computes them: the average width of the 52 Latin letters and the font's height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font = DialogFont());
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};

#include "framework.h"

#include <QFontMetrics>
#include <cmath>

QFont DialogFont() {
    QFont font;
    // DejaVu Sans, not an Arial look-alike: its Latin letters are wide enough
    // for the dialog units to leave room for the Russian texts, as on Windows.
    font.setFamilies({"MS Shell Dlg", "Microsoft Sans Serif", "DejaVu Sans"});
    font.setPixelSize(11);  // 8 points at 96 dots per inch
    return font;
}

namespace {

int MulDiv(int value, int numerator, int denominator) {
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int DialogUnits::X(int units) const { return MulDiv(units, m_baseX, 4); }
int DialogUnits::Y(int units) const { return MulDiv(units, m_baseY, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

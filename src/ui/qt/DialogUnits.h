// Dialog units: the window's layout is given in units of the dialog font, so that it keeps its
// proportions whatever the font and the screen's resolution. A horizontal unit is a quarter of the
// font's average character width (the average of the 52 letters A-Z a-z), a vertical unit an
// eighth of its height. Pixels are logical pixels; Qt scales them for the screen.
//
// Header-only on purpose: the benchmark's bare comparison program lays out the same controls
// without linking anything of the loader.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace brenvo::ui::qt {

struct DialogBaseUnits {
    int charWidth = 0;   // average width of the 52 letters, rounded to whole pixels
    int charHeight = 0;  // the font's line height
};

inline DialogBaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters + 26) / 52, metrics.height()};
}

// value * numerator / denominator, rounded to the nearest whole number.
inline int ScaleRounded(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    return static_cast<int>((product + (product >= 0 ? denominator : -denominator) / 2) /
                            denominator);
}

inline int DialogX(const DialogBaseUnits& units, int x) {
    return ScaleRounded(x, units.charWidth, 4);
}
inline int DialogY(const DialogBaseUnits& units, int y) {
    return ScaleRounded(y, units.charHeight, 8);
}

// A rectangle given in dialog units (position and size), in pixels.
inline QRect DialogRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
    return {DialogX(units, x), DialogY(units, y), DialogX(units, width), DialogY(units, height)};
}

}  // namespace brenvo::ui::qt

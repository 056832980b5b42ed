#pragma once

#include <QFont>

// The font every window is laid out for: the system's sans-serif at 11 pixels, the size the
// window layouts were designed with.
inline QFont windowFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

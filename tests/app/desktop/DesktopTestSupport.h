/*
 * Lets a test compare a drawn pixel with a computed colour and print readable values when they
 * differ.
 */
#pragma once
// Pixel helpers of the desktop tests.

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <ostream>

namespace VkzDesktopTest {

// Each channel may differ by the tolerance on its own; alpha is not compared.
inline bool Near(QColor actual, QColor expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// t = 0 gives a, t = 1 gives b; the result is opaque.
inline QColor Mix(QColor a, QColor b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace VkzDesktopTest

// Global like QColor, so argument-dependent lookup finds it.
inline std::ostream& operator<<(std::ostream& out, const QColor& color) {
    return out << color.name(QColor::HexArgb).toStdString();
}

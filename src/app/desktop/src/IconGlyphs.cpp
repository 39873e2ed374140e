/*
 * Turns an icon's Windows code point into a glyph that the installed fonts can show, and paints it
 * in a label. Callers use the Windows code point throughout; Drawn swaps it for the free font's
 * code at the moment of measuring or painting, and Font picks the family. Both ask HasWindowsFont,
 * so code point and font come from the same set. GlyphLabel keeps the Windows code as its text and
 * draws the swapped one.
 */
#include "VKZ/UpdateManager/Desktop/IconGlyphs.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <array>

namespace VKZ::UpdateManager {

namespace {

constexpr std::array<IconGlyph, 10> Glyphs{{
    {0xE80F, 0xE88A, "home"},
    {0xE895, 0xE627, "sync"},
    {0xE8B7, 0xE2C7, "folder"},
    {0xE721, 0xE8B6, "search"},
    {0xE7F4, 0xE30C, "monitor"},
    {0xE8A5, 0xE873, "document"},
    {0xE81C, 0xE889, "history"},
    {0xE713, 0xE8B8, "settings"},
    {0xE73E, 0xE5CA, "check mark"},
    {0xE968, 0xEB2F, "network"},
}};

const QString WindowsFaces[] = {QStringLiteral("Segoe Fluent Icons"), QStringLiteral("Segoe MDL2 Assets")};
const QString FreeFace = QStringLiteral("Material Icons");

} // namespace

std::span<const IconGlyph> IconGlyphs::Table() { return Glyphs; }

std::optional<IconGlyph> IconGlyphs::Find(char32_t windows) {
    const auto it = std::find_if(Glyphs.begin(), Glyphs.end(),
                                 [windows](const IconGlyph& glyph) { return glyph.Windows == windows; });
    return it == Glyphs.end() ? std::nullopt : std::optional<IconGlyph>(*it);
}

// The fonts are looked up once, on the first call, and the static keeps the answer for the rest of
// the process. The application object must exist by then, as the font database depends on it.
bool IconGlyphs::HasWindowsFont() {
    static const bool has = std::any_of(std::begin(WindowsFaces), std::end(WindowsFaces),
                                        [](const QString& face) { return QFontDatabase::hasFamily(face); });
    return has;
}

QFont IconGlyphs::Font(int pixelSize) {
    QFont font;
    if (HasWindowsFont()) {
        font.setFamilies({WindowsFaces[0], WindowsFaces[1]});
    } else {
        font.setFamilies({FreeFace});
    }
    font.setPixelSize(pixelSize);
    return font;
}

QString IconGlyphs::Drawn(char32_t windows) {
    const auto row = Find(windows);
    // Without a Windows face 0xE73E becomes 0xE5CA; a code that has no row in the table is passed
    // on unchanged.
    const char32_t code = HasWindowsFont() || !row ? windows : row->Free;
    return QString::fromUcs4(&code, 1);
}

GlyphLabel::GlyphLabel(char32_t glyph, int pixelSize, QWidget* parent)
    : QLabel(QString::fromUcs4(&glyph, 1), parent), glyph_(glyph) {
    setAlignment(Qt::AlignCenter);
    setFont(IconGlyphs::Font(pixelSize));
}

// Measures the glyph that is painted, not the label's text, which holds the Windows code.
QSize GlyphLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(IconGlyphs::Drawn(glyph_)), metrics.height()).grownBy(margins);
}

QSize GlyphLabel::minimumSizeHint() const { return sizeHint(); }

void GlyphLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          IconGlyphs::Drawn(glyph_), foregroundRole());
}

} // namespace VKZ::UpdateManager

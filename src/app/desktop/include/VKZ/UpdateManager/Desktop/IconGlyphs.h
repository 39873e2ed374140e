#pragma once
// The icon glyphs the window draws. Each is named by its code in the Windows icon fonts, which is
// also the label's text; where those fonts are not installed (Linux) the same picture is drawn from
// Material Icons, the free icon font the system's fonts-material-design-icons-iconfont ships, by the
// one table below. A glyph outside the table is drawn as it is, in whatever font has it.

#include <QFont>
#include <QLabel>
#include <QString>

#include <optional>
#include <span>
#include <string_view>

namespace VKZ::UpdateManager {

struct IconGlyph {
    // The code in "Segoe Fluent Icons" / "Segoe MDL2 Assets".
    char32_t Windows;
    // The code of the same picture in "Material Icons".
    char32_t Free;
    std::string_view Name;
};

class IconGlyphs {
public:
    // Every glyph the window uses, once each.
    static std::span<const IconGlyph> Table();
    // The table's row of a Windows code; none for a glyph outside it.
    static std::optional<IconGlyph> Find(char32_t windows);
    // Whether one of the Windows icon fonts is installed (asked once).
    static bool HasWindowsFont();
    // The icon font of that size the glyphs are drawn in: the Windows faces where installed, else
    // the free one.
    static QFont Font(int pixelSize);
    // What is drawn in Font() for a glyph: its own code with the Windows faces, else its free code.
    static QString Drawn(char32_t windows);
};

// A label that shows one icon glyph: its text is the glyph's Windows code, and it draws what
// IconGlyphs::Drawn gives in IconGlyphs::Font, in the label's text colour.
class GlyphLabel : public QLabel {
    Q_OBJECT

public:
    GlyphLabel(char32_t glyph, int pixelSize, QWidget* parent = nullptr);
    char32_t Glyph() const { return glyph_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t glyph_;
};

} // namespace VKZ::UpdateManager

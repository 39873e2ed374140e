// The icon glyphs as drawn: every glyph the window shows comes from a font that has it, so none is
// the fallback font's empty box (the Windows icon fonts are missing here).

#include "PageDriving.h"

#include "VKZ/UpdateManager/Desktop/IconGlyphs.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRawFont>

#include <cstdint>
#include <set>
#include <string>

namespace {

using VKZ::UpdateManager::GlyphLabel;
using VKZ::UpdateManager::IconGlyphs;
using VKZ::UpdateManager::MainWindow;

// Takes text that is exactly one code point in U+E000 to U+F8FF, such as U+E80F. The size test
// comes first, so empty text gives false instead of reading codes[0].
bool PrivateUse(const QString& text) {
    const auto codes = text.toUcs4();
    return codes.size() == 1 && codes[0] >= 0xE000 && codes[0] <= 0xF8FF;
}

// Whether the font the label draws in has the character it draws, and painting it leaves ink.
testing::AssertionResult DrawnFromAFontThatHasIt(const GlyphLabel& label) {
    // Drawn gives the character that reaches the screen, which can differ from the code the label
    // keeps as its text. Both the font test and the painting below use this one.
    const QString drawn = IconGlyphs::Drawn(label.Glyph());
    const QRawFont font = QRawFont::fromFont(label.font());
    // QRawFont is the single font that the label's QFont resolves to. A fallback font that happens
    // to have the character therefore does not make this pass.
    if (!font.isValid() || !font.supportsCharacter(drawn.toUcs4()[0])) {
        return testing::AssertionFailure() << "no font of " << label.font().families().join(", ").toStdString()
                                           << " has U+" << std::hex << drawn.toUcs4()[0];
    }
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(label.font());
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, drawn);
    painter.end();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // White on black makes the red channel enough to measure brightness. Faint edge pixels
            // of 128 or less do not count.
            ink += qRed(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    // A font can list a character and still paint nothing for it, so at least 10 of the 1600
    // pixels must be lit.
    if (ink < 10) {
        return testing::AssertionFailure()
               << "U+" << std::hex << static_cast<std::uint32_t>(drawn.toUcs4()[0]) << " left no ink";
    }
    return testing::AssertionSuccess();
}

TEST(IconGlyphs, EachGlyphOfTheTableIsInTheFontItIsDrawnIn) {
    ASSERT_FALSE(IconGlyphs::HasWindowsFont()) << "the case is the free font's";
    std::set<char32_t> windows;
    std::set<char32_t> free;
    for (const auto& row : IconGlyphs::Table()) {
        SCOPED_TRACE(std::string(row.Name));
        EXPECT_TRUE(windows.insert(row.Windows).second) << "one row per glyph";
        EXPECT_TRUE(free.insert(row.Free).second) << "one picture per glyph";
        // Built from the Windows code, as the pages' labels are looked up by it. The raw font's
        // family name below is the resolved one, so a substituted font shows up as a different
        // name.
        const GlyphLabel label(row.Windows, 20);
        EXPECT_EQ(label.text().toUcs4(), QList<uint>{static_cast<uint>(row.Windows)})
            << "the label keeps the glyph's own code";
        EXPECT_EQ(QRawFont::fromFont(label.font()).familyName(), QStringLiteral("Material Icons"));
        EXPECT_TRUE(DrawnFromAFontThatHasIt(label));
    }
}

// The suite IconGlyphs uses plain TEST, and GoogleTest does not let one suite mix fixture classes,
// so the window case needs a name of its own.
class IconGlyphsInTheWindow : public VkzDesktopTest::PageFixture {};

TEST_F(IconGlyphsInTheWindow, EveryGlyphShownOnAnyPageIsOneOfTheTableAndDrawnFromItsFont) {
    OpenPageWindow();
    // Children of a window that is not shown report isVisible() as false, and the loop below would
    // then skip every label.
    window_->show();
    std::set<char32_t> seen;
    for (const std::string_view page : MainWindow::Pages) {
        SCOPED_TRACE(std::string(page));
        window_->Navigate(page);
        QApplication::processEvents();
        for (QLabel* label : window_->findChildren<QLabel*>()) {
            if (!label->isVisible() || !PrivateUse(label->text())) {
                continue;
            }
            // A plain QLabel holding an icon code gives null here. The assertion ends the case,
            // because the lines after it dereference the pointer.
            const auto* glyph = dynamic_cast<GlyphLabel*>(label);
            ASSERT_NE(glyph, nullptr) << "a glyph drawn as plain text: U+" << std::hex
                                      << static_cast<std::uint32_t>(label->text().toUcs4()[0]);
            EXPECT_TRUE(IconGlyphs::Find(glyph->Glyph()).has_value())
                << "U+" << std::hex << static_cast<std::uint32_t>(glyph->Glyph());
            EXPECT_TRUE(DrawnFromAFontThatHasIt(*glyph));
            seen.insert(glyph->Glyph());
        }
    }
    // Navigation, footer, overview tiles and the lists' empty states.
    for (const char32_t glyph : {0xE80F, 0xE895, 0xE8B7, 0xE721, 0xE7F4, 0xE8A5, 0xE81C, 0xE713, 0xE73E, 0xE968}) {
        // The set covers all pages together, so one appearance anywhere is enough. Without this
        // check the case would also pass if no glyph had been visible at all.
        EXPECT_TRUE(seen.count(glyph) == 1) << "U+" << std::hex << static_cast<std::uint32_t>(glyph) << " not seen";
    }
}

} // namespace

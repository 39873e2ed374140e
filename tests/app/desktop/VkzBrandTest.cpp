/*
 * Checks the brand's colours, gradient, resource table, style sheet and picture assets. Plain
 * values are compared with expected tables, while the look of widgets is checked by drawing them
 * and reading pixels back. Draw is the shared path for the drawn cases: it lays a widget on a red
 * backdrop, can move the pointer over it, grabs the picture and gives the widget back without a
 * parent. The tests share one QApplication, whose sheet must already be the brand's when they
 * start. Taking that sheet off means putting it back, or later tests in the process would measure
 * unbranded widgets.
 */
#include "DesktopTestSupport.h"

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/Core/Errors.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using VKZ::UpdateManager::MainWindow;
using VKZ::UpdateManager::VkzBrand;
using VkzDesktopTest::Mix;
using VkzDesktopTest::Near;

// The longer form puts alpha in front, while QColor's constructor takes it last: "#203DB9EF" is
// red 0x3D, green 0xB9 and blue 0xEF with alpha 0x20. Upper and lower case digits give the same
// colour.
TEST(VkzBrand, ColourTextsAreSixDigitsOrEightWithAlphaFirst) {
    struct Case {
        std::string text;
        QColor expected;
    };
    const std::vector<Case> cases{
        {"#29ABE2", QColor(0x29, 0xAB, 0xE2)},
        {"#29abe2", QColor(0x29, 0xAB, 0xE2)},
        {"#203DB9EF", QColor(0x3D, 0xB9, 0xEF, 0x20)},
        {"#00FFFFFF", QColor(255, 255, 255, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VkzBrand::Color(c.text), c.expected) << c.text;
        EXPECT_EQ(VkzBrand::Brush(c.text).color(), c.expected) << c.text;
        // A brush can carry the right colour and still paint nothing when its style is
        // Qt::NoBrush, so the style is checked on its own.
        EXPECT_EQ(VkzBrand::Brush(c.text).style(), Qt::SolidPattern) << c.text;
    }
    // The wrong lengths here are 0, 5, 7 and 10 digits; a missing hash and letters beyond F are
    // refused as well. "red" is a name QColor itself accepts, so the brand's reader has to be
    // stricter than Qt's.
    for (const std::string bad : {"", "29ABE2", "#29ABE", "#29ABE2F", "#GG0000", "#29ABE2FF00", "red", "#"}) {
        EXPECT_THROW(VkzBrand::Color(bad), Lumapak::Core::ArgumentError) << bad;
    }
}

TEST(VkzBrand, GradientRunsFromTopLeftToBottomRightOfTheObject) {
    const QBrush brush = VkzBrand::Gradient("#101F30", "#0B1523");
    // Stops the test on another pattern, because the cast below is valid only for a linear
    // gradient.
    ASSERT_EQ(brush.style(), Qt::LinearGradientPattern);
    const auto* gradient = static_cast<const QLinearGradient*>(brush.gradient());
    // In this mode the points are fractions of the painted object's box, so (0, 0) to (1, 1) is
    // its diagonal at whatever size it has.
    EXPECT_EQ(gradient->coordinateMode(), QGradient::ObjectBoundingMode);
    EXPECT_EQ(gradient->start(), QPointF(0, 0));
    EXPECT_EQ(gradient->finalStop(), QPointF(1, 1));
    ASSERT_EQ(gradient->stops().size(), 2);
    EXPECT_EQ(gradient->stops()[0], QGradientStop(0, QColor("#101F30")));
    EXPECT_EQ(gradient->stops()[1], QGradientStop(1, QColor("#0B1523")));
}

TEST(VkzBrand, ResourcesHoldTheThemeOverrides) {
    struct Row {
        std::string key;
        bool isBrush;
        std::string value;
    };
    const std::vector<Row> expected{
        {"SystemAccentColor", false, "#29ABE2"},
        {"TextControlPlaceholderForeground", true, "#7D9AB1"},
        {"ExpanderHeaderBackground", true, "#0D1C2B"},
        {"ExpanderHeaderBackgroundPointerOver", true, "#17364B"},
        {"ExpanderHeaderBackgroundPressed", true, "#204359"},
        {"ExpanderContentBackground", true, "#0D1A28"},
        {"ExpanderHeaderBorderBrush", true, "#22364A"},
        {"ExpanderContentBorderBrush", true, "#22364A"},
        {"TextControlBackground", true, "#0D1B29"},
        {"TextControlBackgroundPointerOver", true, "#122B3E"},
        {"TextControlBackgroundFocused", true, "#10283A"},
    };
    const auto resources = VkzBrand::Resources();
    // The sizes must match before the loop indexes both lists. Rows are compared by position, so a
    // change of order in the resources fails here just like a changed value.
    ASSERT_EQ(resources.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(resources[i].Key, expected[i].key);
        EXPECT_EQ(resources[i].IsBrush, expected[i].isBrush) << expected[i].key;
        EXPECT_EQ(resources[i].Value, expected[i].value) << expected[i].key;
        EXPECT_EQ(VkzBrand::ResourceValue(expected[i].key), expected[i].value);
    }
    // An unknown key is an error, not an empty text, so a misspelt name cannot pass for a colour.
    EXPECT_THROW(VkzBrand::ResourceValue("SystemAccentColorLight1"), Lumapak::Core::KeyNotFoundError);
}

TEST(VkzBrand, ApplyGivesFusionTheDarkPaletteAndTheStyleSheet) {
    // main() applied the brand to the test application; under a style sheet the style is wrapped.
    EXPECT_EQ(qApp->styleSheet(), VkzBrand::StyleSheet());
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QApplication::style()->name().toLower().toStdString(), "fusion");
    // The application object outlives this test, so the sheet goes back on before anything else is
    // drawn. The palette is read after that, in the state the other tests see.
    qApp->setStyleSheet(VkzBrand::StyleSheet());
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), QColor("#29ABE2"));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::PlaceholderText), QColor("#7D9AB1"));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), QColor("#0D1B29"));
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor("#080F1A"));
    // Says that the scheme is dark, light text on a darker window, without fixing the text colour
    // itself.
    EXPECT_LT(palette.color(QPalette::Active, QPalette::Window).lightness(),
              palette.color(QPalette::Active, QPalette::WindowText).lightness());
}

// A button or box of each look, drawn over a known backdrop and read at its centre.
struct StyledCase {
    std::string name;
    std::vector<std::string> classes;
    // Draws the button with the pointer over its centre instead of at rest.
    bool underPointer;
    QColor background; // at the centre (a gradient's middle)
    QColor foreground;
};

// Borrows the widget: the layout makes the backdrop its parent for the time of the drawing, and
// the returned image covers just the widget's own rectangle. The backdrop of 220 by 80 less
// margins of 10 leaves 200 by 60 for it. Showing the widget also has the sheet applied to it,
// which some callers rely on more than on the picture.
QImage Draw(QWidget& widget, bool underPointer = false) {
    QWidget backdrop;
    backdrop.setObjectName("Backdrop");
    backdrop.setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the object name. A bare background rule would be handed down to the
    // widget under test and paint it red as well.
    backdrop.setStyleSheet("#Backdrop { background: #FF0000; }");
    auto* layout = new QVBoxLayout(&backdrop);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(&widget);
    backdrop.resize(220, 80);
    backdrop.show();
    // Lets the pending show and layout events run, so that the geometry read below is the final
    // one.
    QApplication::processEvents();
    if (underPointer) {
        // Through the window, as the platform delivers it, so the widget gets its pointer-over state.
        const QPointF at = QRectF(widget.geometry()).center();
        QMouseEvent move(QEvent::MouseMove, at, at, backdrop.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(backdrop.windowHandle(), &move);
        // Without this check a move that missed the widget would show up only as a puzzling wrong
        // colour.
        EXPECT_TRUE(widget.underMouse());
    }
    // Read through the backdrop, so a transparent look shows what lies under it.
    const QImage whole = backdrop.grab().toImage();
    // The geometry counts logical pixels and the copy counts image pixels; the two agree at a
    // device pixel ratio of 1.
    QImage image = whole.copy(widget.geometry());
    // Must come before the backdrop goes out of scope. A parent deletes its children, and the
    // callers' widgets live on the stack.
    widget.setParent(nullptr);
    return image;
}

TEST(VkzBrand, ButtonsDrawTheLookOfTheirStyleClasses) {
    const QColor red("#FF0000"); // the backdrop, which a transparent button shows
    const std::vector<StyledCase> cases{
        {"plain", {}, false, QColor("#172B40"), QColor("#EFF7FC")},
        {"primary", {"primary"}, false, Mix(QColor("#29ABE2"), QColor("#1594DC"), 0.5), QColor("#041521")},
        {"primary under the pointer", {"primary"}, true, QColor("#70D6FF"), QColor("#041521")},
        {"nav", {"nav"}, false, red, QColor("#A3B8CB")},
        {"nav selected", {"nav", "selected"}, false, Mix(QColor("#143E58"), QColor("#112A40"), 0.5), QColor("#79DBFF")},
    };
    for (const auto& c : cases) {
        QPushButton button;
        for (const auto& styleClass : c.classes) {
            // Classes add up: the selected navigation button carries "nav" and "selected"
            // together.
            VkzBrand::SetStyleClass(button, styleClass, true);
        }
        const QImage image = Draw(button, c.underPointer);
        // The button has no text, so its centre is pure background. A diagonal gradient is halfway
        // there, hence the expected even mix of its two end colours.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        // The tolerance of 4 leaves room for the gradient's rounding and for a centre that falls
        // between two pixels.
        EXPECT_TRUE(Near(centre, c.background, 4)) << c.name << ": " << centre << " not " << c.background;
        // The text colour comes from the palette, which the sheet fills in when it polishes the
        // button. Draw has done that by now, so the order of the two matters.
        EXPECT_EQ(button.palette().color(QPalette::ButtonText), c.foreground) << c.name;
    }
}

TEST(VkzBrand, StyleClassesCanBeTakenOffAgain) {
    QPushButton button;
    VkzBrand::SetStyleClass(button, "nav", true);
    VkzBrand::SetStyleClass(button, "selected", true);
    EXPECT_TRUE(VkzBrand::HasStyleClass(button, "selected"));
    VkzBrand::SetStyleClass(button, "selected", false);
    EXPECT_FALSE(VkzBrand::HasStyleClass(button, "selected"));
    EXPECT_TRUE(VkzBrand::HasStyleClass(button, "nav"));
    // Called for its side effect, the polishing; the picture is not used. The palette must then
    // hold the resting navigation colour, not the #79DBFF of a selected button.
    Draw(button);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor("#A3B8CB"));
}

// The sheet's rule where it has one, the button's own sheet otherwise: either way the button takes
// the size a sheet of its own with that padding gives it.
TEST(VkzBrand, ButtonPaddingsSizeTheButtonAsTheirOwnSheetWould) {
    struct Case {
        int horizontal, vertical;
    };
    for (const Case c : {Case{12, 9}, Case{22, 12}, Case{13, 12}, Case{5, 3}, Case{9, 12}}) {
        SCOPED_TRACE(std::to_string(c.horizontal) + "x" + std::to_string(c.vertical));
        QPushButton padded(QStringLiteral("Jetzt prüfen"));
        VkzBrand::SetButtonPadding(padded, c.horizontal, c.vertical);
        QPushButton reference(QStringLiteral("Jetzt prüfen"));
        // Style sheets name the vertical padding first, so the arguments are swapped: the case 22
        // by 12 becomes "padding: 12px 22px".
        reference.setStyleSheet(
            QStringLiteral("QPushButton { padding: %1px %2px; }").arg(c.vertical).arg(c.horizontal));
        // Neither button is shown, so polishing is requested here; the sheet's padding counts in
        // the size hint from then on.
        padded.ensurePolished();
        reference.ensurePolished();
        EXPECT_EQ(padded.sizeHint(), reference.sizeHint());
    }
}

// Looks at the drawn pixel alone, so the check is the same whichever way the colour reaches the
// label. The comparison is exact, as a flat fill leaves nothing to round.
TEST(VkzBrand, PillFillsDrawTheirColourWhetherTheSheetHasARuleOrNot) {
    for (const std::string fill : {"#192D40", "#15344A", "#3C3024", "#163630", "#123456"}) {
        SCOPED_TRACE(fill);
        QLabel pill(QStringLiteral("1.2.3"));
        pill.setObjectName(QStringLiteral("Pill"));
        VkzBrand::SetPillFill(pill, fill);
        const QImage image = Draw(pill);
        // Inside the top padding, clear of the text and the rounded corners.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 2), QColor(QString::fromStdString(fill)));
    }
}

TEST(VkzBrand, TextBoxesHaveTheirBackgroundRestingUnderThePointerAndFocused) {
    struct Case {
        const char* name;
        bool focusable;
        bool underPointer;
        QColor expected;
    };
    // The last row fixes the precedence: a focused box keeps the focus colour even when the
    // pointer is over it.
    for (const Case c : std::vector<Case>{{"resting", false, false, QColor("#0D1B29")},
                                          {"under the pointer", false, true, QColor("#122B3E")},
                                          {"focused", true, false, QColor("#10283A")},
                                          {"focused under the pointer", true, true, QColor("#10283A")}}) {
        // The number field (empty, so its centre is background) looks like the text box.
        QLineEdit text;
        VKZ::UpdateManager::OptionalNumberBox number(240, 15, 10080, 15);
        number.SetValue(std::nullopt);
        // Both boxes live on the stack and are drawn one after the other; this works because Draw
        // releases the first before the second gets a backdrop of its own.
        for (QWidget* box : std::initializer_list<QWidget*>{&text, &number}) {
            SCOPED_TRACE(box->metaObject()->className());
            // The only focusable widget of the shown backdrop takes the focus.
            box->setFocusPolicy(c.focusable ? Qt::StrongFocus : Qt::NoFocus);
            const QImage image = Draw(*box, c.underPointer);
            const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
            EXPECT_TRUE(Near(centre, c.expected)) << c.name << ": " << centre;
            // Padding 11 above and below plus the border: the box is at least that high.
            EXPECT_GE(box->sizeHint().height(), 11 + 11 + 2);
        }
    }
}

TEST(VkzBrand, IconAndMarkComeFromTheBrandingAssets) {
    EXPECT_EQ(VkzBrand::IconPath().filename(), "VKZ.UpdateManager.ico");
    EXPECT_EQ(VkzBrand::IconPath().parent_path().filename(), "Branding");
    EXPECT_TRUE(std::filesystem::is_regular_file(VkzBrand::IconPath()));
    // Goes further than the file's existence: an icon that Qt cannot decode yields a null pixmap.
    EXPECT_FALSE(QIcon(QString::fromStdString(VkzBrand::IconPath().string())).pixmap(32, 32).isNull());
    // 97 is odd and no usual icon size, so the mark has to come out at precisely the size asked
    // for. The centre must be nearly opaque, which a blank pixmap would not be.
    for (const int size : {16, 48, 97}) {
        const QImage mark = VkzBrand::Mark(size).toImage();
        EXPECT_EQ(mark.size(), QSize(size, size));
        EXPECT_GT(mark.pixelColor(size / 2, size / 2).alpha(), 200) << size;
    }
}

// The choice boxes' arrow is a picture every build's toolkit reads (the Windows one has no SVG
// reader): a downward triangle, filled along its top and empty in the lower corners.
TEST(VkzBrand, TheChoiceBoxArrowIsAPictureTheToolkitReads) {
    // The generic form has forward slashes on Windows too, and the sheet must contain the path in
    // that same form.
    const QString path = QString::fromStdString(VkzBrand::ComboArrowPath().generic_string());
    EXPECT_TRUE(VkzBrand::StyleSheet().contains(path));
    const QImage arrow(path);
    ASSERT_FALSE(arrow.isNull()) << path.toStdString();
    EXPECT_GT(arrow.pixelColor(arrow.width() / 2, 1).alpha(), 200);
    // The tip is narrow and may cover its pixel only in part, so the limit is lower here than at
    // the top edge.
    EXPECT_GT(arrow.pixelColor(arrow.width() / 2, arrow.height() - 2).alpha(), 100) << "the tip";
    EXPECT_EQ(arrow.pixelColor(0, arrow.height() - 1).alpha(), 0);
    EXPECT_EQ(arrow.pixelColor(arrow.width() - 1, arrow.height() - 1).alpha(), 0);
}

TEST(VkzBrand, TheInterfaceFontHasTheGermanLetters) {
    VkzTest::TempDir folder;
    VKZ::UpdateManager::Core::VkzWorkspace workspace(folder.Path());
    // Declared last and so destroyed first: the window goes before its workspace, and the
    // workspace before its temporary folder.
    MainWindow window(workspace, {});
    const QFontMetrics metrics(window.font());
    for (const char32_t letter : {U'ü', U'ö', U'ä', U'ß', U'Ü', U'…', U'·', U'●', U'↻'}) {
        // A failure prints the code point as a number, for example 252 for ü.
        EXPECT_TRUE(metrics.inFontUcs4(letter)) << static_cast<unsigned>(letter);
    }
}

} // namespace

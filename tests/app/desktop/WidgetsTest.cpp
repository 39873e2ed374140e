/*
 * Drives the desktop's own widgets as a user would, with clicks, keys and the wheel, and checks
 * what they report, how they lay themselves out and what they draw. Reports are collected in
 * vectors, so a missing or doubled one shows up as well as a wrong value. The colour tests show a
 * host, let its events run, grab it and read chosen points away from text and rounded corners.
 * They count on the brand's sheet being set on the application beforehand.
 */
#include "VKZ/UpdateManager/Desktop/Widgets.h"
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace VKZ::UpdateManager;

TEST(Widgets, FlowLayoutWrapsWhereTheWidthEndsAndGrowsInHeight) {
    QWidget host;
    // The gap is 10 between neighbours and 6 between lines. With boxes 30 high, lines therefore
    // start 36 apart, and two lines need 30 + 6 + 30 = 66.
    auto* flow = new FlowLayout(&host, 10, 6);
    std::vector<QWidget*> boxes;
    for (int i = 0; i < 5; ++i) {
        auto* box = new QWidget;
        box->setFixedSize(100, 30);
        flow->addWidget(box);
        boxes.push_back(box);
    }
    struct Case {
        int width;
        std::vector<QPoint> positions;
        int height;
    };
    for (const Case& c : std::vector<Case>{
             // Exactly three fit in 320 (3 × 100 + 2 × 10); the fourth starts the next line.
             {320, {{0, 0}, {110, 0}, {220, 0}, {0, 36}, {110, 36}}, 66},
             {319, {{0, 0}, {110, 0}, {0, 36}, {110, 36}, {0, 72}}, 102},
             // Narrower than one item: each stays alone on its line, never dropped.
             {50, {{0, 0}, {0, 36}, {0, 72}, {0, 108}, {0, 144}}, 174},
         }) {
        SCOPED_TRACE(c.width);
        // The height promised for a width and the positions really given are checked against the
        // same case, because a parent reserves room by the first and the boxes land by the second.
        EXPECT_EQ(flow->heightForWidth(c.width), c.height);
        flow->setGeometry(QRect(0, 0, c.width, c.height));
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i]->geometry().topLeft(), c.positions[i]) << i;
        }
    }
    boxes[1]->hide();
    EXPECT_EQ(flow->heightForWidth(320), 66) << "a hidden item takes no room";
    // takeAt hands the layout item to the caller, who has to delete it; the box itself stays
    // alive. The hidden box still counts as an item, so five become four.
    delete flow->takeAt(0);
    EXPECT_EQ(flow->count(), 4);
}

TEST(Widgets, ExpanderShowsItsContentOnlyWhileOpenAndTellsEachChange) {
    for (const bool initially : {false, true}) {
        SCOPED_TRACE(initially);
        auto* content = new QLabel("Inhalt");
        Expander expander("Erweitert", content, initially);
        expander.show();
        std::vector<bool> told;
        // Connected after construction and showing, so the vector holds just what later calls
        // cause.
        QObject::connect(&expander, &Expander::Toggled, [&](bool open) { told.push_back(open); });
        EXPECT_EQ(expander.IsExpanded(), initially);
        EXPECT_EQ(content->isVisible(), initially);
        EXPECT_EQ(expander.Header().text(), QStringLiteral("Erweitert"));
        expander.SetExpanded(initially);
        EXPECT_TRUE(told.empty()) << "no change, no word";
        expander.Header().click();
        EXPECT_EQ(content->isVisible(), !initially);
        // Comparing the whole vector also proves that one click tells exactly one change.
        EXPECT_EQ(told, std::vector<bool>{!initially});
    }
}

// The brand's expander and choice-box colours as drawn, in each state a user sees.
TEST(Widgets, ExpanderAndChoiceBoxAreDrawnInTheBrandColours) {
    QWidget host;
    // The fixed size keeps the probed points on the widgets' fill and off the host's edges.
    host.setFixedSize(420, 260);
    auto* layout = new QVBoxLayout(&host);
    auto* expander = new Expander("Optionen & Paketdetails", new QLabel("Inhalt"), true);
    QComboBox* box = Widgets::PlaceholderComboBox({"Winget", "Scoop"}, "Ziel bewusst auswählen");
    layout->addWidget(expander);
    layout->addWidget(box);
    layout->addStretch();
    host.show();
    QApplication::processEvents();
    // A point of the widget's fill away from its text, its rounded corners and its border.
    const auto fill = [&host](const QWidget& widget) {
        const QImage image = host.grab().toImage();
        // A widget's geometry is relative to its parent, while the picture is of the host, so the
        // rectangle is moved by the parent's place in the host.
        const QRect r = widget.geometry().translated(widget.parentWidget()->mapTo(&host, QPoint(0, 0)));
        return image.pixelColor(r.right() - 40, r.top() + 4);
    };
    const auto border = [&host](const QWidget& widget) {
        const QImage image = host.grab().toImage();
        const QRect r = widget.geometry().translated(widget.parentWidget()->mapTo(&host, QPoint(0, 0)));
        // The topmost row at mid width is border, clear of the rounded corners.
        return image.pixelColor(r.center().x(), r.top());
    };
    QToolButton& header = expander->Header();
    // The content's fill and border are probed on the frame around the label, not on the label
    // itself.
    QWidget& frame = *expander->Content().parentWidget();
    struct Probe {
        const char* what;
        std::function<QColor()> pixel;
        const char* expected;
    };
    // Probes are functions, not ready colours: a state has to be set just before the grab and
    // cleared right after, or the following probes would see it too.
    const std::vector<Probe> probes = {
        {"header", [&] { return fill(header); }, "#0D1C2B"},
        {"header border", [&] { return border(header); }, "#22364A"},
        {"content", [&] { return fill(frame); }, "#0D1A28"},
        {"content border", [&] { return border(frame); }, "#22364A"},
        {"choice box", [&] { return fill(*box); }, "#0D1B29"},
        {"header under the pointer",
         [&] {
             // Qt's styles take the pointer-over state from this attribute, so no real pointer is
             // needed.
             header.setAttribute(Qt::WA_UnderMouse, true);
             const QColor pixel = fill(header);
             header.setAttribute(Qt::WA_UnderMouse, false);
             return pixel;
         },
         "#17364B"},
        {"header pressed",
         [&] {
             // Draws the header pressed without a click, so the expander does not close and the
             // content stays in place.
             header.setDown(true);
             const QColor pixel = fill(header);
             header.setDown(false);
             return pixel;
         },
         "#204359"},
    };
    for (const Probe& probe : probes) {
        const QColor pixel = probe.pixel();
        EXPECT_TRUE(VkzDesktopTest::Near(pixel, QColor(probe.expected), 2))
            << probe.what << ": " << pixel << " not " << probe.expected;
    }
}

TEST(Widgets, SwitchAndCheckBoxStartInTheirStateAndReportOnlyTheUsersChange) {
    for (const bool initially : {false, true}) {
        SCOPED_TRACE(initially);
        std::vector<bool> switched;
        std::vector<bool> checked;
        // Made without a parent, so the test owns both controls. Setting the initial state must
        // not count as a change, which the empty vectors below confirm.
        std::unique_ptr<ToggleSwitch> toggle(Widgets::Switch(initially, [&](bool on) { switched.push_back(on); }));
        std::unique_ptr<QCheckBox> box(Widgets::CheckBox("Aktiv", initially, [&](bool on) { checked.push_back(on); }));
        EXPECT_EQ(toggle->isChecked(), initially);
        EXPECT_EQ(box->isChecked(), initially);
        EXPECT_EQ(toggle->text(), initially ? QStringLiteral("An") : QStringLiteral("Aus"));
        EXPECT_TRUE(switched.empty());
        EXPECT_TRUE(checked.empty());
        toggle->click();
        box->click();
        EXPECT_EQ(switched, std::vector<bool>{!initially});
        EXPECT_EQ(checked, std::vector<bool>{!initially});
        EXPECT_EQ(toggle->text(), initially ? QStringLiteral("Aus") : QStringLiteral("An"));
    }
}

// "An" and "Aus" differ in width. The size hint has to allow for both, or the controls beside the
// switch would shift when it flips.
TEST(Widgets, SwitchKeepsItsWidthWhenItFlips) {
    ToggleSwitch toggle(true);
    const QSize on = toggle.sizeHint();
    toggle.click();
    EXPECT_EQ(toggle.sizeHint(), on);
}

// Typed as a user types (keys, then Enter): what the field shows once editing ends is what it
// reports, within its bounds; empty counts as the default.
TEST(Widgets, NumberFieldKeepsItsValueWithinItsBounds) {
    struct Case {
        const char* typed;
        const char* shown;
        int value;
    };
    OptionalNumberBox box(240, 15, 10080, 15);
    // Sends key presses straight to the field, so it needs neither focus nor a window. Typed
    // characters pass code 0, as the field inserts the event's text.
    const auto key = [&box](int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
        QApplication::sendEvent(&box, &press);
    };
    // A character that cannot lead to a valid number is refused and the rest stays: "-5" leaves 5,
    // which is raised to 15, and "1,5" leaves 15. For "10081" the last digit would pass 10080, so
    // 1008 remains.
    for (const Case& c : std::vector<Case>{{"", "240", 240},
                                           {"90", "90", 90},
                                           {"15", "15", 15},
                                           {"10080", "10080", 10080},
                                           {"5", "15", 15},
                                           {"0", "15", 15},
                                           {"20000", "2000", 2000}, // the fifth digit is refused
                                           {"10081", "1008", 1008},
                                           {"-5", "15", 15},
                                           {"1,5", "15", 15},
                                           {"abc", "240", 240}}) {
        SCOPED_TRACE(c.typed);
        // Empties the field, so that no case starts from the previous one's value.
        box.SetValue(std::nullopt);
        key(Qt::Key_A, {}, Qt::ControlModifier);
        key(Qt::Key_Backspace);
        for (const QChar typed : QString::fromUtf8(c.typed)) {
            key(0, QString(typed));
        }
        // The lower bound and the default apply only when editing ends. While typing, "90" has to
        // pass through 9, which is below the minimum of 15.
        key(Qt::Key_Return);
        EXPECT_EQ(box.text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(box.Value(), c.value);
    }
    box.SetValue(1440);
    EXPECT_EQ(box.text(), QStringLiteral("1440"));
    key(Qt::Key_Up);
    EXPECT_EQ(box.Value(), 1455) << "the arrows step by 15";
    // A value set by code is clamped to the nearest bound, while typing the same number refuses
    // the last digit and gives 2000.
    box.SetValue(20000);
    EXPECT_EQ(box.text(), QStringLiteral("10080"));
    box.SetValue(std::nullopt);
    // An empty field stays visibly empty until editing ends, yet already reports the default of
    // 240.
    EXPECT_TRUE(box.text().isEmpty());
    EXPECT_EQ(box.Value(), 240);

    // Scrolling the page over the field leaves it alone while it has no focus.
    box.SetValue(60);
    // 120 is one notch of a usual wheel; taken as a step it would turn 60 into 75.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
    EXPECT_EQ(box.Value(), 60);
    EXPECT_FALSE(wheel.isAccepted()) << "the page scrolls instead";
}

TEST(Widgets, ComboBoxStartsWithoutSelectionAndTheStyleDrawsItsPlaceholder) {
    std::unique_ptr<QComboBox> box(Widgets::PlaceholderComboBox({"machine", "user"}, "Bitte wählen"));
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_TRUE(box->currentText().isEmpty());
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->placeholderText(), QStringLiteral("Bitte wählen"));
    // Both pictures come from the same box at the same size, so they can differ only by the
    // placeholder.
    box->resize(240, 32);
    const QImage withPlaceholder = box->grab().toImage();
    box->setPlaceholderText(QString());
    const QImage blank = box->grab().toImage();
    EXPECT_NE(withPlaceholder, blank) << "the application's style draws no placeholder";
    box->setCurrentIndex(1);
    EXPECT_EQ(box->currentText(), QStringLiteral("user"));
}

} // namespace

// Known families have fixed initials, such as ".n" where the name itself begins ".N". Other names
// give their first two characters with their case kept. Characters are counted, not bytes: Ä takes
// two bytes in UTF-8, so a cut after two bytes would leave "Ä" instead of "Är".
TEST(ManagerAvatar, ShowsTheFamilyOrTheNamesFirstTwoCharacters) {
    const struct {
        std::string_view name;
        std::string_view initials;
    } cases[] = {
        {"Windows PowerShell", ">_"}, {"winget", "W"}, {"Chocolatey", "C"}, {"Scoop", "S"},  {"NPM", "n"},
        {".NET Tool", ".n"},          {"pip", "pi"},   {"Py", "Py"},        {"Ärger", "Är"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VKZ::UpdateManager::PageParts::InitialsOf(c.name), c.initials) << c.name;
    }
}

TEST(FrameLabel, ShowsMarkupFromOutsideAsPlainText) {
    const std::unique_ptr<QLabel> label(VKZ::UpdateManager::PageParts::Label("<b>Paket</b> <img src=\"x.png\">", 13));
    label->resize(label->sizeHint());
    // QLabel's default format guesses from the text, and these tags would make it rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Drawn as rich text, the tags would vanish and the text would be narrower than its characters.
    EXPECT_GT(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("Paket  ")));
}

namespace {

// Drawn over a parent of another colour: its corners are rounded away to the parent, its padding
// is its own colour. Short and long texts, as the rounding must fit whatever height the text gives.
TEST(Pill, DrawsRoundedCornersOverItsParent) {
    // The same two colours stand as texts in the parent's sheet and in the call to Pill below;
    // they have to change together.
    const QColor parentColour("#080F1A");
    const QColor pillColour("#15344A");
    for (const char* text : {"DETAILS", "DEINE ENTSCHEIDUNG", "x"}) {
        SCOPED_TRACE(text);
        QWidget parent;
        parent.setObjectName(QStringLiteral("PillParent"));
        parent.setAttribute(Qt::WA_StyledBackground);
        parent.setStyleSheet(QStringLiteral("#PillParent { background: #080F1A; }"));
        auto* dock = new QVBoxLayout(&parent);
        dock->setContentsMargins(20, 20, 20, 20);
        QLabel* pill = VKZ::UpdateManager::PageParts::Pill(text, "#79DBFF", "#15344A");
        // Left alignment keeps the pill at its own width. Stretched across the layout, its corners
        // would lie elsewhere. The layout also gives the pill to the parent, which deletes it at
        // the end of the round.
        dock->addWidget(pill, 0, Qt::AlignLeft);
        parent.resize(parent.sizeHint());
        parent.show();
        QApplication::processEvents();
        const QImage image = parent.grab().toImage();
        const QRect at = pill->geometry();
        // The rows probed 2 pixels in from the top and the bottom need a pill high enough to keep
        // them apart and clear of the text.
        ASSERT_GT(at.height(), 10);
        // QRect's right and bottom name the last pixel inside, so these four points belong to the
        // pill itself and show the parent only because the rounding leaves them out.
        for (const QPoint corner : {at.topLeft(), at.topRight(), at.bottomLeft(), at.bottomRight()}) {
            EXPECT_TRUE(VkzDesktopTest::Near(image.pixelColor(corner), parentColour, 2))
                << corner.x() - at.x() << "," << corner.y() - at.y() << ": " << image.pixelColor(corner);
        }
        // The middle of the padding above and below the text.
        for (const QPoint inside : {QPoint(at.center().x(), at.top() + 2), QPoint(at.center().x(), at.bottom() - 2)}) {
            EXPECT_TRUE(VkzDesktopTest::Near(image.pixelColor(inside), pillColour, 2)) << image.pixelColor(inside);
        }
    }
}

} // namespace

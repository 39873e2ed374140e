/*
 * Turns constant colour and rule tables into the program's dark look: a widget style, a palette
 * and one application-wide style sheet, all set by Apply. The palette and the sheet read their
 * common colours through ResourceValue, so a field keeps one background whichever of the two draws
 * it. The per-widget setters mostly just write a property that a selector in the sheet matches,
 * and fall back to a sheet on the widget itself for a value the tables lack. Colour texts given to
 * the helpers end in Color, which throws on a malformed one. The picture behind Mark is read once
 * and then shared.
 */
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

namespace VKZ::UpdateManager {

namespace {

// StyleSheet and DarkPalette look these entries up by key, so renaming or removing one makes them
// throw KeyNotFoundError while Apply runs. The array size has to follow the entries: a count too
// high compiles and leaves empty entries at the end.
constexpr std::array<VkzBrand::Resource, 11> BrandResources{{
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
}};

// Style classes are a string list in the widget property "class"; [class~="x"] matches a member.
// The window's shapes are rules here too, matched by object name or property: one sheet parsed once
// is far cheaper than a sheet string per widget, which each page render would parse again.
constexpr std::array<VkzBrand::StyleRule, 18> Rules{{
    {"QPushButton", "border-radius: 12px; background: #172B40; color: #EFF7FC; border: 1px solid #2A435B;"},
    {"QPushButton[class~=\"primary\"]",
     "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #29ABE2, stop: 1 #1594DC); color: #041521; "
     "border-color: #68D5FF; font-weight: 600;"},
    {"QPushButton[class~=\"primary\"]:hover", "background: #70D6FF; color: #041521;"},
    {"QPushButton[class~=\"nav\"]", "background: transparent; border-color: transparent; color: #A3B8CB;"},
    {"QPushButton[class~=\"nav\"][class~=\"selected\"]",
     "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #143E58, stop: 1 #112A40); "
     "border-color: #256483; color: #79DBFF;"},
    // A number field looks like a text box.
    {"QLineEdit, QAbstractSpinBox",
     "border-radius: 12px; padding: 11px 14px 11px 14px; background: #0D1B29; border: 1px solid #22364A;"},
    // Last, so a disabled button (a primary one too) looks disabled whatever its class says.
    {"QPushButton:disabled, QPushButton[class~=\"primary\"]:disabled",
     "background: #122131; color: #5F7A92; border-color: #1D3045;"},
    {"#MainWindow", "background: #080f1a;"},
    {"#Sidebar",
     "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #101f30, stop: 1 #0b1523); border: none; "
     "border-right: 1px solid #1d3045;"},
    {"#SidebarScroll, #SidebarScroll > QWidget > QWidget, #PageScroll, #PageScroll > QWidget > QWidget",
     "background: transparent;"},
    {"QProgressBar#ScanProgress", "background: transparent; border: none;"},
    {"QProgressBar#ScanProgress::chunk", "background: #29abe2;"},
    {"#Footer", "background: #0d1b2a; border: 1px solid #22364a; border-radius: 12px;"},
    {"#UpdateBadge", "background: #19455f; border-radius: 6px;"},
    {"#Card", "background: #101e2e; border: 1px solid #22364a; border-radius: 16px;"},
    {"#EmptyStateTile",
     "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #194461, stop: 1 #13273e); border-radius: 24px;"},
    {"#ManagerAvatar",
     "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #1c3b54, stop: 1 #15283d); border: 1px solid "
     "#2e4c65; border-radius: 12px;"},
    // A pill's text colour is its palette's; its fill is one of these by the "fill" property.
    {"QLabel#Pill", "border-radius: 12px; padding: 5px 10px;"},
}};

// The paddings (horizontal, vertical) and pill fills the window's factories use; any other carries
// a rule of its own.
constexpr std::array<std::pair<int, int>, 3> Paddings{{{12, 9}, {22, 12}, {13, 12}}};
// StyleSheet writes one rule for each fill and SetPillFill checks against the same list, so a fill
// added here is served by the shared sheet without further changes. The case of the digits does
// not matter, as both sides compare what CssColor returns.
constexpr std::array<std::string_view, 4> PillFills{"#192D40", "#15344A", "#3C3024", "#163630"};

// Both the sheet's selector and the button's property take their text from here, for example
// "12x9" for 12 and 9. The two must stay identical, since the selector compares the whole text.
QString PaddingName(int horizontal, int vertical) { return QStringLiteral("%1x%2").arg(horizontal).arg(vertical); }

// An empty text passes, so the caller has to check the length. The cast matters because isxdigit
// is undefined for a negative char, which a non-ASCII byte can be.
bool IsHex(std::string_view text) {
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The length is passed along because a string_view need not end in a null character.
QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::once_flag gMarkOnce;
// Null until the first MarkImage call has finished; read it through that function, which waits for
// the load.
QImage* gMark = nullptr;

const QImage& MarkImage() {
    // QImage, unlike QPixmap, may be made off the UI thread; call_once makes two first marks wait
    // for one read.
    std::call_once(gMarkOnce, [] {
        // Static, so the pointer stays valid after the lambda returns. A file that cannot be read
        // leaves a null image, and call_once does not try again; Mark checks for that.
        static QImage image(QString::fromStdString(VkzBrand::MarkPath().string()));
        gMark = &image;
    });
    return *gMark;
}

} // namespace

std::filesystem::path VkzBrand::IconPath() {
    return Lumapak::Core::Data::AppPaths::BaseDirectory() / "Assets" / "Branding" / "VKZ.UpdateManager.ico";
}

std::filesystem::path VkzBrand::ComboArrowPath() {
    return Lumapak::Core::Data::AppPaths::BaseDirectory() / "Assets" / "Branding" / "combo-arrow.png";
}

std::filesystem::path VkzBrand::MarkPath() {
    return Lumapak::Core::Data::AppPaths::BaseDirectory() / "Assets" / "Branding" / "vkz-update-symbol.png";
}

// Accepts exactly "#RRGGBB" or "#AARRGGBB"; colour names and short forms such as "#FFF" throw
// ArgumentError. The empty check comes first because front() on an empty view is undefined.
// "#203DB9EF" gives alpha 32, red 61, green 185, blue 239.
QColor VkzBrand::Color(std::string_view text) {
    if (text.empty() || text.front() != '#' || (text.size() != 7 && text.size() != 9) || !IsHex(text.substr(1))) {
        throw Lumapak::Core::ArgumentError("Not a colour text: " + std::string(text));
    }
    // QColor reads "#AARRGGBB" with the alpha first, as the colour texts are written.
    return QColor::fromString(ToQString(text));
}

// HexRgb leaves the alpha out and writes lower case: "#29ABE2" becomes "#29abe2", and "#203DB9EF"
// becomes "#3db9ef". A caller that needs the alpha has to take it from Color.
QString VkzBrand::CssColor(std::string_view text) { return Color(text).name(QColor::HexRgb); }

QBrush VkzBrand::Brush(std::string_view text) { return QBrush(Color(text)); }

QBrush VkzBrand::Gradient(std::string_view from, std::string_view to) {
    QLinearGradient gradient(0, 0, 1, 1);
    // Makes 0 to 1 span the painted shape, so the colours run from its top left to its bottom
    // right at any size. Without it the whole gradient would fit into a single unit at the origin
    // and the rest would be plain end colour.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, Color(from));
    gradient.setColorAt(1, Color(to));
    return QBrush(gradient);
}

// Gives a square pixmap even when the picture could not be read: it is then fully transparent, so
// a layout keeps its space. A size of zero or less gives a null pixmap. As it makes a QPixmap, it
// belongs on the UI thread, unlike MarkImage.
QPixmap VkzBrand::Mark(int size) {
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever the picture does not
    // cover the square.
    square.fill(Qt::transparent);
    const QImage& source = MarkImage();
    if (!source.isNull() && size > 0) {
        // Keeps the proportions and centres the result: at size 32, a 200 by 100 picture becomes
        // 32 by 16 and is drawn at x 0, y 8. The painter ends with this block, before the square
        // is converted.
        const QImage scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&square);
        painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    }
    return QPixmap::fromImage(square);
}

std::span<const VkzBrand::Resource> VkzBrand::Resources() { return BrandResources; }

// Compares keys exactly, including case. The returned view points at constant data, so it stays
// valid for the whole run.
std::string_view VkzBrand::ResourceValue(std::string_view key) {
    for (const auto& resource : Resources()) {
        if (resource.Key == key) {
            return resource.Value;
        }
    }
    throw Lumapak::Core::KeyNotFoundError("No brand resource " + std::string(key));
}

std::span<const VkzBrand::StyleRule> VkzBrand::StyleRules() { return Rules; }

// Between rules of equal specificity the later one wins, so the order of the appended pieces is
// part of the result.
QString VkzBrand::StyleSheet() {
    QString sheet;
    for (const auto& rule : Rules) {
        sheet += ToQString(rule.Selector) + " { " + ToQString(rule.Declarations) + " }\n";
    }
    // The pairs hold the horizontal padding first, while a style sheet wants the vertical one
    // first: {22, 12} becomes [pad="22x12"] with padding: 12px 22px.
    for (const auto& [horizontal, vertical] : Paddings) {
        sheet += QStringLiteral("QPushButton[pad=\"%1\"] { padding: %2px %3px; }\n")
                     .arg(PaddingName(horizontal, vertical))
                     .arg(vertical)
                     .arg(horizontal);
    }
    // The selector matches the property as text, so it needs the lower-case form that SetPillFill
    // stores: "#192D40" is written as "#192d40".
    for (const std::string_view fill : PillFills) {
        const QString name = CssColor(fill);
        sheet += "QLabel#Pill[fill=\"" + name + "\"] { background: " + name + "; }\n";
    }
    // The text box's pointer-over and focused backgrounds are theme resources the toolkit's text
    // box reads; a style sheet states them as pseudo-states of the box.
    sheet += "QLineEdit:hover, QAbstractSpinBox:hover { background: " +
             ToQString(ResourceValue("TextControlBackgroundPointerOver")) + "; }\n";
    // Has to follow the hover rule: a focused box under the pointer matches both, and this one
    // should show.
    sheet += "QLineEdit:focus, QAbstractSpinBox:focus { background: " +
             ToQString(ResourceValue("TextControlBackgroundFocused")) + "; }\n";
    // The expander's header and content backgrounds and borders are theme resources as well; the
    // default button grey of its header would stand out of the dark pages.
    const auto resource = [](std::string_view key) { return ToQString(ResourceValue(key)); };
    sheet += "QToolButton#ExpanderHeader { background: " + resource("ExpanderHeaderBackground") +
             "; border: 1px solid " + resource("ExpanderHeaderBorderBrush") +
             "; border-radius: 8px; padding: 10px 12px; color: #EFF7FC; }\n";
    sheet +=
        "QToolButton#ExpanderHeader:hover { background: " + resource("ExpanderHeaderBackgroundPointerOver") + "; }\n";
    // A button being pressed with the mouse is hovered as well, so this rule has to come after the
    // hover rule to be seen.
    sheet +=
        "QToolButton#ExpanderHeader:pressed { background: " + resource("ExpanderHeaderBackgroundPressed") + "; }\n";
    sheet += "QFrame#ExpanderContent { background: " + resource("ExpanderContentBackground") + "; border: 1px solid " +
             resource("ExpanderContentBorderBrush") + "; border-radius: 8px; }\n";
    // Choice boxes are text controls of the theme: its field colours, and a dark list.
    sheet += "QComboBox { background: " + resource("TextControlBackground") +
             "; border: 1px solid #22364A; border-radius: 12px; padding: 8px 14px; color: #EFF7FC; }\n";
    sheet += "QComboBox:hover { background: " + resource("TextControlBackgroundPointerOver") + "; }\n";
    // Placed after hover and before disabled, so focus wins over the pointer and the disabled look
    // wins over both.
    sheet += "QComboBox:focus { background: " + resource("TextControlBackgroundFocused") + "; }\n";
    sheet += "QComboBox:disabled { background: #122131; color: #5F7A92; border-color: #1D3045; }\n";
    // A styled drop-down draws no arrow of its own: the brand's arrow picture stands in for it.
    sheet += "QComboBox::drop-down { border: none; width: 28px; }\n";
    // generic_string gives forward slashes; a backslash inside a quoted style sheet text would be
    // read as an escape. The quotes let the folder contain spaces.
    sheet += "QComboBox::down-arrow { width: 10px; height: 6px; image: url(\"" +
             QString::fromStdString(ComboArrowPath().generic_string()) + "\"); }\n";
    // The drop-down list is a view of its own inside the combo box, so it needs a descendant
    // selector for its colours.
    sheet += "QComboBox QAbstractItemView { background: #101E2E; color: #EFF7FC; border: 1px solid #22364A; "
             "selection-background-color: #1D425C; selection-color: #EFF7FC; }\n";
    return sheet;
}

// Roles not set here keep the value of a default QPalette.
QPalette VkzBrand::DarkPalette() {
    QPalette palette;
    // Active and inactive get the same colour, so the window does not change its look when it
    // loses focus. Text, for example, is "#EFF7FC" in both and "#5E738A" when disabled.
    const auto set = [&palette](QPalette::ColorRole role, std::string_view normal, std::string_view disabled) {
        palette.setColor(QPalette::Active, role, Color(normal));
        palette.setColor(QPalette::Inactive, role, Color(normal));
        palette.setColor(QPalette::Disabled, role, Color(disabled));
    };
    set(QPalette::Window, "#080F1A", "#080F1A");
    set(QPalette::WindowText, "#EFF7FC", "#5E738A");
    set(QPalette::Base, ResourceValue("TextControlBackground"), "#0B1623");
    set(QPalette::AlternateBase, "#101E2E", "#0D1824");
    set(QPalette::Text, "#EFF7FC", "#5E738A");
    set(QPalette::PlaceholderText, ResourceValue("TextControlPlaceholderForeground"), "#4F6578");
    set(QPalette::Button, "#172B40", "#111F2E");
    set(QPalette::ButtonText, "#EFF7FC", "#5E738A");
    set(QPalette::BrightText, "#FFFFFF", "#FFFFFF");
    set(QPalette::Highlight, ResourceValue("SystemAccentColor"), "#1D425C");
    set(QPalette::HighlightedText, "#041521", "#A3B8CB");
    set(QPalette::Link, ResourceValue("SystemAccentColor"), "#1D425C");
    set(QPalette::LinkVisited, "#79DBFF", "#1D425C");
    set(QPalette::ToolTipBase, "#101E2E", "#101E2E");
    set(QPalette::ToolTipText, "#EFF7FC", "#5E738A");
    set(QPalette::Light, "#2A435B", "#1D3045");
    set(QPalette::Midlight, "#22364A", "#1D3045");
    set(QPalette::Mid, "#1D3045", "#16263A");
    set(QPalette::Dark, "#0B1523", "#0B1523");
    set(QPalette::Shadow, "#000000", "#000000");
    return palette;
}

// Fusion draws from the palette on every platform, where a native style may ignore it, and the
// sheet then overrides what its rules name. The application takes ownership of the style object.
void VkzBrand::Apply(QApplication& application) {
    application.setStyle(QStyleFactory::create("Fusion"));
    application.setPalette(DarkPalette());
    application.setStyleSheet(StyleSheet());
}

void VkzBrand::SetStyleClass(QWidget& widget, std::string_view styleClass, bool present) {
    // A widget without the property yields an empty list. Adding "selected" to a button that has
    // "nav" gives both entries, which the rule for a selected navigation button needs.
    QStringList classes = widget.property("class").toStringList();
    const QString name = ToQString(styleClass);
    const bool has = classes.contains(name);
    // Leaves before the polish below, so repeated calls with the same state cost little and never
    // store a class twice.
    if (has == present) {
        return;
    }
    if (present) {
        classes.append(name);
    } else {
        classes.removeAll(name);
    }
    widget.setProperty("class", classes);
    // A style sheet reads properties at polish time only.
    widget.style()->unpolish(&widget);
    // Polishing again makes the sheet match its selectors against the new class list; update then
    // schedules the repaint.
    widget.style()->polish(&widget);
    widget.update();
}

bool VkzBrand::HasStyleClass(const QWidget& widget, std::string_view styleClass) {
    return widget.property("class").toStringList().contains(ToQString(styleClass));
}

// The pair must match exactly: 12 and 9 is listed, 9 and 12 is not. A listed pair sets only the
// property, which takes effect when the button is next polished, so call this before the button is
// first shown.
void VkzBrand::SetButtonPadding(QWidget& button, int horizontal, int vertical) {
    if (std::find(Paddings.begin(), Paddings.end(), std::pair{horizontal, vertical}) != Paddings.end()) {
        button.setProperty("pad", PaddingName(horizontal, vertical));
        return;
    }
    // Replaces any sheet the button already had. For 10 and 6 it reads padding: 6px 10px, vertical
    // first.
    button.setStyleSheet(QStringLiteral("QPushButton { padding: %1px %2px; }").arg(vertical).arg(horizontal));
}

void VkzBrand::SetPillFill(QWidget& pill, std::string_view colour) {
    const QString name = CssColor(colour);
    // Both sides go through CssColor, so "#192d40" finds the entry written "#192D40".
    const bool known = std::any_of(PillFills.begin(), PillFills.end(),
                                   [&name](std::string_view fill) { return CssColor(fill) == name; });
    if (known) {
        pill.setProperty("fill", name);
        return;
    }
    const QColor color = Color(colour);
    // The name has no alpha, so a translucent colour is spelled out by channel: "#4029ABE2"
    // becomes rgba(41, 171, 226, 64).
    const QString fill = color.alpha() == 255 ? name
                                              : QStringLiteral("rgba(%1, %2, %3, %4)")
                                                    .arg(color.red())
                                                    .arg(color.green())
                                                    .arg(color.blue())
                                                    .arg(color.alpha());
    // The selector needs the widget's object name to be Pill, and it keeps the background off
    // child widgets, which would otherwise inherit the widget's sheet.
    pill.setStyleSheet(QStringLiteral("#Pill { background: %1; }").arg(fill));
}

} // namespace VKZ::UpdateManager

#pragma once
// The brand's look: icon and mark files, colour texts turned into brushes, and what Apply puts
// into the application (Fusion in a dark palette, the colour resources, the brand style sheet).
// Desktop code only; everything here runs on the UI thread except Mark's one-time load.

#include <QBrush>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <span>
#include <string_view>

class QApplication;
class QWidget;

namespace VKZ::UpdateManager {

class VkzBrand {
public:
    // One colour resource of the theme that the brand overrides.
    struct Resource {
        std::string_view Key;
        bool IsBrush = true; // false: a colour
        std::string_view Value;
    };
    // One rule of the brand style sheet, in the order the rules are applied (later ones win).
    struct StyleRule {
        std::string_view Selector;
        std::string_view Declarations;
    };

    // The program folder's "Assets/Branding/VKZ.UpdateManager.ico".
    static std::filesystem::path IconPath();
    // The program folder's "Assets/Branding/vkz-update-symbol.png".
    static std::filesystem::path MarkPath();
    // The program folder's "Assets/Branding/combo-arrow.png", the choice boxes' arrow: a picture at
    // twice its drawn size, as the Windows build's toolkit reads no SVG.
    static std::filesystem::path ComboArrowPath();

    // The colour of "#RRGGBB" or "#AARRGGBB" (alpha first). Raises ArgumentError for any other text.
    static QColor Color(std::string_view text);
    // Color(text) as "#rrggbb" for a style sheet (its alpha left out).
    static QString CssColor(std::string_view text);
    // A solid brush of Color(text), fully opaque as a brush (the colour keeps its own alpha).
    static QBrush Brush(std::string_view text);
    // A linear gradient relative to the painted object's bounds: `from` at the top-left corner,
    // `to` at the bottom-right corner.
    static QBrush Gradient(std::string_view from, std::string_view to);
    // The brand mark scaled uniformly into size × size (transparent margins where the file is not
    // square). The file is read once per process, even when two threads ask at the same moment; a
    // missing file gives a transparent image.
    static QPixmap Mark(int size);

    // The theme resources the brand overrides (accent, placeholder, expander and text-box colours).
    static std::span<const Resource> Resources();
    // The resource's value by key; raises KeyNotFoundError for an unknown key.
    static std::string_view ResourceValue(std::string_view key);
    static std::span<const StyleRule> StyleRules();
    // The style sheet of StyleRules (plus the resources that style sheets express), as Apply sets it.
    static QString StyleSheet();
    // The Fusion palette in the brand's dark colours.
    static QPalette DarkPalette();
    // Fusion style, DarkPalette and StyleSheet for the whole application.
    static void Apply(QApplication& application);

    // Style classes ("primary", "nav", "selected") as the style sheet's [class~="..."] selectors
    // read them. A change re-polishes the widget, so its look follows at once.
    static void SetStyleClass(QWidget& widget, std::string_view styleClass, bool present);
    static bool HasStyleClass(const QWidget& widget, std::string_view styleClass);

    // A button's padding in pixels: the style sheet's rule for it where there is one, otherwise a
    // sheet scoped to the button (labels inside it keep no padding of their own). Before the first
    // polish only.
    static void SetButtonPadding(QWidget& button, int horizontal, int vertical);
    // A pill's ("#Pill") fill colour (as Color reads it): the style sheet's rule for it where there is one,
    // otherwise a rule of the pill's own. Before the first polish only.
    static void SetPillFill(QWidget& pill, std::string_view colour);
};

} // namespace VKZ::UpdateManager

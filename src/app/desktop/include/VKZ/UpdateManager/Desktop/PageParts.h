#pragma once
// The widgets every page, card and dialog builds alike, and the texts of a package row they show
// alike (SharedPageParts.cpp). Label texts pass through the translation lookup; glyphs never do.
// UI thread only.

#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "VKZ/UpdateManager/Core/InventoryRow.h"

#include <QMargins>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace Lumapak::PackageEngine::Interfaces {
class IPackageManager;
} // namespace Lumapak::PackageEngine::Interfaces

namespace VKZ::UpdateManager::Core {
struct ManagerState;
} // namespace VKZ::UpdateManager::Core

namespace VKZ::UpdateManager::PageParts {

// The text colour through the widget's palette instead of a style sheet of its own: the brand sheet
// sets no text colour for these widgets, so the palette shows as the sheet would.
void SetTextColour(QWidget& widget, std::string_view colour);
// A wrapping label of the pixel size in the colour ("#EFF7FC" when empty).
QLabel* Label(std::string_view text, int size, std::string_view colour = {});
// A button with the translated text, the padding and the lift, without an action.
QPushButton* PlainButton(std::string_view text, int horizontalPadding, int verticalPadding);
// A button with the translated text, padding 12,9,12,9 and the lift; a click runs `action`.
QPushButton* Button(std::string_view text, std::function<void()> action);
// Button with the style class "primary" and padding 22,12,22,12.
QPushButton* PrimaryButton(std::string_view text, std::function<void()> action);
// A vertical layout of `owner` with the spacing and margins (none unless given).
QVBoxLayout* Stack(QWidget* owner, int spacing, QMargins margins = {});
// A card: background "#101E2E", corner radius 16, border "#22364A", the given padding.
QWidget* Card(QWidget* content, int padding = 20);
// The glyph (its Windows icon font code; IconGlyphs draws it where that font is missing) at the
// pixel size, centred both ways; coloured only when a colour is given.
QLabel* Glyph(char32_t glyph, int size, std::string_view colour = {});
// A card with the glyph in its rounded tile, the title (24) and the text (14, "#A3B8CB"), centred.
QWidget* EmptyState(std::string_view title, std::string_view text, char32_t glyph);
// The text (11) in the colour on a rounded background, as wide as its text.
QLabel* Pill(std::string_view text, std::string_view colour, std::string_view background);
// The manager's 40 x 40 tile with its initials (InitialsOf).
QWidget* ManagerAvatar(std::string_view name);
// The initials a manager's tile shows: a known family's short form (case-insensitive
// containment, first match wins), else the first two characters (all of a shorter name).
std::string InitialsOf(std::string_view name);
// The frame's text card: the title (20) over the text (14, "#B4C2D3"), spacing 10.
QWidget* TextCard(std::string_view title, std::string_view text);

// The row's three lines: id and versions; manager and source; environment and scope.
std::string Describe(const Core::InventoryRow& row);
// The plan's five lines: action and package; target version; manager and source; environment;
// scope and architecture.
std::string DescribePlan(const Core::InventoryRow& row, Lumapak::PackageEngine::Enums::OperationType action,
                         const Lumapak::PackageEngine::Packages::InstallOptions& options);
// The source URL as the window shows it: reduced to scheme, host, port and path, so a feed's
// credentials or token never appear; a text that is no URL stays as it is, a URL that does not
// reduce shows nothing.
std::string ShownSourceUrl(std::string_view url);
// The row's package source shown so; nothing when the package has no source.
std::string ShownSourceUrl(const Core::InventoryRow& row);
// Whether an install through the manager may choose its scope (a .NET tool's scope is its
// environment, never a choice).
bool ChoosesScope(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager);
// The most row cards a package page builds; its count pill still counts every filtered row.
constexpr std::size_t MaxRowCards = 500;
// Whether the row passes the package lists' filter text as typed: blank passes everything, else it
// must occur, ignoring case under the current culture, in the row's name, id, manager, shown source
// URL, environment and scope (the shown URL, so a feed's credentials cannot be found by typing them).
bool MatchesPackageFilter(const Core::InventoryRow& row, std::string_view filter);
// How many of the managers carry the error of a failure (the status line and the overview count them).
std::ptrdiff_t FailedManagerCount(const std::vector<Core::ManagerState>& managers);

} // namespace VKZ::UpdateManager::PageParts

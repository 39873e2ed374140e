// What several pages, cards and the plan dialogs build alike: the widget factories, the text card and
// the texts of a package row (its shown source, its description, a plan's description), and whether a
// manager chooses a scope.

#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "UiText.h"
#include "VKZ/UpdateManager/Desktop/IconGlyphs.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/CultureCompare.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/ManagerState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace VKZ::UpdateManager::PageParts {

using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Packages::InstallOptions;
using TextKey = InstallOptions::Text;
using Ui::Text;

// The text colour through the widget's palette instead of a style sheet of its own: the brand sheet
// sets no text colour for these widgets, so the palette shows as the sheet would.
void SetTextColour(QWidget& widget, std::string_view colour) {
    const QColor color = VkzBrand::Color(colour);
    QPalette palette = widget.palette();
    // Labels and buttons read their text colour from different roles, so all three are set and one
    // function serves both. Without a colour group, setColor covers the disabled state too, so a
    // disabled widget keeps this colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, color);
    }
    widget.setPalette(palette);
}

// The label has no parent yet and belongs to the caller until a layout takes it. An empty colour
// means the light default text colour.
QLabel* Label(std::string_view text, int size, std::string_view colour) {
    auto* label = new QLabel(text.empty() ? QString() : Text(text));
    // Labels show package names, logs and messages from outside: never as markup.
    label->setTextFormat(Qt::PlainText);
    // Wrapping lets long texts grow in height instead of widening the page; Pill switches it off
    // again.
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(size);
    label->setFont(font);
    SetTextColour(*label, colour.empty() ? "#EFF7FC" : colour);
    return label;
}

// The shared base of Button and PrimaryButton, without a click action. It stretches to the width
// on offer, so a caller that wants it at its natural width adds it with an alignment, as the
// self-update card does with Qt::AlignLeft.
QPushButton* PlainButton(std::string_view text, int horizontalPadding, int verticalPadding) {
    auto* button = new QPushButton(Text(text));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    VkzBrand::SetButtonPadding(*button, horizontalPadding, verticalPadding);
    VkzMotion::Wire(*button);
    return button;
}

QPushButton* Button(std::string_view text, std::function<void()> action) {
    auto* button = PlainButton(text, 12, 9);
    // With the button as context, the connection and the stored action go when the button does.
    // Whatever the action captures by pointer must live at least as long as the button. The lambda
    // drops the checked flag that clicked sends.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton* PrimaryButton(std::string_view text, std::function<void()> action) {
    auto* button = PlainButton(text, 22, 12);
    VkzBrand::SetStyleClass(*button, "primary", true);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// The layout is installed on owner right away, so owner must not have one yet. Margins run left,
// top, right, bottom.
QVBoxLayout* Stack(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// Takes over content: adding it to the layout makes it a child of the card.
QWidget* Card(QWidget* content, int padding) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("Card"));
    // Lets a bare QWidget draw the background the style sheet gives it; the object name is what a
    // sheet rule can select it by.
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = Stack(card, 0, {padding, padding, padding, padding});
    layout->addWidget(content);
    return card;
}

// An empty colour keeps the glyph label's own colour, unlike Label, which falls back to a fixed
// one.
QLabel* Glyph(char32_t glyph, int size, std::string_view colour) {
    auto* label = new GlyphLabel(glyph, size);
    if (!colour.empty()) {
        SetTextColour(*label, colour);
    }
    return label;
}

// Stacks tile, heading and text in a column at most 500 pixels wide. The equal stretches on both
// sides keep that column in the middle while the card fills the full width.
QWidget* EmptyState(std::string_view title, std::string_view text, char32_t glyph) {
    auto* content = new QWidget;
    content->setMaximumWidth(500);
    auto* stack = Stack(content, 15, {12, 28, 12, 28});
    auto* tile = new QWidget;
    tile->setObjectName(QStringLiteral("EmptyStateTile"));
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setFixedSize(70, 70);
    Stack(tile, 0)->addWidget(Glyph(glyph, 30, "#79DBFF"));
    stack->addWidget(tile, 0, Qt::AlignHCenter);
    auto* heading = Label(title, 24);
    heading->setAlignment(Qt::AlignCenter);
    stack->addWidget(heading);
    auto* body = Label(text, 14, "#A3B8CB");
    body->setAlignment(Qt::AlignCenter);
    stack->addWidget(body);
    auto* centre = new QWidget;
    auto* row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(content);
    row->addStretch(1);
    return Card(centre);
}

QLabel* Pill(std::string_view text, std::string_view colour, std::string_view background) {
    auto* pill = Label(text, 11, colour);
    pill->setWordWrap(false);
    pill->setObjectName(QStringLiteral("Pill"));
    // The brand's pill rule draws a 12 px radius.
    constexpr int radius = 12;
    VkzBrand::SetPillFill(*pill, background);
    // Maximum keeps the pill from growing wider than its text needs.
    pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The style draws square corners where two radii do not fit the side; small text must not do that.
    pill->setMinimumSize(2 * radius, 2 * radius);
    pill->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return pill;
}

// Known families get fixed initials, matched anywhere in the name and in any case: "winget" gives
// "W", and "pnpm" gives "n" because it contains "npm". The first match in the table wins, so a
// name with both "PowerShell" and ".NET" gets ">_". Other names are cut to two characters: "pip"
// gives "pi".
std::string InitialsOf(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> Families = {{
        {"PowerShell", ">_"},
        {"WinGet", "W"},
        {"Chocolatey", "C"},
        {"Scoop", "S"},
        {"npm", "n"},
        {".NET", ".n"},
    }};
    const QString shown = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const auto& [family, initials] : Families) {
        if (shown.contains(QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())),
                           Qt::CaseInsensitive)) {
            return std::string(initials);
        }
    }
    // By characters, not bytes, so a name starting with an umlaut keeps it whole.
    const auto characters = shown.toUcs4();
    // Names of up to two characters, the empty one included, are returned whole, so the cut below
    // has two characters to take.
    if (characters.size() < 3) {
        return std::string(name);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), 2).toStdString();
}

// InitialsOf gives at most two characters, which is what the fixed 40 pixel square is sized for.
QWidget* ManagerAvatar(std::string_view name) {
    auto* avatar = new QWidget;
    avatar->setObjectName(QStringLiteral("ManagerAvatar"));
    avatar->setAttribute(Qt::WA_StyledBackground);
    avatar->setFixedSize(40, 40);
    auto* initials = new QLabel(QString::fromStdString(InitialsOf(name)));
    initials->setAlignment(Qt::AlignCenter);
    QFont font = initials->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    initials->setFont(font);
    // No rule of the sheet draws a plain label's background or border.
    SetTextColour(*initials, "#7FD8FF");
    Stack(avatar, 0)->addWidget(initials);
    return avatar;
}

QWidget* TextCard(std::string_view title, std::string_view text) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(Label(title, 20));
    stack->addWidget(Label(text, 14, "#B4C2D3"));
    return Card(content);
}

// Shows the reduced location where the text can be reduced. Otherwise a plain name such as
// "winget" is returned unchanged, while a text containing "://" gives an empty string, so callers
// must expect an empty source.
std::string ShownSourceUrl(std::string_view url) {
    if (auto reduced = Lumapak::Core::Net::Uri::TryReduceToLocation(url)) {
        return *std::move(reduced);
    }
    // A source named by a plain name or path holds no credentials; a URL that cannot be reduced may.
    return url.find("://") == std::string_view::npos ? std::string(url) : std::string();
}

std::string ShownSourceUrl(const Core::InventoryRow& row) {
    const auto& source = row.Package()->Source();
    // A package without a source counts as an empty URL. The temporary string lives until the call
    // returns, and the result is a string of its own.
    return ShownSourceUrl(source ? source->Url() : std::string());
}

// "dotnet-tool" is left out by its id, even if its capabilities report custom scopes.
bool ChoosesScope(const Lumapak::PackageEngine::Interfaces::IPackageManager& manager) {
    return manager.Capabilities().SupportsCustomScopes && manager.Id() != "dotnet-tool";
}

bool MatchesPackageFilter(const Core::InventoryRow& row, std::string_view filter) {
    // A filter of nothing but spaces matches each row. The trimming serves this test alone: below,
    // the filter is used as typed, so " git" needs a space before the word.
    if (QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).trimmed().isEmpty()) {
        return true;
    }
    const auto& package = *row.Package();
    // The fields are joined with spaces, so a filter can span two neighbours: name "Git" and id
    // "Git.Git" match "Git Git". The source goes in as it is shown, so a part of the URL hidden
    // from the user cannot produce a match.
    const std::string text = package.Name() + " " + package.Id() + " " + package.Manager()->DisplayName() + " " +
                             ShownSourceUrl(row) + " " + row.Environment() + " " +
                             package.Scope().value_or(std::string());
    return Lumapak::Core::Text::ContainsCurrentCultureIgnoreCase(text, filter);
}

// Counts the managers whose state carries an error, whatever its text.
std::ptrdiff_t FailedManagerCount(const std::vector<Core::ManagerState>& managers) {
    return std::count_if(managers.begin(), managers.end(),
                         [](const Core::ManagerState& manager) { return manager.Error.has_value(); });
}

// Gives three lines: id with the version change, such as "Git.Git   2.1 → 2.2", then manager and
// source, then environment and scope. A package without a scope shows "Managerstandard".
std::string Describe(const Core::InventoryRow& row) {
    const auto& package = *row.Package();
    const auto& scope = package.Scope();
    return package.Id() + "   " + package.Version() + " → " + package.NewVersion() + "\n" +
           package.Manager()->DisplayName() + " · " + ShownSourceUrl(row) + "\n" + row.Environment() + " · " +
           (scope ? *scope : std::string("Managerstandard"));
}

std::string DescribePlan(const Core::InventoryRow& row, OperationType action, const InstallOptions& options) {
    const auto& package = *row.Package();
    // A version set in the options wins over the defaults. Without one, a package going from 1.0
    // to 1.2 shows "1.2" for an update and "1.0" for an uninstall; other actions name no number,
    // as the manager picks its current version.
    std::string target = options.Get(TextKey::Version);
    if (target.empty()) {
        target = action == OperationType::Update      ? package.NewVersion()
                 : action == OperationType::Uninstall ? package.Version()
                                                      : std::string("aktueller Managerstandard");
    }
    // An empty architecture leaves the choice to the manager and is shown as "Managerstandard".
    const auto& architecture = options.Get(TextKey::Architecture);
    return Lumapak::PackageEngine::Enums::ToString(action) + ": " + package.Name() + " (" + package.Id() + ")\n" +
           "Zielversion: " + target + "\n" + package.Manager()->DisplayName() + " · " + ShownSourceUrl(row) + "\n" +
           row.Environment() + "\n" + "Bereich: " + options.Get(TextKey::InstallationScope) +
           " · Architektur: " + (architecture.empty() ? std::string("Managerstandard") : architecture);
}

} // namespace VKZ::UpdateManager::PageParts

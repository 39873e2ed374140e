/*
 * Renders the overview from the workspace's current state. Build reads the lists, counts and
 * manager states first and then adds its widgets to the host from top to bottom, so the headline,
 * the ring and the tiles of one render show the same numbers. The helpers before it turn one
 * counter or one manager state into a finished card, which the layouts then take over. The numbers
 * are not refreshed in place; a change shows once Build runs again. Between builds the page keeps
 * just the render count of its last build, which decides whether the orbit is revealed.
 */
#include "OverviewPage.h"

#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace {

// Returns the label it was given, so a call can wrap Label inside addWidget. QLabel::font() gives
// a constant font, so the weight is changed on a copy and set back. The cast is needed because
// setWeight takes the enum; its scale runs from 1 to 1000, with 600 as demi-bold and 700 as bold.
QLabel* Weighted(QLabel* label, int weight) {
    QFont font = label->font();
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    return label;
}

// A panel with a rounded border and a top-left to bottom-right gradient.
QWidget* Panel(const char* name, int radius, std::string_view from, std::string_view to, std::string_view border) {
    // The object name ties the style sheet to this one widget: the rule starts with #Hero or
    // #OrbitBadge, so children inside the panel do not inherit its gradient and border.
    auto* panel = new QWidget;
    panel->setObjectName(QString::fromLatin1(name));
    // Has the style sheet's background painted on a plain QWidget, gradient and rounded border
    // included.
    panel->setAttribute(Qt::WA_StyledBackground);
    // The first arg call fills %1 to %4 in one pass and leaves %5 as the lowest marker, so the
    // second call puts the radius there: 24 gives "border-radius: 24px". The name and the colours
    // must therefore carry no % marker of their own.
    panel->setStyleSheet(QStringLiteral("#%1 { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 %2, "
                                        "stop: 1 %3); border: 1px solid %4; border-radius: %5px; }")
                             .arg(QString::fromLatin1(name), VkzBrand::CssColor(from), VkzBrand::CssColor(to),
                                  VkzBrand::CssColor(border))
                             .arg(radius));
    return panel;
}

// Holds views, not copies, of its texts, so they must outlive the tile; Build passes string
// literals.
struct Tile {
    std::string_view title;
    long long value;
    std::string_view caption;
    char32_t glyph;
    std::string_view colour;
};

QWidget* CounterTile(const Tile& tile) {
    auto* content = new QWidget;
    auto* stack = PageParts::Stack(content, 7);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the title all the spare width and pushes the glyph to the right edge.
    top->addWidget(PageParts::Label(tile.title, 12, "#A3B8CB"), 1);
    top->addWidget(PageParts::Glyph(tile.glyph, 17, tile.colour));
    stack->addLayout(top);
    // Numbers are written in decimal without grouping.
    stack->addWidget(Weighted(PageParts::Label(std::to_string(tile.value), 32, tile.colour), 600));
    stack->addWidget(PageParts::Label(tile.caption, 11, "#8BA5BD"));
    QWidget* card = PageParts::Card(content);
    // Overrides the margins Card has set, and so needs a card that comes with a layout.
    card->layout()->setContentsMargins(17, 14, 17, 14);
    return card;
}

struct Badge {
    std::string_view text;
    std::string_view colour;
    std::string_view background;
};

// The order of the tests decides the badge: an error wins even when the manager is ready, and an
// entry without a manager object falls through to "Nicht bereit".
Badge BadgeOf(const Core::ManagerState& manager) {
    if (manager.Error) {
        return {"Prüffehler", "#F7BA77", "#3C3024"};
    }
    if (manager.Manager && manager.Manager->IsReady()) {
        return {"Bereit", "#7FE3C0", "#163630"};
    }
    return {"Nicht bereit", "#F7BA77", "#3C3024"};
}

// An entry may lack its manager object; the name is then empty, and the avatar and the label are
// made from the empty text.
QWidget* ManagerEntry(const Core::ManagerState& manager) {
    const std::string name = manager.Manager ? manager.Manager->DisplayName() : std::string();
    auto* content = new QWidget;
    auto* grid = new QHBoxLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    grid->addWidget(PageParts::ManagerAvatar(name), 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* stack = PageParts::Stack(texts, 4);
    stack->addWidget(PageParts::Label(name, 14, "#EFF7FC"));
    stack->addWidget(PageParts::Label(manager.Environment, 11, "#A3B8CB"));
    // An error is written out in the card. Without one, the status is only a tool tip on the
    // texts, which keeps the card at two lines.
    if (manager.Error) {
        stack->addWidget(PageParts::Label(*manager.Error, 11, "#F7BA77"));
    } else {
        texts->setToolTip(QString::fromStdString(manager.Status));
    }
    grid->addWidget(texts, 1);
    const Badge badge = BadgeOf(manager);
    grid->addWidget(PageParts::Pill(badge.text, badge.colour, badge.background), 0, Qt::AlignVCenter);
    QWidget* card = PageParts::Card(content);
    card->layout()->setContentsMargins(16, 16, 16, 16);
    return card;
}

} // namespace

// The order of the addWidget calls on the host is the order on the page. Button handlers capture
// this page, so it has to outlive the widgets it builds.
void OverviewPage::Build(QVBoxLayout& host) {
    // The previous render was this page's own unless the page was just entered.
    const bool entered = renderedAt_ != window_.RenderCount() - 1;
    // Stored after the comparison, which needs the old value. Built at count 7, a render at 8
    // finds 7 == 8 - 1 and is a refresh; if another page took 8, this one finds 7 != 8 at 9 and
    // counts as entered. The initial -2 makes the first build an entry for any count from 0 up.
    renderedAt_ = window_.RenderCount();

    auto& workspace = window_.Workspace();
    // One local holds the list, so begin and end below belong to the same one.
    const auto updates = workspace.Updates();
    // Counts what the rules let through, not the whole list: with 10 updates of which 3 are not
    // allowed, the ring, the tile and the text say 7.
    const auto allowed = std::count_if(updates->begin(), updates->end(), [&workspace](const Core::InventoryRow& row) {
        return workspace.IsAllowed(row);
    });
    const auto managers = workspace.Managers();
    const auto failed = FailedManagerCount(managers);
    // The error is not looked at here, so a ready manager whose badge reads "Prüffehler" still
    // adds to this number.
    const auto ready = std::count_if(managers.begin(), managers.end(), [](const Core::ManagerState& manager) {
        return manager.Manager && manager.Manager->IsReady();
    });
    // The cast is required: the braces that fill a Tile reject the narrowing from size_t to long
    // long.
    const auto installed = static_cast<long long>(workspace.Installed()->size());
    const bool checked = workspace.State()->Snapshot().LastCheck.has_value();

    // The first match wins. A scan hides everything else, and allowed updates come before
    // failures: 3 allowed with 2 failed gives "Neue Versionen.", 0 allowed with 2 failed gives
    // "Deine Software."
    const char* headline = workspace.IsScanning() ? "Wir schauen für dich nach."
                           : !checked             ? "Alles im Blick.\nBereit für deinen Check."
                           : allowed > 0          ? "Neue Versionen.\nEin guter Moment."
                           : failed == 0          ? "Guter Stand.\nGutes Gefühl."
                                                  : "Deine Software.\nDein Überblick.";
    // Follows the same order without the scanning case, so during the very first scan the text
    // still invites to a check.
    const std::string subText =
        !checked      ? "Finde heraus, welche Updates für deinen Arbeitsplatz bereitstehen."
        : allowed > 0 ? std::to_string(allowed) +
                            " freigegebene Updates warten auf dich.\nDu siehst den Plan, bevor sich etwas ändert."
        : failed == 0
            ? "Aktuell keine freigegebenen Updates gefunden.\nDeine nächste Prüfung ist nur einen Klick entfernt."
            : "Einige Prüfungen brauchen deine Aufmerksamkeit. Die Details findest du unten.";

    // Read once for both places of the elevation card: at the top while an offer is pending,
    // otherwise near the end. One value for both tests keeps it to exactly one card per render.
    const bool offerPending = window_.HasGsudoOffer();
    if (offerPending) {
        host.addWidget(window_.ElevationCard());
    }

    // The hero panel: the cockpit on the left, the orbit with the number on the right.
    QWidget* hero = Panel("Hero", 24, "#143D57", "#101D32", "#2A5E79");
    auto* heroGrid = new QGridLayout(hero);
    heroGrid->setContentsMargins(28, 24, 28, 24);
    heroGrid->setHorizontalSpacing(12);
    heroGrid->setColumnStretch(0, 1);
    // Leaves room for the ring, which is fixed at 232; column 0 takes the remaining width.
    heroGrid->setColumnMinimumWidth(1, 236);
    auto* cockpit = new QWidget;
    auto* cockpitStack = PageParts::Stack(cockpit, 14);
    cockpitStack->addWidget(Pill("DEIN UPDATE-COCKPIT", "#79DBFF", "#15344A"));
    cockpitStack->addWidget(Weighted(Label(headline, 34), 700));
    cockpitStack->addWidget(Label(subText, 14, "#B6D0E2"));
    auto* actions = new QWidget;
    auto* actionRow = new FlowLayout(actions, 10, 8);
    actionRow->setContentsMargins(0, 4, 0, 0);
    // The wording depends on the count, but the button leads to the update page either way.
    QPushButton* primary = PrimaryButton(allowed > 0 ? "Updates entdecken  →" : "Zum Updatebereich  →",
                                         [this] { window_.Navigate("Updates"); });
    QPushButton* software = Button("Software ansehen", [this] { window_.Navigate("Installiert"); });
    for (QPushButton* button : {primary, software}) {
        // The fixed vertical policy keeps the buttons at their natural height.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        actionRow->addWidget(button);
    }
    cockpitStack->addWidget(actions);
    heroGrid->addWidget(cockpit, 0, 0, Qt::AlignVCenter);

    auto* ring = new QWidget;
    ring->setFixedSize(232, 232);
    // The orbit, the number and the badge holder share cell (0, 0) and overlap. The order of
    // adding is the stacking order, so the orbit has to come first.
    auto* ringGrid = new QGridLayout(ring);
    ringGrid->setContentsMargins(0, 0, 0, 0);
    auto* orbit = new UpdateOrbit;
    ringGrid->addWidget(orbit, 0, 0);
    auto* number = new QWidget;
    auto* numberStack = PageParts::Stack(number, 2);
    for (QLabel* label : {Weighted(Label(std::to_string(allowed), 66, "#F0FAFF"), 700), Label("UPDATES", 11, "#7FCFF1"),
                          Label("freigegeben", 11, "#A3B8CB")}) {
        label->setAlignment(Qt::AlignHCenter);
        numberStack->addWidget(label);
    }
    ringGrid->addWidget(number, 0, 0, Qt::AlignCenter);
    QWidget* corner = Panel("OrbitBadge", 15, "#1C5574", "#11334F", "#39718C");
    corner->setFixedSize(46, 46);
    PageParts::Stack(corner, 0)->addWidget(Glyph(0xE895, 21, "#8FE1FF"));
    auto* cornerHolder = new QWidget;
    auto* cornerLayout = new QVBoxLayout(cornerHolder);
    // The holder fills the ring, so these margins place the badge: its right edge is at 232 - 6 =
    // 226, its left at 226 - 46 = 180, and it reaches from 24 to 70 in height.
    cornerLayout->setContentsMargins(0, 24, 6, 0);
    cornerLayout->addWidget(corner, 0, Qt::AlignRight | Qt::AlignTop);
    cornerLayout->addStretch(1);
    // The holder covers the whole ring; without this it would take the mouse events meant for the
    // layers below.
    cornerHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    ringGrid->addWidget(cornerHolder, 0, 0);
    heroGrid->addWidget(ring, 0, 1, Qt::AlignVCenter | Qt::AlignHCenter);
    host.addWidget(hero);

    // The reveal is set to 0 before the transition starts, so there is no paint of the orbit as
    // constructed in between. On a refresh, or without motion, it stays as constructed.
    if (entered && VkzMotion::IsAllowed()) {
        orbit->SetReveal(0);
        window_.TrackMotion(orbit->RevealAsync(window_.RenderToken()));
    }

    // The four counters.
    auto* tiles = new QWidget;
    auto* tileGrid = new QGridLayout(tiles);
    tileGrid->setContentsMargins(0, 0, 0, 0);
    tileGrid->setHorizontalSpacing(12);
    // Listed from left to right. The last tile changes caption and colour together on the same
    // test, so a count of 0 never appears in the warning colour.
    const std::array<Tile, 4> counters = {{
        {"Installationen", installed, "in deinem Bestand", 0xE8B7, "#B5CBE0"},
        {"Updates", allowed, "zur Auswahl bereit", 0xE895, "#62D0FF"},
        {"Paketmanager", ready, "erkannt und bereit", 0xE968, "#91B9F8"},
        {"Prüffehler", failed, failed == 0 ? "keine gemeldet" : "Details weiter unten", 0xE73E,
         failed == 0 ? "#6FE1BC" : "#F7BA77"},
    }};
    // The index is an int for the grid and is cast for the array. Equal stretches share the width
    // evenly.
    for (int i = 0; i < static_cast<int>(counters.size()); ++i) {
        tileGrid->addWidget(CounterTile(counters[static_cast<std::size_t>(i)]), 0, i);
        tileGrid->setColumnStretch(i, 1);
    }
    host.addWidget(tiles);

    // The section header with the way to the environments.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 7, 0, 0);
    auto* headings = new QWidget;
    auto* headingStack = PageParts::Stack(headings, 0);
    headingStack->addWidget(Label("Deine Verbindungen.", 21));
    headingStack->addWidget(Label("Deine Paketmanager und ausgewählten Umgebungen", 12, "#A3B8CB"));
    headerRow->addWidget(headings, 1);
    QPushButton* environments = Button("Umgebungen verwalten  ↗", [this] { window_.Navigate("Umgebungen"); });
    environments->setObjectName(QStringLiteral("EnvironmentsLink"));
    environments->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont linkFont = environments->font();
    linkFont.setPixelSize(12);
    environments->setFont(linkFont);
    // Appends, because setStyleSheet replaces the whole sheet and the button's other rules would
    // be lost. The later rule wins over an equally specific one; a more specific one, such as a
    // hover rule, would still apply.
    environments->setStyleSheet(environments->styleSheet() +
                                QStringLiteral(" QPushButton { background: transparent; }"));
    headerRow->addWidget(environments, 0, Qt::AlignVCenter);
    host.addWidget(header);

    // Two columns; every even entry opens a new row.
    auto* grid = new QWidget;
    auto* managerGrid = new QGridLayout(grid);
    managerGrid->setContentsMargins(0, 0, 0, 0);
    managerGrid->setHorizontalSpacing(12);
    managerGrid->setVerticalSpacing(10);
    managerGrid->setColumnStretch(0, 1);
    managerGrid->setColumnStretch(1, 1);
    for (std::size_t i = 0; i < managers.size(); ++i) {
        // Entry 5 lands in row 5 / 2 = 2, column 5 % 2 = 1. An odd number of managers leaves the
        // last right-hand cell empty.
        managerGrid->addWidget(ManagerEntry(managers[i]), static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    host.addWidget(grid);

    host.addWidget(TextCard("Dein Werkzeugkasten wächst mit.",
                            "Python und virtuelle Umgebungen einzeln hinzufügen oder lokale .NET-Tools an dein "
                            "Projekt binden. Du wählst, was VKZ verwaltet."));
    if (!offerPending) {
        host.addWidget(window_.ElevationCard());
    }
    host.addWidget(TextCard("Eigenupdates", "VKZ Services liefert signierte Updateinformationen. Status und manuelle "
                                            "Prüfung findest du in den Einstellungen."));
    QPushButton* diagnostics = Button("Diagnoseexport mit Vorschau",
                                      [this] { window_.RunUiTask([this] { return window_.DiagnosticsAsync(); }); });
    diagnostics->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The alignment keeps the button at its own width; the Preferred policy alone would let it
    // stretch across the page.
    host.addWidget(diagnostics, 0, Qt::AlignLeft);
}

} // namespace VKZ::UpdateManager

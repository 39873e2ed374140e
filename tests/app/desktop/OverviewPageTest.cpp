// The overview page over the test workspace: its texts in order, the headline and sub-text by the
// last check, the counters and their colours, the managers' badges and grid, where the elevation
// card stands, where the buttons lead and when the orbit is revealed.

#include "CardWindowSupport.h"
#include "ManagerSetSupport.h"

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Trust = VKZ::UpdateManager::Trust;
using ModelTest::FakeManager;
using VKZ::UpdateManager::MainWindow;
using VKZ::UpdateManager::UpdateOrbit;
using VKZ::UpdateManager::VkzMotion;

std::string G(char32_t glyph) { return QString::fromUcs4(&glyph, 1).toStdString(); }

// The colour a label draws its text in, once the style has had its say.
std::string ShownTextColour(QLabel& label) {
    label.ensurePolished();
    return label.palette().color(label.foregroundRole()).name().toStdString();
}

class OverviewPage : public VkzDesktopTest::CardWindowFixture {
protected:
    void SetUp() override {
        OpenCardWindow();
        window_->RegisterPages();
    }

    std::shared_ptr<FakeManager> Manager(const std::string& name, bool ready = true) {
        auto manager = std::make_shared<FakeManager>(name, name);
        manager->SetReady(ready);
        return manager;
    }
    static Core::ManagerState State(std::shared_ptr<FakeManager> manager, std::optional<std::string> error = {}) {
        return {manager, "Windows", error ? "Prüfung fehlgeschlagen" : "Prüfung erfolgreich", error};
    }
    // The workspace after a check (or none) with these counts of rows.
    void Fill(int installed, int updates, std::vector<Core::ManagerState> managers, bool checked = true) {
        Core::InventoryRows installedRows, updateRows;
        for (int i = 0; i < installed; ++i) {
            installedRows.push_back(packages_.Row("Installed." + std::to_string(i), "1.0", ""));
        }
        for (int i = 0; i < updates; ++i) {
            updateRows.push_back(packages_.Row("Update." + std::to_string(i), "1.0", "2.0"));
        }
        workspace_->ReplaceInventory(std::move(installedRows), std::move(updateRows));
        workspace_->SetManagers(std::move(managers));
        workspace_->State()->Lock()->LastCheck = checked ? std::optional(Core::VkzWorkspace::LocalNow()) : std::nullopt;
        window_->Render();
    }
    std::vector<std::string> Shown() const { return Texts(Page()); }
    // The host's widget at that place.
    QWidget* Item(int index) const { return window_->PageHost().itemAt(index)->widget(); }
    QLabel* LabelOf(const std::string& text) const {
        for (QLabel* label : Page().findChildren<QLabel*>()) {
            if (!Hidden(label, Page()) && label->text().toStdString() == text) {
                return label;
            }
        }
        return nullptr;
    }
    UpdateOrbit* Orbit() const {
        for (UpdateOrbit* orbit : Page().findChildren<UpdateOrbit*>()) {
            if (!Hidden(orbit, Page())) {
                return orbit;
            }
        }
        return nullptr;
    }
};

TEST_F(OverviewPage, ShowsItsTextsInOrder) {
    auto winget = Manager("WinGet");
    winget->MutableProperties().DisplayName = "WinGet";
    auto npm = Manager("npm", false);
    Fill(3, 2, {State(winget), State(npm, std::string("npm fehlt"))});
    const std::vector<std::string> expected = {
        "DEIN UPDATE-COCKPIT",
        "Neue Versionen.\nEin guter Moment.",
        "2 freigegebene Updates warten auf dich.\nDu siehst den Plan, bevor sich etwas ändert.",
        "Updates entdecken  →",
        "Software ansehen",
        "2",
        "UPDATES",
        "freigegeben",
        G(0xE895),
        "Installationen",
        G(0xE8B7),
        "3",
        "in deinem Bestand",
        "Updates",
        G(0xE895),
        "2",
        "zur Auswahl bereit",
        "Paketmanager",
        G(0xE968),
        "1",
        "erkannt und bereit",
        "Prüffehler",
        G(0xE73E),
        "1",
        "Details weiter unten",
        "Deine Verbindungen.",
        "Deine Paketmanager und ausgewählten Umgebungen",
        "Umgebungen verwalten  ↗",
        "W",
        "WinGet",
        "Windows",
        "Bereit",
        "n",
        "npm",
        "Windows",
        "npm fehlt",
        "Prüffehler",
        "Dein Werkzeugkasten wächst mit.",
        "Python und virtuelle Umgebungen einzeln hinzufügen oder lokale .NET-Tools an dein Projekt binden. Du "
        "wählst, was VKZ verwaltet.",
        "Administratoraktionen · gsudo",
        elevation_->status,
        "gsudo wird beim Programmstart auf neue stabile Versionen geprüft.",
        "gsudo erneut prüfen",
        "Eigenupdates",
        "VKZ Services liefert signierte Updateinformationen. Status und manuelle Prüfung findest du in den "
        "Einstellungen.",
        "Diagnoseexport mit Vorschau",
    };
    EXPECT_EQ(Shown(), expected);
}

TEST_F(OverviewPage, HeadlineAndSubTextFollowTheLastCheck) {
    struct Case {
        const char* name;
        bool checked;
        int updates;
        bool failing;
        std::string headline, subText, primary;
    };
    const std::string four = "4 freigegebene Updates warten auf dich.\nDu siehst den Plan, bevor sich etwas ändert.";
    for (const Case& c : std::vector<Case>{
             {"before the first check", false, 4, true, "Alles im Blick.\nBereit für deinen Check.",
              "Finde heraus, welche Updates für deinen Arbeitsplatz bereitstehen.", "Updates entdecken  →"},
             {"allowed updates", true, 4, true, "Neue Versionen.\nEin guter Moment.", four, "Updates entdecken  →"},
             {"nothing to do", true, 0, false, "Guter Stand.\nGutes Gefühl.",
              "Aktuell keine freigegebenen Updates gefunden.\nDeine nächste Prüfung ist nur einen Klick entfernt.",
              "Zum Updatebereich  →"},
             {"a failed check", true, 0, true, "Deine Software.\nDein Überblick.",
              "Einige Prüfungen brauchen deine Aufmerksamkeit. Die Details findest du unten.", "Zum Updatebereich  →"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<Core::ManagerState> managers{State(Manager("Scoop"))};
        if (c.failing) {
            managers.push_back(State(Manager("Chocolatey"), std::string("Zeitüberschreitung")));
        }
        Fill(1, c.updates, managers, c.checked);
        const auto texts = Shown();
        ASSERT_GE(texts.size(), 6U);
        EXPECT_EQ(texts[1], c.headline);
        EXPECT_EQ(texts[2], c.subText);
        EXPECT_EQ(texts[3], c.primary);
        EXPECT_EQ(texts[5], std::to_string(c.updates)) << "the number inside the orbit";
    }
}

TEST_F(OverviewPage, DuringAScanTheHeadlineWaitsWhileTheSubTextDescribesTheLastCheck) {
    auto manager = std::make_shared<WorkspaceTest::ScriptedManager>("Scoop", "scoop");
    std::promise<void> release;
    auto released = release.get_future().share();
    manager->OnInstalled = [released] { released.wait(); };
    Fill(0, 4, {State(manager)});
    workspace_->SetManagers({{manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
    const auto scan = workspace_->ScanAsync({}, false);
    ASSERT_TRUE(PumpUntil([&] { return workspace_->IsScanning(); }));
    window_->Render();
    const auto texts = Shown();
    release.set_value();
    ASSERT_TRUE(PumpUntil([&] { return scan.IsCompleted(); }));
    EXPECT_EQ(texts[1], "Wir schauen für dich nach.");
    EXPECT_EQ(texts[2], "4 freigegebene Updates warten auf dich.\nDu siehst den Plan, bevor sich etwas ändert.");
}

TEST_F(OverviewPage, TheFailureTileTurnsOrangeAndTheBadgesTellTheManagersState) {
    struct Case {
        std::optional<std::string> error;
        bool ready;
        std::string badge, colour, background;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, true, "Bereit", "#7fe3c0", "#163630"},
             {std::nullopt, false, "Nicht bereit", "#f7ba77", "#3c3024"},
             {std::string("Zugriff verweigert"), true, "Prüffehler", "#f7ba77", "#3c3024"},
         }) {
        SCOPED_TRACE(c.badge);
        Fill(0, 0, {State(Manager("Scoop", c.ready), c.error)});
        QWidget* avatar = Page().findChildren<QWidget*>(QStringLiteral("ManagerAvatar")).constLast();
        QWidget* entry = avatar->parentWidget();
        const auto texts = Texts(*entry);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), c.badge);
        QLabel* pill = entry->findChildren<QLabel*>(QStringLiteral("Pill")).constFirst();
        EXPECT_EQ(ShownTextColour(*pill), c.colour);
        // Inside the padding, clear of the text and the rounded corners.
        const QImage drawn = pill->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 2).name().toStdString(), c.background);
        // The error stands in the entry; without one the status is the entry's tooltip.
        EXPECT_EQ(std::find(texts.begin(), texts.end(), "Zugriff verweigert") != texts.end(), c.error.has_value());
        const auto parts = entry->findChildren<QWidget*>();
        const bool tooltip = std::any_of(parts.begin(), parts.end(), [](QWidget* part) {
            return part->toolTip() == QStringLiteral("Prüfung erfolgreich");
        });
        EXPECT_EQ(tooltip, !c.error.has_value());

        // The failure tile: its value and glyph in green without a failure, orange with one.
        const auto shown = Shown();
        const auto tile = std::find(shown.begin(), shown.end(), "Prüffehler");
        ASSERT_NE(tile, shown.end());
        EXPECT_EQ(*(tile + 2), c.error ? "1" : "0");
        EXPECT_EQ(*(tile + 3), c.error ? "Details weiter unten" : "keine gemeldet");
        const std::string tileColour = c.error ? "#f7ba77" : "#6fe1bc";
        QLabel* glyph = LabelOf(G(0xE73E));
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(ShownTextColour(*glyph), tileColour);
        EXPECT_EQ(ShownTextColour(*glyph->parentWidget()->findChildren<QLabel*>()[2]), tileColour)
            << "the value shares the glyph's colour";
    }
}

TEST_F(OverviewPage, AFifthManagerStandsAloneInTheLeftColumnOfTheThirdRow) {
    std::vector<Core::ManagerState> managers;
    for (const char* name : {"WinGet", "Scoop", "Chocolatey", "npm", "pip"}) {
        managers.push_back(State(Manager(name)));
    }
    Fill(0, 0, managers);
    window_->show();
    QApplication::processEvents();
    const auto avatars = Page().findChildren<QWidget*>(QStringLiteral("ManagerAvatar"));
    ASSERT_EQ(avatars.size(), 5);
    std::vector<QWidget*> cards;
    for (QWidget* avatar : avatars) {
        cards.push_back(avatar->parentWidget()->parentWidget());
    }
    auto* grid = qobject_cast<QGridLayout*>(cards[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    const std::vector<std::pair<int, int>> places = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(cards[i]), &row, &column, &rows, &columns);
        EXPECT_EQ(std::make_pair(row, column), places[i]) << i;
    }
    EXPECT_EQ(grid->itemAtPosition(2, 1), nullptr);
    EXPECT_EQ(cards[4]->width(), cards[0]->width()) << "half the width, not stretched over both columns";
    EXPECT_EQ(cards[4]->x(), cards[0]->x());
}

TEST_F(OverviewPage, APendingGsudoOfferMovesTheElevationCardToTheTop) {
    Fill(0, 0, {State(Manager("Scoop"))});
    const auto titleOf = [&](int index) { return Texts(*Item(index)).front(); };
    ASSERT_EQ(window_->PageHost().count(), 8);
    EXPECT_EQ(titleOf(4), "Dein Werkzeugkasten wächst mit.");
    EXPECT_EQ(titleOf(5), "Administratoraktionen · gsudo");
    EXPECT_EQ(titleOf(6), "Eigenupdates");

    const auto check = window_->CheckGsudoAsync();
    elevation_->check->source.SetResult(VkzDesktopTest::GsudoOffer());
    ASSERT_TRUE(PumpUntil([&] { return check.IsCompleted(); }));
    ASSERT_EQ(window_->PageHost().count(), 8);
    EXPECT_EQ(titleOf(0), "Ein Update für deinen Administrator-Helper");
    EXPECT_EQ(titleOf(1), "DEIN UPDATE-COCKPIT");
    EXPECT_EQ(titleOf(5), "Dein Werkzeugkasten wächst mit.");
    EXPECT_EQ(titleOf(6), "Eigenupdates");
}

TEST_F(OverviewPage, ItsButtonsLeadToTheirPages) {
    struct Case {
        int updates;
        std::string button, page;
    };
    for (const Case& c : std::vector<Case>{{1, "Updates entdecken  →", "Updates"},
                                           {0, "Zum Updatebereich  →", "Updates"},
                                           {0, "Software ansehen", "Installiert"},
                                           {0, "Umgebungen verwalten  ↗", "Umgebungen"}}) {
        SCOPED_TRACE(c.button);
        window_->Navigate("Übersicht");
        Fill(0, c.updates, {});
        QPushButton* button = ButtonOf(Page(), c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(window_->CurrentPage(), c.page);
    }
}

TEST_F(OverviewPage, TheOrbitIsRevealedWhenThePageIsEnteredNotOnARefresh) {
    ASSERT_TRUE(VkzMotion::IsAllowed());
    window_->Navigate("Updates");
    window_->Navigate("Übersicht");
    ASSERT_NE(Orbit(), nullptr);
    EXPECT_EQ(Orbit()->Reveal(), 0.0) << "entering starts the reveal from nothing";
    clock_.Advance(std::chrono::seconds(1));
    VkzMotion::SampleFrame();
    EXPECT_EQ(Orbit()->Reveal(), 1.0);

    window_->Render();
    EXPECT_EQ(Orbit()->Reveal(), 1.0) << "a refresh shows the whole ring at once";
}

} // namespace

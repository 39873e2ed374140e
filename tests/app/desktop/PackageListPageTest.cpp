// The package lists (MainWindow::PackageList) and their action (MainWindow::RunPackageAsync):
// "Updates" and "Installiert" over a workspace whose one scripted manager the cases fill: the page's
// texts in order, the filter, the 500-card limit, the plan card, the rules saved to the state file,
// the source choice, and the package action from the options form to the scan after the run.

#include "DesktopTestSupport.h"
#include "ManagerSetSupport.h"
#include "PageTestSupport.h"
#include "WindowTestSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/Widgets.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QToolButton>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
using Core::InventoryRow;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using VKZ::UpdateManager::MainWindow;
namespace PageParts = VKZ::UpdateManager::PageParts;
using VkzDesktopTest::ButtonOf;
using VkzDesktopTest::PageTexts;
using VkzDesktopTest::Shown;

std::vector<QPushButton*> ButtonsNamed(MainWindow& window, const QString& text) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QPushButton*> found;
    for (QPushButton* button : window.PageHost().parentWidget()->findChildren<QPushButton*>()) {
        if (Shown(button->text()) == text) {
            found.push_back(button);
        }
    }
    return found;
}

QCheckBox* CheckBoxNamed(MainWindow& window, const QString& text) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QCheckBox* box : window.PageHost().parentWidget()->findChildren<QCheckBox*>()) {
        if (box->text() == text) {
            return box;
        }
    }
    return nullptr;
}

class PackagePages : public VkzDesktopTest::WindowFixture {
protected:
    PackagePages() : loaderOverride_(loaders_) {
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
    }
    ~PackagePages() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    void SetUp() override {
        manager_->MutableProperties().DisplayName = "Fake Manager";
        manager_->OnInstalled = [this] { ++listings_; };
        table_ = std::make_unique<Core::ManagerConstructorTable>(
            std::vector<Core::ManagerConstructorRow>{WorkspaceTest::FixedRow("Windows", manager_)});
        tableOverride_ = std::make_unique<Core::ScopedManagerConstructorTableOverride>(*table_);
        OpenWindow();
        workspace_->InitializeAsync().Get();
        window_->RegisterPages();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        workspace_.reset();
        // The manager's lists hold packages that hold the manager.
        manager_->SetInstalled({});
        manager_->SetUpdates({});
    }

    PackagePtr Make(const std::string& name, const std::string& version, const std::string& newVersion,
                    std::shared_ptr<ModelTest::FakeSource> source = nullptr,
                    std::optional<std::string> scope = std::nullopt) {
        return std::make_shared<Package>(name, name + ".Id", version, newVersion, source ? source : a_, manager_,
                                         OverridenInstallationOptions(std::move(scope)));
    }
    InventoryRow Row(const std::string& name, const std::string& version, const std::string& newVersion,
                     std::shared_ptr<ModelTest::FakeSource> source = nullptr, bool ambiguous = false,
                     std::optional<std::string> scope = std::nullopt, std::string environment = "Windows") {
        return InventoryRow(Make(name, version, newVersion, std::move(source), std::move(scope)),
                            std::move(environment), ambiguous);
    }
    void Show(const std::string& page, Core::InventoryRows installed, Core::InventoryRows updates) {
        workspace_->ReplaceInventory(std::move(installed), std::move(updates));
        window_->Navigate(page);
    }
    Core::WorkspaceState Saved() const { return Core::StateStore(folder_.Path()).Load(); }
    Core::PackagePolicy SavedPolicy(const InventoryRow& row) const {
        const auto state = Saved();
        const auto* policy = state.Policies.Find(row.PolicyKey());
        return policy != nullptr ? *policy : Core::PackagePolicy{};
    }
    QDialog* OpenDialog() { return VkzDesktopTest::OpenDialogOf(*window_); }
    void Click(const QString& text) {
        const auto buttons = ButtonsNamed(*window_, text);
        ASSERT_EQ(buttons.size(), 1U) << text.toStdString();
        buttons.front()->click();
    }

    VkzTest::TempDir data_;
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<Core::ManagerConstructorTable> table_;
    std::unique_ptr<Core::ScopedManagerConstructorTableOverride> tableOverride_;
    std::shared_ptr<WorkspaceTest::ScriptedManager> manager_ =
        std::make_shared<WorkspaceTest::ScriptedManager>("Fake", "fake");
    std::shared_ptr<ModelTest::FakeSource> a_ =
        std::make_shared<ModelTest::FakeSource>(*manager_, "a", "https://token:secret@a.example/v3/index.json?key=abc");
    std::shared_ptr<ModelTest::FakeSource> b_ =
        std::make_shared<ModelTest::FakeSource>(*manager_, "b", "https://b.example/feed");
    std::atomic<int> listings_{0};
};

TEST_F(PackagePages, EachPageShowsItsTextsInOrder) {
    const auto update = Row("Demo App", "1.5", "2.0");
    const auto excluded = Row("Zeta Tool", "3.0", "4.0", b_, true, std::string("user"));
    workspace_->ChangePolicy(excluded, [](Core::PackagePolicy& policy) { policy.Excluded = true; });
    const std::string describeUpdate = "Demo App.Id   1.5 → 2.0\nFake Manager · https://a.example/v3/index.json\n"
                                       "Windows · Managerstandard";
    const std::string describeExcluded = "Zeta Tool.Id   3.0 → 4.0\nFake Manager · https://b.example/feed\n"
                                         "Windows · user";
    struct Case {
        std::string page;
        Core::InventoryRows installed, updates;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"Updates",
         {},
         {update, excluded},
         {"[Nach Paket, Manager, Quelle oder Umgebung filtern]",
          "2 Pakete",
          "Frisch für deinen Arbeitsplatz.",
          "Nur freigegebene Pakete aus dieser gefilterten Ansicht. Du bestätigst den Plan vor dem Start.",
          "1 Updates planen  →",
          "De",
          "Demo App",
          "1.5",
          "→",
          "2.0",
          "Fake Manager  ·  Windows",
          "Aktualisieren  →",
          "Optionen & Paketdetails",
          describeUpdate,
          "Dauerhaft ausschließen",
          "Diese Version überspringen",
          "Automatisch aktualisieren",
          "Hauptversion halten",
          "Ze",
          "Zeta Tool",
          "3.0",
          "→",
          "4.0",
          "Fake Manager  ·  Windows",
          "Aktualisieren  →",
          "Optionen & Paketdetails",
          describeExcluded,
          "Sperre aufheben",
          "Diese Version überspringen",
          "Automatisch aktualisieren",
          "Hauptversion halten",
          "Von Updates ausgeschlossen",
          "Mehrere Quellen bieten dieses Paket an. Wähle die Quelle für dieses konkrete Ziel.",
          "Diese Quelle verwenden: Fake: b"}},
        {"Installiert",
         {Row("Demo App", "1.5", "")},
         {},
         {"[Nach Paket, Manager, Quelle oder Umgebung filtern]", "1 Pakete", "De", "Demo App", "1.5",
          "Fake Manager  ·  Windows", "Entfernen", "Optionen & Paketdetails",
          "Demo App.Id   1.5 → \nFake Manager · https://a.example/v3/index.json\nWindows · Managerstandard",
          "Dauerhaft ausschließen", "Automatisch aktualisieren", "Hauptversion halten"}},
        {"Updates",
         {},
         {},
         {"[Nach Paket, Manager, Quelle oder Umgebung filtern]", "0 Pakete", "Frisch für deinen Arbeitsplatz.",
          "Nur freigegebene Pakete aus dieser gefilterten Ansicht. Du bestätigst den Plan vor dem Start.",
          "0 Updates planen  →", QString(QChar(0xE73E)).toStdString(), "Alles im Blick.",
          "Keine passenden Pakete in dieser Ansicht. Jetzt prüfen oder deinen Filter anpassen."}},
        {"Installiert",
         {},
         {},
         {"[Nach Paket, Manager, Quelle oder Umgebung filtern]", "0 Pakete", QString(QChar(0xE8B7)).toStdString(),
          "Hier ist noch Platz.",
          "Keine passenden Pakete in dieser Ansicht. Jetzt prüfen oder deinen Filter anpassen."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page + " with " + std::to_string(c.installed.size() + c.updates.size()) + " rows");
        window_->Navigate("Übersicht");
        Show(c.page, c.installed, c.updates);
        EXPECT_EQ(PageTexts(*window_), c.texts);
    }
}

TEST_F(PackagePages, ActionAndPlanButtonsAreEnabledOnlyForAllowedUpdates) {
    const auto allowed = Row("Alpha", "1.0", "2.0");
    const auto skipped = Row("Beta", "1.0", "2.0");
    workspace_->ChangePolicy(skipped, [](Core::PackagePolicy& policy) { policy.SkippedVersions.Add("2.0"); });
    struct Case {
        const char* name;
        Core::InventoryRows rows;
        const char* plan;
        bool planEnabled;
        std::vector<bool> actions;
    };
    for (const Case& c : std::vector<Case>{
             {"one allowed of two", {allowed, skipped}, "1 Updates planen  →", true, {true, false}},
             {"none allowed", {skipped}, "0 Updates planen  →", false, {false}},
         }) {
        SCOPED_TRACE(c.name);
        Show("Updates", {}, c.rows);
        const auto plan = ButtonsNamed(*window_, c.plan);
        ASSERT_EQ(plan.size(), 1U);
        EXPECT_EQ(plan.front()->isEnabled(), c.planEnabled);
        std::vector<bool> actions;
        for (QPushButton* button : ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →"))) {
            actions.push_back(button->isEnabled());
        }
        EXPECT_EQ(actions, c.actions);
    }
    // "Entfernen" is always there to press.
    Show("Installiert", {Row("Beta", "1.0", "")}, {});
    EXPECT_TRUE(ButtonsNamed(*window_, QStringLiteral("Entfernen")).front()->isEnabled());
}

// A button that cannot be pressed must not look like one that can, primary or not.
TEST_F(PackagePages, DisabledButtonsLookDisabled) {
    const auto skipped = Row("Beta", "1.0", "2.0");
    workspace_->ChangePolicy(skipped, [](Core::PackagePolicy& policy) { policy.SkippedVersions.Add("2.0"); });
    Show("Updates", {}, {Row("Alpha", "1.0", "2.0"), skipped});
    window_->show();
    const auto buttons = ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →"));
    ASSERT_EQ(buttons.size(), 2U);
    const auto background = [](QPushButton* button) {
        return button->grab().toImage().pixelColor(12, button->height() / 2);
    };
    EXPECT_TRUE(VkzDesktopTest::Near(background(buttons[0]), QColor(0x29, 0xAB, 0xE2), 40)) << background(buttons[0]);
    EXPECT_TRUE(VkzDesktopTest::Near(background(buttons[1]), QColor(0x12, 0x21, 0x31), 6)) << background(buttons[1]);
    const auto plan = ButtonsNamed(*window_, QStringLiteral("1 Updates planen  →"));
    ASSERT_EQ(plan.size(), 1U);
    plan.front()->setEnabled(false);
    EXPECT_TRUE(VkzDesktopTest::Near(background(plan.front()), QColor(0x12, 0x21, 0x31), 6));
}

TEST_F(PackagePages, TheFilterMatchesTheSixPartsAsTypedIgnoringCase) {
    const Core::InventoryRows rows{
        Row("Übersetzer", "1.0", "2.0", b_, false, std::string("machine")),
        Row("Notepad", "1.0", "2.0", a_, false, std::nullopt, "Python 3.12 (venv)"),
    };
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    for (const Case& c : std::vector<Case>{
             {"", {"Übersetzer", "Notepad"}},
             {"   ", {"Übersetzer", "Notepad"}},
             {"übersetzer", {"Übersetzer"}}, // the name, case beyond ASCII
             {"NOTEPAD.ID", {"Notepad"}}, // the id
             {"fake manager", {"Übersetzer", "Notepad"}}, // the manager
             {"b.example/feed", {"Übersetzer"}}, // the source URL
             {"MACHINE", {"Übersetzer"}}, // the scope
             {"(venv)", {"Notepad"}}, // the environment
             {"secret", {}}, // a credential of the URL is not shown, so not found
             {"key=abc", {}},
             {"notepad  ", {}}, // as typed: not trimmed
             {"notepad pad", {}}, // not split into words
             {"Notepad Notepad.Id Fake", {"Notepad"}},
         }) {
        SCOPED_TRACE(c.filter);
        window_->FilterBox().setText(QString::fromUtf8(c.filter));
        Show("Updates", {}, rows);
        std::vector<std::string> names;
        for (const auto& row : rows) {
            if (PageParts::MatchesPackageFilter(row, window_->FilterBox().text().toStdString())) {
                names.push_back(row.Package()->Name());
            }
        }
        EXPECT_EQ(names, c.names);
        const auto texts = PageTexts(*window_);
        EXPECT_EQ(texts.at(1), std::to_string(c.names.size()) + " Pakete");
        EXPECT_EQ(ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →")).size(), c.names.size());
    }
}

// A sheet of a widget's own is parsed again for every widget of every render; the cards' looks come
// from the application's one sheet, and only the plan's card carries its gradient.
TEST_F(PackagePages, TheCardsOfARenderCarryNoStyleSheetOfTheirOwn) {
    Show("Updates", {}, {Row("Notepad", "1.0", "2.0"), Row("Übersetzer", "1.0", "2.0", b_, true)});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<std::string> styled;
    for (QWidget* widget : window_->PageHost().parentWidget()->findChildren<QWidget*>()) {
        if (!widget->styleSheet().isEmpty()) {
            styled.push_back(widget->objectName().toStdString());
        }
    }
    EXPECT_EQ(styled, std::vector<std::string>{"Card"}) << "the plan's card only";
}

// Typing faster than a page builds: the keystrokes already queued give one render, of the last text.
TEST_F(PackagePages, ABurstOfKeystrokesInTheFilterBoxRendersOnceWithTheLastText) {
    Show("Updates", {}, {Row("Notepad", "1.0", "2.0"), Row("Übersetzer", "1.0", "2.0")});
    const int renders = window_->RenderCount();
    QLineEdit& box = window_->FilterBox();
    for (const QChar key : QStringLiteral("note")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key.unicode() - u'a'), Qt::NoModifier, QString(key));
        QApplication::sendEvent(&box, &press);
    }
    ASSERT_EQ(box.text(), QStringLiteral("note"));
    EXPECT_TRUE(PumpUntil([&] { return window_->RenderCount() > renders; }));
    QApplication::processEvents();
    EXPECT_EQ(window_->RenderCount(), renders + 1);
    EXPECT_EQ(PageTexts(*window_).at(1), "1 Pakete");

    // A render of its own before the queued one makes that one needless.
    box.setText(QStringLiteral("Notepad x"));
    window_->Render();
    QApplication::processEvents();
    EXPECT_EQ(window_->RenderCount(), renders + 2);
    EXPECT_EQ(PageTexts(*window_).at(1), "0 Pakete");
}

TEST_F(PackagePages, SixHundredRowsGiveFiveHundredCardsAndTheirCount) {
    Core::InventoryRows rows;
    for (int i = 0; i < 600; ++i) {
        rows.push_back(Row("Paket " + std::to_string(i), "1.0", "2.0"));
    }
    Show("Updates", {}, rows);
    const auto texts = PageTexts(*window_);
    EXPECT_EQ(texts.at(1), "600 Pakete");
    EXPECT_EQ(texts.at(4), "600 Updates planen  →") << "the plan counts every allowed row, shown or not";
    EXPECT_EQ(ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →")).size(), PageParts::MaxRowCards);
    // Header, plan card and the cards.
    EXPECT_EQ(window_->PageHost().count(), 2 + 500);
}

// The exclusion and the skipped version are written to the state file before the page shows them.
TEST_F(PackagePages, ExclusionAndSkippedVersionAreSavedThenShown) {
    const auto row = Row("Demo App", "1.5", "2.0");
    Show("Updates", {}, {row});
    Click(QStringLiteral("Dauerhaft ausschließen"));
    ASSERT_TRUE(PumpUntil([&] { return !ButtonsNamed(*window_, QStringLiteral("Sperre aufheben")).empty(); }));
    EXPECT_TRUE(SavedPolicy(row).Excluded);
    auto texts = PageTexts(*window_);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Von Updates ausgeschlossen"), texts.end());

    Click(QStringLiteral("Sperre aufheben"));
    ASSERT_TRUE(PumpUntil([&] { return !ButtonsNamed(*window_, QStringLiteral("Dauerhaft ausschließen")).empty(); }));
    EXPECT_FALSE(SavedPolicy(row).Excluded);
    texts = PageTexts(*window_);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Von Updates ausgeschlossen"), texts.end());

    for (int i = 0; i < 2; ++i) {
        const int renders = window_->RenderCount();
        Click(QStringLiteral("Diese Version überspringen"));
        ASSERT_TRUE(PumpUntil([&] { return window_->RenderCount() > renders; }));
    }
    EXPECT_EQ(SavedPolicy(row).SkippedVersions, Core::OrderedTextSet({"2.0"})) << "one entry however often";
    EXPECT_FALSE(ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →")).front()->isEnabled());
}

// The check boxes write only the user's change: a render that sets them fires nothing.
TEST_F(PackagePages, CheckBoxesSaveTheUsersChangeAndARenderFiresNone) {
    const auto row = Row("Demo App", "1.5", "2.0");
    workspace_->ChangePolicy(row, [](Core::PackagePolicy& policy) {
        policy.AutomaticUpdates = true;
        policy.HoldMajorVersions = true;
    });
    int changes = 0;
    auto subscription = workspace_->Changed().Subscribe([&] { ++changes; });
    Show("Installiert", {row}, {});
    window_->Render();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(CheckBoxNamed(*window_, QStringLiteral("Automatisch aktualisieren"))->isChecked());
    EXPECT_TRUE(CheckBoxNamed(*window_, QStringLiteral("Hauptversion halten"))->isChecked());

    struct Case {
        const char* box;
        bool automatic, hold;
    };
    for (const Case& c :
         std::vector<Case>{{"Hauptversion halten", true, false}, {"Automatisch aktualisieren", false, false}}) {
        SCOPED_TRACE(c.box);
        CheckBoxNamed(*window_, QString::fromUtf8(c.box))->click();
        ASSERT_TRUE(PumpUntil([&] {
            const auto saved = SavedPolicy(row);
            return saved.AutomaticUpdates == c.automatic && saved.HoldMajorVersions == c.hold;
        }));
        EXPECT_EQ(workspace_->PolicyFor(row).AutomaticUpdates, c.automatic);
        EXPECT_EQ(workspace_->PolicyFor(row).HoldMajorVersions, c.hold);
    }
}

// The row the user opened stays open through the render a rule change brings (the workspace's
// change tick), and through a page change; the others stay closed, and a closed row stays closed.
TEST_F(PackagePages, AnOpenedRowStaysOpenAcrossRenders) {
    const auto edited = Row("Demo App", "1.5", "2.0");
    const auto other = Row("Other App", "1.0", "1.1");
    Show("Updates", {}, {edited, other});
    window_->Render();
    const auto expanders = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window_->PageHost().parentWidget()->findChildren<VKZ::UpdateManager::Expander*>();
    };
    ASSERT_EQ(expanders().size(), 2);
    VkzDesktopTest::InLoop([&] { expanders()[0]->Header().click(); });
    ASSERT_TRUE(expanders()[0]->IsExpanded());
    CheckBoxNamed(*window_, QStringLiteral("Automatisch aktualisieren"))->click();
    ASSERT_TRUE(PumpUntil([&] { return SavedPolicy(edited).AutomaticUpdates; }));
    const int renders = window_->RenderCount();
    window_->RefreshTick();
    ASSERT_GT(window_->RenderCount(), renders) << "the rule change renders the page";
    ASSERT_EQ(expanders().size(), 2);
    EXPECT_TRUE(expanders()[0]->IsExpanded()) << "the edited row stays open";
    EXPECT_FALSE(expanders()[1]->IsExpanded());

    window_->Navigate("Übersicht");
    window_->Navigate("Updates");
    EXPECT_TRUE(expanders()[0]->IsExpanded());
    VkzDesktopTest::InLoop([&] { expanders()[0]->Header().click(); });
    window_->Render();
    EXPECT_FALSE(expanders()[0]->IsExpanded()) << "a closed row stays closed";
}

TEST_F(PackagePages, TheSourceChoiceChangesNothingUntilConfirmed) {
    const auto row = Row("Demo App", "1.5", "2.0", b_, true);
    Show("Updates", {}, {row});
    EXPECT_FALSE(workspace_->IsAllowed(row));
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        const int renders = window_->RenderCount();
        Click(QStringLiteral("Diese Quelle verwenden: Fake: b"));
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Updatequelle auswählen"));
        bool describes = false;
        for (QPlainTextEdit* message : dialog->findChildren<QPlainTextEdit*>()) {
            describes = describes || message->toPlainText().toStdString() == PageParts::Describe(row);
        }
        EXPECT_TRUE(describes);
        ButtonOf(*dialog, confirm ? QStringLiteral("Bestätigen & fortfahren") : QStringLiteral("Abbrechen"))->click();
        if (confirm) {
            ASSERT_TRUE(PumpUntil([&] { return window_->RenderCount() > renders; }));
            EXPECT_TRUE(workspace_->IsAllowed(row));
            EXPECT_NE(Saved().PreferredSources.Find(row.SourceChoiceKey()), nullptr);
            EXPECT_TRUE(ButtonsNamed(*window_, QStringLiteral("Aktualisieren  →")).front()->isEnabled());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
            EXPECT_EQ(window_->RenderCount(), renders) << "a cancelled choice does not render";
            EXPECT_FALSE(workspace_->IsAllowed(row));
            EXPECT_EQ(workspace_->State()->Snapshot().PreferredSources.Find(row.SourceChoiceKey()), nullptr);
        }
    }
}

// "Entfernen": the options form, then the plan to confirm; only a confirmed plan runs, and a scan
// follows the run.
TEST_F(PackagePages, ARowActionRunsOnlyAfterTheFormAndTheConfirmation) {
    const auto row = Row("Demo App", "1.5", "");
    enum class Stop { Form, Confirmation, None };
    for (const Stop stop : {Stop::Form, Stop::Confirmation, Stop::None}) {
        SCOPED_TRACE(static_cast<int>(stop));
        Show("Installiert", {row}, {});
        const int scans = listings_;
        Click(QStringLiteral("Entfernen"));
        QDialog* form = OpenDialog();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Paketoptionen"));
        if (stop == Stop::Form) {
            ButtonOf(*form, QStringLiteral("Abbrechen"))->click();
            ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
            EXPECT_TRUE(workspace_->Queue().empty()) << "a cancelled form runs nothing and confirms nothing";
            continue;
        }
        ButtonOf(*form, QStringLiteral("Plan prüfen"))->click();
        ASSERT_TRUE(PumpUntil([&] {
            QDialog* open = VkzDesktopTest::OpenDialogOf(*window_, std::chrono::milliseconds(0));
            return open != nullptr && open->windowTitle() == QStringLiteral("Paketaktion bestätigen");
        }));
        QDialog* confirm = OpenDialog();
        bool describes = false;
        for (QPlainTextEdit* message : confirm->findChildren<QPlainTextEdit*>()) {
            describes =
                describes || message->toPlainText().startsWith(QStringLiteral("Uninstall: Demo App (Demo App.Id)\n"
                                                                              "Zielversion: 1.5\n"));
        }
        EXPECT_TRUE(describes);
        if (stop == Stop::Confirmation) {
            ButtonOf(*confirm, QStringLiteral("Abbrechen"))->click();
            ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
            EXPECT_TRUE(workspace_->Queue().empty());
            EXPECT_EQ(listings_, scans);
            continue;
        }
        ButtonOf(*confirm, QStringLiteral("Bestätigen & fortfahren"))->click();
        ASSERT_TRUE(PumpUntil([&] { return listings_ > scans; })) << "a scan follows the run";
        ASSERT_EQ(workspace_->History().size(), 1U);
        EXPECT_EQ(workspace_->History().front().Operation, "Uninstall");
        EXPECT_EQ(workspace_->History().front().Identity, row.PolicyKey());
    }
}

// The plan of all allowed updates: one confirmation of every allowed row's description, then every
// row queued without options, then one scan.
TEST_F(PackagePages, ThePlanOfAllAllowedUpdatesConfirmsOnceAndQueuesEach) {
    const auto first = Row("Alpha", "1.0", "2.0");
    const auto second = Row("Beta", "1.0", "1.5");
    const auto excluded = Row("Gamma", "1.0", "3.0");
    workspace_->ChangePolicy(excluded, [](Core::PackagePolicy& policy) { policy.Excluded = true; });
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        Show("Updates", {}, {first, excluded, second});
        const int scans = listings_;
        Click(QStringLiteral("2 Updates planen  →"));
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Updateplan"));
        bool describes = false;
        for (QPlainTextEdit* message : dialog->findChildren<QPlainTextEdit*>()) {
            describes = describes || message->toPlainText().toStdString() ==
                                         PageParts::Describe(first) + "\n" + PageParts::Describe(second);
        }
        EXPECT_TRUE(describes);
        ButtonOf(*dialog, confirm ? QStringLiteral("Bestätigen & fortfahren") : QStringLiteral("Abbrechen"))->click();
        if (!confirm) {
            ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
            EXPECT_TRUE(workspace_->Queue().empty());
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return listings_ > scans; }));
        std::vector<std::string> ran;
        for (const auto& entry : workspace_->History()) {
            EXPECT_EQ(entry.Operation, "Update");
            ran.push_back(entry.Identity);
        }
        std::sort(ran.begin(), ran.end());
        std::vector<std::string> expected{first.PolicyKey(), second.PolicyKey()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(listings_, scans + 1) << "one scan after all runs";
    }
}

// A refusal of the workspace ends the action with its reason in the status line; no scan follows.
TEST_F(PackagePages, RefusedRunsEndTheActionWithoutAScan) {
    const auto allowed = Row("Alpha", "1.0", "2.0");
    const auto queued = Row("Beta", "1.0", "1.5");
    workspace_->AddToQueue(std::make_shared<Core::QueueItem>(queued.Package(), "Windows", OperationType::Update));
    const QString refusal = QStringLiteral("Dieses konkrete Ziel befindet sich bereits in der Warteschlange.");

    // One row of the plan of all allowed updates: the others still run.
    Show("Updates", {}, {allowed, queued});
    const int scans = listings_;
    Click(QStringLiteral("2 Updates planen  →"));
    QDialog* plan = OpenDialog();
    ASSERT_NE(plan, nullptr);
    ButtonOf(*plan, QStringLiteral("Bestätigen & fortfahren"))->click();
    ASSERT_TRUE(PumpUntil([&] { return window_->StatusText().text() == refusal; }));
    ASSERT_EQ(workspace_->History().size(), 1U);
    EXPECT_EQ(workspace_->History().front().Identity, allowed.PolicyKey());

    // A single row's action, planned and confirmed.
    const auto action = window_->RunPackageAsync(queued, OperationType::Update);
    QDialog* form = OpenDialog();
    ASSERT_NE(form, nullptr);
    ButtonOf(*form, QStringLiteral("Plan prüfen"))->click();
    ASSERT_TRUE(PumpUntil([&] {
        QDialog* open = VkzDesktopTest::OpenDialogOf(*window_, std::chrono::milliseconds(0));
        return open != nullptr && open->windowTitle() == QStringLiteral("Paketaktion bestätigen");
    }));
    ButtonOf(*OpenDialog(), QStringLiteral("Bestätigen & fortfahren"))->click();
    ASSERT_TRUE(PumpUntil([&] { return action.IsCompleted(); }));
    try {
        action.Get();
        ADD_FAILURE() << "the refused run ended the action normally";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), refusal);
    }
    EXPECT_EQ(listings_, scans) << "no scan after a refusal";
    EXPECT_FALSE(workspace_->IsScanning());
}

// A rule whose save fails stays in the workspace and the status line shows why.
TEST_F(PackagePages, AFailedSaveKeepsTheRuleAndShowsTheError) {
    const auto row = Row("Demo App", "1.5", "2.0");
    Show("Updates", {}, {row});
    // The state file's place is taken by a folder, so it cannot be replaced.
    std::filesystem::remove(folder_.Path() / "workspace.v1.json");
    std::filesystem::create_directories(folder_.Path() / "workspace.v1.json" / "taken");
    const QString before = window_->StatusText().text();
    Click(QStringLiteral("Dauerhaft ausschließen"));
    ASSERT_TRUE(PumpUntil([&] { return window_->StatusText().text() != before; }));
    EXPECT_FALSE(window_->StatusText().text().isEmpty());
    EXPECT_TRUE(workspace_->PolicyFor(row).Excluded);
}

} // namespace

// "Verlauf": the page's texts in order, newest first, the filter applied only when the page is
// built, the export oldest first and redacted, the log, the targeted retry and the queue's cancel.

#include "PageDriving.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Core = VKZ::UpdateManager::Core;
using Lumapak::Core::Text::DateTimeOffset;
using OperationType = Core::VkzWorkspace::OperationType;

// 2026-12-27 at the given UTC hour, recorded at +01:00.
DateTimeOffset At(int hour, int minute = 0) {
    using namespace std::chrono;
    // The hour is UTC and the offset of 60 minutes changes only how the time is shown: At(11, 5)
    // appears as 12:05.
    return DateTimeOffset(time_point_cast<Lumapak::Core::Text::Ticks>(sys_days(year(2026) / December / 27) +
                                                                      hours(hour) + minutes(minute)),
                          minutes(60));
}

// Opens the page over a workspace whose history the tests fill directly. Recording does not
// render, so a test that reads the cards has to render or navigate after it.
class HistoryPage : public VkzDesktopTest::PageFixture {
protected:
    void SetUp() override {
        OpenPageWindow();
        window_->Navigate("Verlauf");
    }
    // Builds an entry going from 1.0 to 2.0 without a target, and an entry without a target gets
    // no retry button.
    static Core::HistoryEntry Entry(std::string id, std::string manager, std::string operation, std::string status,
                                    DateTimeOffset time, std::string log = "Protokoll") {
        Core::HistoryEntry entry;
        entry.PackageId = std::move(id);
        entry.ManagerId = std::move(manager);
        entry.Operation = std::move(operation);
        entry.Status = std::move(status);
        entry.Time = time;
        entry.InstalledVersion = "1.0";
        entry.TargetVersion = "2.0";
        entry.Log = std::move(log);
        return entry;
    }
    // The entry a run of the row would have recorded, with its target.
    static Core::HistoryEntry EntryOf(const Core::InventoryRow& row, std::string operation) {
        // The ids, the source and the context are taken from the row's own package, so a later
        // retry can find that very package again.
        const auto& package = row.Package();
        auto entry = Entry(package->Id(), package->Manager()->Id(), std::move(operation), "Fehlgeschlagen", At(8));
        entry.Target = Core::HistoryTarget{package->Identity().Source(), package->Identity().Context(), "", ""};
        return entry;
    }
    void Record(std::vector<Core::HistoryEntry> entries) {
        // The lock is held until the function returns. New entries go to the end, so the one
        // recorded last counts as the newest.
        auto state = workspace_->LockState();
        for (auto& entry : entries) {
            state->History.push_back(std::move(entry));
        }
    }
    // Read from the host's parent, so the expected lists begin with the filter's texts.
    std::vector<std::string> PageTexts() const { return VkzDesktopTest::TextsOf(*window_->PageHost().parentWidget()); }
    // The headings of the entry cards shown, in order.
    std::vector<std::string> Headings() const {
        std::vector<std::string> headings;
        for (const auto& text : PageTexts()) {
            // A heading such as "Demo.App · Update · Fehlgeschlagen" has the dot but no arrow. The
            // detail line below it has both, and a queue line such as "Queued.App: Vorgemerkt" has
            // neither.
            if (text.find(" · ") != std::string::npos && text.find(" → ") == std::string::npos) {
                headings.push_back(text);
            }
        }
        return headings;
    }
    // Replaces the whole text in one step, inside the event loop; it does not apply the filter.
    void Type(const QString& text) {
        QLineEdit& box = window_->HistoryFilterBox();
        VkzDesktopTest::InLoop([&] { box.setText(text); });
    }

    VkzTest::TempDir exports_;
};

TEST_F(HistoryPage, ShowsEntriesNewestFirstThenTheQueue) {
    auto withTarget = EntryOf(packages_.Row("Demo.App", "1.0", "2.0"), "Update");
    // Moves the entry from the helper's 08:00 to 11:05 UTC, later than the other one. It is also
    // recorded last, so it is the newest by time and by position.
    withTarget.Time = At(11, 5);
    Record({Entry("Alt.Tool", "winget", "Install", "Erfolgreich", At(9, 30)), withTarget});
    // The item is only queued and not run, so it keeps its first status and its cancel button.
    workspace_->AddToQueue(std::make_shared<Core::QueueItem>(packages_.Make("Queued.App", "1.0", "1.1"), "Windows",
                                                             OperationType::Update));
    window_->Render();
    EXPECT_EQ(PageTexts(), (std::vector<std::string>{
                               "Verlauf nach Paket, Manager, Aktion oder Ergebnis filtern",
                               "Filter anwenden",
                               "Verlauf exportieren",
                               "Demo.App · Update · Fehlgeschlagen",
                               "27.12.2026 12:05 · fake · 1.0 → 2.0",
                               "Protokoll anzeigen",
                               "Erneuten Versuch planen",
                               "Alt.Tool · Install · Erfolgreich",
                               "27.12.2026 10:30 · winget · 1.0 → 2.0",
                               "Protokoll anzeigen",
                               "Queued.App: Vorgemerkt",
                               "Abbrechen",
                           }))
        << "an entry without a target offers no retry";
}

TEST_F(HistoryPage, EmptyStateOnlyWhenHistoryAndQueueAreBothEmpty) {
    window_->Render();
    // The icon of the empty state is drawn as a character of a font, so it appears among the
    // texts.
    EXPECT_EQ(PageTexts(), (std::vector<std::string>{
                               "Verlauf nach Paket, Manager, Aktion oder Ergebnis filtern",
                               "Filter anwenden",
                               "Verlauf exportieren",
                               std::string(QString(QChar(0xE81C)).toStdString()),
                               "Ein frischer Anfang.",
                               "Deine nächsten Paketaktionen erscheinen hier mit Ergebnis und Protokoll.",
                           }));

    const auto item =
        std::make_shared<Core::QueueItem>(packages_.Make("Queued.App", "1.0", "1.1"), "Windows", OperationType::Update);
    // One queued item is enough to remove the empty state, although the history still has no
    // entry.
    workspace_->AddToQueue(item);
    window_->Render();
    const auto texts = PageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Ein frischer Anfang."), 0);
    // The queue comes last on the page, so the item's line and its cancel button are the last two
    // texts.
    EXPECT_EQ(texts.back(), "Abbrechen");
    EXPECT_EQ(texts[texts.size() - 2], "Queued.App: Vorgemerkt");

    Click(QStringLiteral("Abbrechen"));
    EXPECT_TRUE(item->CancelRequested()) << "the queue's cancel acts at once";

    // Running it still offers the cancel; once finished it offers none.
    for (const auto& [status, cancellable] : std::vector<std::pair<std::string, bool>>{
             {"Läuft", true}, {"Erfolgreich", false}, {"Fehlgeschlagen", false}}) {
        SCOPED_TRACE(status);
        // The status is set on the item directly, with no run behind it, so each state can be
        // rendered on its own.
        item->SetStatus(status);
        window_->Render();
        const auto shown = PageTexts();
        // With the cancel button the item's line is the last but one text; without it, the line is
        // the last.
        EXPECT_EQ(shown[shown.size() - (cancellable ? 2 : 1)], "Queued.App: " + status);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Abbrechen"), cancellable ? 1 : 0);
    }
}

// Typing only stores the text; "Filter anwenden" (or any other render) applies it, in any letter
// case, to id, manager, action and status, and the queue is never filtered.
TEST_F(HistoryPage, FilterIsAppliedOnlyWhenThePageIsBuilt) {
    Record({Entry("Alpha", "winget", "Install", "Erfolgreich", At(8)),
            Entry("Beta", "chocolatey", "Update", "Fehlgeschlagen", At(9)),
            Entry("Gamma", "WinGet", "Uninstall", "Erfolgreich", At(10))});
    workspace_->AddToQueue(std::make_shared<Core::QueueItem>(packages_.Make("Queued.App", "1.0", "1.1"), "Windows",
                                                             OperationType::Update));
    window_->Render();
    const auto all = std::vector<std::string>{"Gamma · Uninstall · Erfolgreich", "Beta · Update · Fehlgeschlagen",
                                              "Alpha · Install · Erfolgreich"};
    ASSERT_EQ(Headings(), all);

    // The baseline for the typing below, taken once the unfiltered page has been built.
    const int renders = window_->RenderCount();
    Type(QStringLiteral("WINGET"));
    EXPECT_EQ(window_->RenderCount(), renders) << "typing does not render";
    EXPECT_EQ(Headings(), all);

    Click(QStringLiteral("Filter anwenden"));
    // "WINGET" finds both "winget" and "WinGet", and the order stays newest first.
    EXPECT_EQ(Headings(),
              (std::vector<std::string>{"Gamma · Uninstall · Erfolgreich", "Alpha · Install · Erfolgreich"}));
    EXPECT_EQ(window_->HistoryFilterBox().text(), QStringLiteral("WINGET")) << "the text is kept";
    const auto texts = PageTexts();
    // The queued item contains no "winget" and is still shown, so the filter leaves the queue
    // alone.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Queued.App: Vorgemerkt"), texts.end());

    struct Case {
        const char* filter;
        std::vector<std::string> shown;
    };
    // The filter looks for one connected piece of the joined text. For Gamma that text begins
    // "Gamma WinGet Uninstall", so the same words in another order find nothing, and an empty
    // filter finds every entry.
    for (const auto& c : std::vector<Case>{
             {"fehlgeschlagen", {"Beta · Update · Fehlgeschlagen"}},
             {"update", {"Beta · Update · Fehlgeschlagen"}},
             {"winget gamma", {}}, // the parts are joined in their order: id, manager, action, status
             {"Gamma WinGet Uninstall", {"Gamma · Uninstall · Erfolgreich"}},
             {"", all},
         }) {
        SCOPED_TRACE(c.filter);
        Type(QString::fromUtf8(c.filter));
        // Leaving the page and coming back builds it anew, which applies the text without the
        // filter button.
        window_->Navigate("Übersicht");
        window_->Navigate("Verlauf");
        EXPECT_EQ(Headings(), c.shown) << "another render applies the stored text too";
    }
}

// A full history builds the newest cards a screen can show and more as the user scrolls down; a
// render after a workspace change keeps the cards of unchanged entries, and the filter still finds
// the oldest entry.
TEST_F(HistoryPage, AFullHistoryBuildsWhatIsSeenAndKeepsItsCardsAcrossRenders) {
    std::vector<Core::HistoryEntry> entries;
    for (int i = 0; i < 500; ++i) {
        // All entries share one time, so their order rests on their position alone: number 499 was
        // recorded last and comes first.
        entries.push_back(Entry("Vendor.Package" + std::to_string(i), "winget", "Update", "Erfolgreich", At(8)));
    }
    Record(std::move(entries));
    // The number of cards built depends on the visible area, so the window needs a fixed size and
    // has to be shown before it is counted.
    window_->resize(1320, 850);
    window_->show();
    window_->Render();
    QApplication::processEvents();
    const auto headings = Headings();
    // The bounds are wide on purpose, since the exact number depends on the height of a card:
    // enough to fill the screen, yet far from all 500.
    ASSERT_GE(headings.size(), 10U);
    EXPECT_LT(headings.size(), 100U) << "every card built";
    EXPECT_EQ(headings.front(), "Vendor.Package499 · Update · Erfolgreich");
    const auto headingLabel = [&](const std::string& text) {
        // A QPointer turns null when its label is deleted, which is how the test later tells a
        // kept card from one that was rebuilt.
        QPointer<QLabel> found;
        for (QLabel* label : window_->PageHost().parentWidget()->findChildren<QLabel*>()) {
            if (label->text().toStdString() == text) {
                found = label;
            }
        }
        return found;
    };
    const QPointer<QLabel> newest = headingLabel("Vendor.Package499 · Update · Erfolgreich");
    ASSERT_FALSE(newest.isNull());

    // Reports a change with the history as it was, then adds an entry and renders, so the card has
    // to outlast both a refresh and a new neighbour.
    workspace_->RaiseChanged();
    window_->RefreshTick();
    Record({Entry("Neu.App", "winget", "Install", "Erfolgreich", At(9))});
    window_->Render();
    // Carries out deletions put off with deleteLater(). Without it a replaced card could still be
    // alive here, and the check below would pass for the wrong reason.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(newest.isNull()) << "the card of an unchanged entry is kept";
    QApplication::processEvents();
    const QPointer<QLabel> added = headingLabel("Neu.App · Install · Erfolgreich");
    ASSERT_FALSE(added.isNull());
    QWidget* page = window_->PageHost().parentWidget();
    // Both positions are mapped to the page, since the labels sit in different cards and their own
    // coordinates cannot be compared.
    EXPECT_LT(added->mapTo(page, QPoint()).y(), newest->mapTo(page, QPoint()).y()) << "the new entry comes first";

    QScrollBar* bar = window_->findChild<QScrollArea*>(QStringLiteral("PageScroll"))->verticalScrollBar();
    // The goal is 501 cards, the 500 from the start and the one added. The count is read anew for
    // each pass, and a pass that builds nothing fails the test, so the loop cannot run forever.
    for (std::size_t before = Headings().size(); before < 501U; before = Headings().size()) {
        // Lets the layout settle first, so the scroll bar's maximum includes the cards built in
        // the pass before.
        QApplication::processEvents();
        ASSERT_GT(bar->maximum(), 0);
        VkzDesktopTest::InLoop([&] { bar->setValue(bar->maximum()); });
        QApplication::processEvents();
        ASSERT_GT(Headings().size(), before) << "scrolling to the end builds more";
    }
    EXPECT_EQ(Headings().back(), "Vendor.Package0 · Update · Erfolgreich");

    window_->Navigate("Übersicht");
    // The blank at the end matches the one between id and manager in the joined text. Typing while
    // another page is open works too, as the box outlives the page.
    Type(QStringLiteral("Package0 "));
    window_->Navigate("Verlauf");
    QApplication::processEvents();
    // The oldest entry is found at once, without scrolling, so the filter works on the entries and
    // not on the cards built so far.
    EXPECT_EQ(Headings(), std::vector<std::string>{"Vendor.Package0 · Update · Erfolgreich"});
}

// The export takes the entries passing the filter oldest first, each as its line and its log, one
// empty line apart, redacted, under "VKZ-Verlauf.txt".
TEST_F(HistoryPage, ExportHoldsTheFilteredEntriesOldestFirstRedacted) {
    // Registered before the export, so the word is replaced by "<vertraulich>" wherever the log
    // contains it.
    Lumapak::Core::Logging::SecretRedaction::Register("geheim-7731");
    Record({Entry("Alpha", "winget", "Install", "Erfolgreich", At(8), "Zeile 1\r\nToken geheim-7731"),
            Entry("Beta", "chocolatey", "Update", "Fehlgeschlagen", At(9), "choco"),
            Entry("Gamma", "WinGet", "Uninstall", "Erfolgreich", At(10), "entfernt")});
    const fs::path file = exports_.Path() / "VKZ-Verlauf.txt";
    // The answer has to be ready before the click, because the picker is asked while the export is
    // being handled.
    picker_->chosen = file;
    // The text is only typed and nothing is rendered after it. The export reads the stored filter
    // and the history itself, so it does not depend on the cards shown.
    Type(QStringLiteral("winget"));
    Click(QStringLiteral("Verlauf exportieren"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(file); }));
    ASSERT_EQ(picker_->asked.size(), 1U);
    EXPECT_EQ(picker_->asked[0].suggestedName, "VKZ-Verlauf.txt");
    // Alpha, the oldest, comes first and Beta is left out because neither its id nor its manager,
    // action or status contains "winget". 08:00 UTC is written as 09:00, the line break inside the
    // log stays as recorded, and nothing follows the last log.
    EXPECT_EQ(VkzTest::ReadFile(file), "27.12.2026 09:00 Alpha Erfolgreich\nZeile 1\r\nToken <vertraulich>\n\n"
                                       "27.12.2026 11:00 Gamma Erfolgreich\nentfernt");
}

TEST_F(HistoryPage, LogOpensRedactedInTheInformationDialog) {
    Lumapak::Core::Logging::SecretRedaction::Register("geheim-7731");
    Record({Entry("Alpha", "winget", "Install", "Erfolgreich", At(8), "Anmeldung mit geheim-7731")});
    // The log button belongs to the entry's card, which exists only after a render.
    window_->Render();
    Click(QStringLiteral("Protokoll anzeigen"));
    QDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Protokoll"));
    // The registered word is replaced in the dialog as well, while the recorded entry itself still
    // holds it.
    EXPECT_EQ(VkzDesktopTest::TextsOf(*dialog),
              (std::vector<std::string>{"DETAILS", "Protokoll", "Anmeldung mit <vertraulich>", "Schließen"}));
    ASSERT_TRUE(Answer(QStringLiteral("Protokoll"), QStringLiteral("Schließen")));
}

// The retry scans, plans against the recorded target, asks with the plan text and runs only when
// confirmed; a target that is gone ends with the planning's refusal and no dialog.
TEST_F(HistoryPage, RetryRunsThePlannedTargetOnlyWhenConfirmed) {
    const auto update = packages_.Row("Demo.App", "1.0", "2.0");
    // The workspace gets the manager that made the packages, so the retry's scan asks the same one
    // the entry names.
    workspace_->SetManagers({{packages_.manager, "Windows", "Prüfung erfolgreich", std::nullopt}});
    // What the scan will find: version 1.0 installed and an update to 2.0, just as the entry has
    // recorded it.
    packages_.manager->SetInstalled({packages_.Make("Demo.App", "1.0", "")});
    packages_.manager->SetUpdates({update.Package()});
    Record({EntryOf(update, "Update")});
    window_->Render();

    Click(QStringLiteral("Erneuten Versuch planen"));
    QDialog* declined = OpenDialog();
    ASSERT_NE(declined, nullptr);
    // The plan names the version, the source and the environment found by the scan. The package
    // has no scope, so nothing stands between "Bereich:" and the dot.
    EXPECT_EQ(MessageOf(*declined), "Update: Demo.App (Demo.App)\nZielversion: 2.0\nFake · https://a.example/feed\n"
                                    "Windows\nBereich:  · Architektur: Managerstandard");
    ASSERT_TRUE(Answer(QStringLiteral("Gezielter erneuter Versuch"), QStringLiteral("Abbrechen")));
    // Only the entry recorded by the test is there, and the queue is empty, so declining left
    // nothing behind.
    EXPECT_EQ(workspace_->History().size(), 1U) << "a declined retry runs nothing";
    EXPECT_TRUE(workspace_->Queue().empty());

    // The page is built again before the second try, so the click meets a current card.
    window_->Render();
    Click(QStringLiteral("Erneuten Versuch planen"));
    ASSERT_TRUE(Answer(QStringLiteral("Gezielter erneuter Versuch"), QStringLiteral("Bestätigen & fortfahren")));
    // A second entry shows that the run has ended. The test also waits for scanning to stop, so
    // the manager's updates are not changed below while a scan is reading them.
    ASSERT_TRUE(PumpUntil([&] { return workspace_->History().size() == 2U && !workspace_->IsScanning(); }));
    const auto ran = workspace_->History().back();
    EXPECT_EQ(ran.PackageId, "Demo.App");
    EXPECT_EQ(ran.Operation, "Update");

    // The update is no longer offered, so the next scan cannot find the recorded target.
    packages_.manager->SetUpdates({});
    window_->Render();
    // Dialogs closed earlier may still be children of the window, so the test compares with this
    // count instead of expecting none.
    const auto before = window_->findChildren<QDialog*>().size();
    QPushButton* retry = VkzDesktopTest::ButtonOf(*window_, QStringLiteral("Erneuten Versuch planen"));
    ASSERT_NE(retry, nullptr);
    VkzDesktopTest::InLoop([&] { retry->click(); });
    // The refusal appears in the status line once scan and planning are over. Only its beginning
    // is compared, so the rest of the sentence is free to change.
    EXPECT_TRUE(PumpUntil([&] {
        return window_->StatusText().text().startsWith(QStringLiteral("Das ursprüngliche Ziel"));
    })) << window_->StatusText().text().toStdString();
    EXPECT_EQ(window_->findChildren<QDialog*>().size(), before) << "nothing is asked";
    // Still the recorded entry and the one confirmed run, so the refused retry has added nothing
    // to the history.
    EXPECT_EQ(workspace_->History().size(), 2U);
}

} // namespace

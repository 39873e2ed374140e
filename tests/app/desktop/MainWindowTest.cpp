/*
 * Drives the main window through its public methods and checks the texts, sizes, colours, pages
 * and status it then shows. The fixture opens a window before each case; a case changes the
 * workspace, the page or a fake service and reads the widgets back. Cases call UpdateStatus or
 * RefreshTick themselves, which lets them compare render counts before and after a change. Results
 * that arrive later, from tasks, other threads or the X server, are awaited with PumpUntil. Two
 * local classes record opened addresses and answer for the URL scheme's handler.
 */
#include "CardFakes.h"
#include "DesktopTestSupport.h"
#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Records the addresses the program opens as the desktop would.
class OpenedAddresses : public QObject {
    Q_OBJECT

public:
    // Kept in order of arrival. The notification case compares the whole list, so an address
    // opened twice fails as well.
    std::vector<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices finds this slot at run time by the string "Open" given to setUrlHandler.
    // After a rename the code would still compile, but no address would arrive here.
    void Open(const QUrl& url) { opened.push_back(url); }
};

namespace {

using VKZ::UpdateManager::MainWindow;
namespace PageParts = VKZ::UpdateManager::PageParts;
using VKZ::UpdateManager::VkzBrand;
using VkzDesktopTest::Mix;
using VkzDesktopTest::Near;
using VkzDesktopTest::WindowFixture;
namespace Runtime = Lumapak::Core::Runtime;

class MainWindowFrame : public WindowFixture {
protected:
    void SetUp() override {
        // getenv gives null when the variable is unset. The null test has to stay in front,
        // because a string_view must not be built from a null pointer.
        if (const char* platform = std::getenv("QT_QPA_PLATFORM");
            platform != nullptr && std::string_view(platform) == "xcb") {
            // The same cases run offscreen under the sanitizer; in an X server Qt's own D-Bus thread
            // leaves libdbus read buffers behind at exit, which no code of ours can free.
            VKZ_SKIP_UNDER_ASAN("Qt's xcb platform leaks libdbus buffers");
        }
        OpenWindow();
    }
};

// Collects from the whole widget tree, since findChildren descends into nested widgets. Hidden
// widgets are included too, so a text in the result need not be on screen. Empty labels are left
// out, while buttons are taken even without text.
std::vector<std::string> Texts(const QWidget& window) {
    std::vector<std::string> texts;
    for (const auto* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        }
    }
    for (const auto* button : window.findChildren<QPushButton*>()) {
        texts.push_back(button->text().toStdString());
    }
    return texts;
}

// Checks the state right after opening, before StartAsync. The expected texts are looked up one by
// one, so neither their order nor additional texts matter.
TEST_F(MainWindowFrame, ShowsTheBrandAndFrameTexts) {
    MainWindow& window = *window_;
    const auto texts = Texts(window);
    for (const std::string expected : {"VKZ",
                                       "UPDATE MANAGER",
                                       "   DEIN ARBEITSPLATZ",
                                       "●  Lokal verbunden",
                                       "Windows · x64 · Ohne Konto",
                                       "Beenden",
                                       "MORVANE SOLUTIONS",
                                       "MORVANE SOLUTIONS  /  UPDATE MANAGER",
                                       "Übersicht",
                                       "Jetzt prüfen  ↻",
                                       "Manager werden erkannt …",
                                       "Übersicht",
                                       "Updates",
                                       "Installiert",
                                       "Paketsuche",
                                       "Umgebungen",
                                       "Softwareprofile",
                                       "Verlauf",
                                       "Einstellungen",
                                       "0"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    EXPECT_EQ(window.windowTitle(), "VKZ Update Manager");
    EXPECT_EQ(window.TitleText().text(), "Übersicht");
    EXPECT_EQ(window.StatusText().text(), "Manager werden erkannt …");
    EXPECT_TRUE(window.FooterText().text().isEmpty());
    // The button stays disabled until the window is initialised; StatusAndFooterFollowTheWorkspace
    // follows it to the enabled state.
    EXPECT_FALSE(window.ScanButton().isEnabled());
    EXPECT_TRUE(VkzBrand::HasStyleClass(window.ScanButton(), "primary"));
    // isHidden reports the widget's own state. isVisible would also be false merely because the
    // window has not been shown, and so would prove nothing here.
    EXPECT_TRUE(window.Progress().isHidden());
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(MainWindowFrame, HasTheWindowAndSidebarSizes) {
    MainWindow& window = *window_;
    window.show();
    // Lets the pending show and layout events run, so that the sidebar has its final width when it
    // is measured.
    QApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1320, 850));
    EXPECT_EQ(window.minimumSize(), QSize(950, 650));
    EXPECT_EQ(window.Sidebar().width(), 228);
    window.resize(400, 300);
    // Qt bounds a resize by the minimum size, so the request for 400 x 300 ends at 950 x 650.
    EXPECT_EQ(window.size(), QSize(950, 650));
}

TEST_F(MainWindowFrame, PaintsTheBrandColours) {
    MainWindow& window = *window_;
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    // The probe points are fixed pixel positions for this size. A grab with a device pixel ratio
    // of 2 would be 2640 x 1700 and move each of them, so the case stops here instead of reporting
    // wrong colours.
    ASSERT_EQ(image.size(), QSize(1320, 850));
    struct Probe {
        const char* where;
        QPoint at;
        QColor expected;
        int tolerance;
    };
    // The two ends of the sidebar's diagonal gradient. Halfway between (16, 31, 48) and (11, 21,
    // 35) lies about (13, 26, 41), which is 5 away from either end in green, more than the middle
    // probe's tolerance of 3. The border probe at x = 227 hits the last column of the 228 px
    // sidebar.
    const QColor sidebarFrom("#101F30");
    const QColor sidebarTo("#0B1523");
    for (const Probe& probe : std::vector<Probe>{
             {"window", {700, 400}, QColor("#080F1A"), 1},
             {"window, right edge", {1310, 10}, QColor("#080F1A"), 1},
             {"sidebar top-left", {1, 1}, sidebarFrom, 2},
             {"sidebar bottom-right", {225, 848}, sidebarTo, 2},
             {"sidebar middle", {113, 425}, Mix(sidebarFrom, sidebarTo, 0.5), 3},
             {"sidebar border", {227, 400}, QColor("#1D3045"), 1},
         }) {
        const QColor pixel = image.pixelColor(probe.at);
        EXPECT_TRUE(Near(pixel, probe.expected, probe.tolerance))
            << probe.where << ": " << pixel << " not " << probe.expected;
    }
    // The brand mark sits in the sidebar's top left, the accent in "UPDATE MANAGER" beside it.
    const auto* mark = window.findChild<QLabel*>("BrandMark");
    ASSERT_NE(mark, nullptr);
    // mapTo gives the mark's position in window coordinates however deeply it is nested. The
    // sidebar's geometry is relative to its own parent, so the containment check needs that
    // parent's origin to be the window's.
    const QRect markRect(mark->mapTo(&window, QPoint(0, 0)), mark->size());
    EXPECT_EQ(markRect.size(), QSize(48, 48));
    EXPECT_TRUE(window.Sidebar().geometry().contains(markRect));
    // A mark that painted nothing would leave the sidebar's gradient showing at its centre.
    EXPECT_FALSE(Near(image.pixelColor(markRect.center()), sidebarFrom, 10));
}

TEST_F(MainWindowFrame, NavigatesByTheSidebarWithOneSelectedButtonAndThePageGlyphs) {
    struct Case {
        const char* page;
        char32_t glyph;
    };
    for (const Case& c : {Case{"Übersicht", 0xE80F}, Case{"Updates", 0xE895}, Case{"Installiert", 0xE8B7},
                          Case{"Paketsuche", 0xE721}, Case{"Umgebungen", 0xE7F4}, Case{"Softwareprofile", 0xE8A5},
                          Case{"Verlauf", 0xE81C}, Case{"Einstellungen", 0xE713}, Case{"Unbekannt", 0xE713}}) {
        EXPECT_EQ(MainWindow::PageGlyph(c.page), c.glyph) << c.page;
        QPushButton* button = window_->NavigationButtonOf(c.page);
        // "Unbekannt" ends here: PageGlyph gives it the same glyph as "Einstellungen", but it has
        // no button, which the last line of the case confirms.
        if (button == nullptr) {
            continue;
        }
        EXPECT_EQ(button->accessibleName().toStdString(), c.page);
        EXPECT_TRUE(VkzBrand::HasStyleClass(*button, "nav"));
        button->click();
        EXPECT_EQ(window_->CurrentPage(), c.page);
        EXPECT_EQ(window_->TitleText().text().toStdString(), c.page);
        for (const auto page : MainWindow::Pages) {
            // All buttons are compared after each click, so the case also fails when the button
            // selected before keeps its "selected" class.
            EXPECT_EQ(VkzBrand::HasStyleClass(*window_->NavigationButtonOf(page), "selected"), page == c.page)
                << c.page << " / " << page;
        }
    }
    EXPECT_EQ(window_->NavigationButtonOf("Unbekannt"), nullptr);
}

TEST_F(MainWindowFrame, PagesFillTheHostThroughTheirBuildersOnEachRender) {
    int builds = 0;
    // The window keeps this function and calls it again on later renders. The counter therefore
    // tells how often the page was really built.
    window_->SetPageBuilder("Installiert", [&](MainWindow& window, QVBoxLayout& host) {
        ++builds;
        host.addWidget(PageParts::Label("Installierte Pakete", 14));
        host.addWidget(&window.FilterBox());
        // Adding the box to the page gives it a new parent, and Qt hides a widget when its parent
        // changes, so the builder shows it again.
        window.FilterBox().show();
    });
    window_->Navigate("Installiert");
    // Navigate renders at once; no RefreshTick is needed in between.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(window_->PageHost().count(), 2);
    window_->Navigate("Verlauf");
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(window_->PageHost().count(), 0) << "a page without a builder shows nothing";
    // The box is a direct child of the window again although its page has been emptied. Had it
    // been deleted with the page's other widgets, the next builder that adds it would use a
    // dangling reference.
    EXPECT_EQ(window_->FilterBox().parentWidget(), window_.get()) << "the window keeps its box between pages";
}

TEST_F(MainWindowFrame, TheBadgeCountsAllowedUpdatesOnly) {
    window_->UpdateStatus();
    EXPECT_TRUE(window_->Badge().isHidden());
    EXPECT_EQ(window_->BadgeText().text(), "0");

    // The last member is the manager's error. nullopt means the check went well;
    // StatusAndFooterFollowTheWorkspace fills it in to get a failed check.
    workspace_->SetManagers({{packages_.manager, "Windows", "Erkannt: 1.0", std::nullopt}});
    auto excluded = packages_.Row("Excluded", "1.0", "2.0");
    workspace_->ReplaceInventory({}, {packages_.Row("A", "1.0", "2.0"), packages_.Row("B", "1.0", "1.5"),
                                      packages_.Row("C", "3.0", "4.0"), excluded});
    // Four updates are in the inventory and the policy takes one out of the count, so the badge
    // shows 3.
    workspace_->ChangePolicy(excluded, [](auto& policy) { policy.Excluded = true; });
    window_->UpdateStatus();
    EXPECT_FALSE(window_->Badge().isHidden());
    EXPECT_EQ(window_->BadgeText().text(), "3");
}

TEST_F(MainWindowFrame, NavigationButtonsShowTheirWholeLabelAndACompactBadge) {
    workspace_->SetManagers({{packages_.manager, "Windows", "Erkannt: 1.0", std::nullopt}});
    // A single update makes the badge text "1", one digit, and the size limits at the end of the
    // case apply to that.
    workspace_->ReplaceInventory({}, {packages_.Row("A", "1.0", "2.0")});
    window_->show();
    window_->UpdateStatus();
    QApplication::processEvents();
    for (const auto page : MainWindow::Pages) {
        const QPushButton* button = window_->NavigationButtonOf(page);
        for (const QLabel* label : button->findChildren<QLabel*>()) {
            // Skips labels of one character, namely the icon glyph and the badge's digit. For the
            // others a width below the size hint would cut the text.
            if (label->text().size() > 1) {
                EXPECT_GE(label->width(), label->sizeHint().width()) << page;
                EXPECT_EQ(label->contentsMargins(), QMargins()) << page << ": the button's padding is its own";
            }
        }
    }
    // 11 px text with 2 px above and below.
    EXPECT_LE(window_->Badge().height(), 11 + 4 + 6);
    // At most 26 px wide and, by the line before, 21 px high, so a badge stretched by the button's
    // layout fails.
    EXPECT_LE(window_->Badge().width(), 7 + 7 + 12);
}

TEST_F(MainWindowFrame, StatusAndFooterFollowTheWorkspace) {
    // Before initialisation UpdateStatus already fills the footer, but it leaves the status text
    // and the disabled button alone.
    window_->UpdateStatus();
    EXPECT_EQ(window_->StatusText().text(), "Manager werden erkannt …") << "unchanged before initialisation";
    EXPECT_EQ(window_->FooterText().text(),
              "Bereit, wenn du es bist. Änderungen werden vorab bestätigt und anschließend geprüft.");
    EXPECT_FALSE(window_->ScanButton().isEnabled());

    {
        // The lock lasts for this block. It has to be released before StartAsync, since holding it
        // would keep the state from everyone else who locks it. The setting must be off before the
        // start, or a check would begin by itself and change the status.
        const auto state = workspace_->State()->Lock();
        state->CheckOnStartup = false;
    }
    window_->StartAsync();
    ASSERT_TRUE(PumpUntil([&] { return window_->IsInitialised(); }));
    window_->UpdateStatus();
    EXPECT_TRUE(window_->ScanButton().isEnabled());
    // An error text makes this manager count as failed, which gives the "1" at the end of the
    // status line.
    workspace_->SetManagers({{packages_.manager, "Windows", "Fehler", std::string("kaputt")}});
    window_->UpdateStatus();
    const auto status = window_->StatusText().text().toStdString();
    // The middle of the line depends on the time of the check, so just its start and end are
    // compared.
    EXPECT_TRUE(status.starts_with("Letzte Prüfung: ")) << status;
    EXPECT_TRUE(status.ends_with("   ·   1 fehlgeschlagene Prüfungen")) << status;
    EXPECT_EQ(window_->ScanButton().text(), "Jetzt prüfen  ↻");

    // Five items are queued but the footer names the last four, so "One" is missing from the
    // expected text.
    for (const char* id : {"One", "Two", "Three", "Four", "Five"}) {
        auto item = std::make_shared<VKZ::UpdateManager::Core::QueueItem>(
            packages_.Make(id, "1.0", "2.0"), "Windows", Lumapak::PackageEngine::Enums::OperationType::Update);
        item->SetStatus("Vorgemerkt");
        workspace_->AddToQueue(item);
    }
    // A finished check that found gsudo 2.6.0.
    auto elevation = std::make_shared<VkzDesktopTest::FakeElevation>();
    // The fake has to be in place before CheckGsudoAsync, which then waits on the fake's source.
    // SetResult below supplies the answer, so the case decides when the check ends.
    window_->SetElevationServices(elevation);
    const auto check = window_->CheckGsudoAsync();
    elevation->check->source.SetResult(VkzDesktopTest::GsudoOffer("2.6.0"));
    // The result is dropped on purpose: if the check did not finish, the footer comparison below
    // would fail and show the actual text.
    static_cast<void>(PumpUntil([&] { return check.IsCompleted(); }));
    window_->UpdateStatus();
    // The offer comes after the queue entries, joined by the same separator.
    EXPECT_EQ(window_->FooterText().text(), "Two: Vorgemerkt  ·  Three: Vorgemerkt  ·  Four: Vorgemerkt  ·  Five: "
                                            "Vorgemerkt  ·  gsudo 2.6.0 verfügbar – Angebot in der Übersicht.");
}

TEST_F(MainWindowFrame, ABurstOfChangesGivesOneRenderAndInputPagesOnlyTheStatus) {
    struct Case {
        const char* page;
        int renders;
    };
    for (const Case& c :
         {Case{"Übersicht", 1}, Case{"Updates", 1}, Case{"Installiert", 1}, Case{"Verlauf", 1}, Case{"Paketsuche", 0},
          Case{"Umgebungen", 0}, Case{"Softwareprofile", 0}, Case{"Einstellungen", 0}}) {
        window_->Navigate(c.page);
        // Uses up any refresh still pending from Navigate or the previous page, so that it is not
        // counted as a render of the burst.
        window_->RefreshTick();
        const int before = window_->RenderCount();
        workspace_->SetManagers({{packages_.manager, "Windows", "Erkannt: 1.0", std::nullopt}});
        workspace_->ReplaceInventory({}, {packages_.Row("A", "1.0", "2.0")});
        // The calls only mark the window as changed. The first tick below does the one render for
        // all five, and the second must find nothing left to do.
        for (int i = 0; i < 5; ++i) {
            workspace_->RaiseChanged();
        }
        window_->RefreshTick();
        window_->RefreshTick();
        // RenderCount runs on over the whole case, so the difference is compared. On input pages
        // it stays 0, while the badge still changes.
        EXPECT_EQ(window_->RenderCount() - before, c.renders) << c.page;
        EXPECT_EQ(window_->BadgeText().text(), "1") << c.page << ": the status is refreshed on every page";
        // Takes the badge back from "1", so the next page has to set it anew instead of passing
        // with the old text.
        workspace_->ReplaceInventory({}, {});
        workspace_->RaiseChanged();
        window_->RefreshTick();
    }
}

TEST_F(MainWindowFrame, RunUiTaskShowsCancellationOrTheRedactedFailure) {
    // Has to come before the failing work runs, because the secret is masked in messages handled
    // after its registration.
    Lumapak::Core::Logging::SecretRedaction::Register("hunter2-secret");
    struct Case {
        std::function<Runtime::Task<void>()> work;
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {[] { return Runtime::Run([] { throw Lumapak::Core::OperationCanceledError("weg"); }); },
              "Abgebrochen. Bereits erfolgte Paketänderungen werden nicht automatisch rückgängig gemacht."},
             {[]() -> Runtime::Task<void> { throw Lumapak::Core::IoError("Kennwort hunter2-secret abgelehnt"); },
              "Kennwort <vertraulich> abgelehnt"},
             {[] { return Runtime::Run([] { throw Lumapak::Core::IoError("Netz weg"); }); }, "Netz weg"},
         }) {
        // The cases fail in different ways. Runtime::Run stores the exception in the task, whereas
        // the second lambda is a plain function that throws while being called, before any task
        // exists; RunUiTask has to handle both. A cancellation shows the fixed text, not its own
        // message "weg".
        window_->RunUiTask(c.work);
        EXPECT_TRUE(PumpUntil([&] { return window_->StatusText().text().toStdString() == c.status; }))
            << window_->StatusText().text().toStdString() << " instead of " << c.status;
    }
    EXPECT_TRUE(Logged("Netz weg"));
    // The log must not hold the secret either, so masking the status line alone would not be
    // enough.
    EXPECT_FALSE(Logged("hunter2-secret"));
}

// In an initialised window the routine status comes back on every refresh; a failure the user must
// read stays until their next action, and a success clears an old one, but not one newer than itself.
TEST_F(MainWindowFrame, AFailureStaysInTheStatusLineUntilTheNextActionOrSuccess) {
    {
        const auto state = workspace_->State()->Lock();
        state->CheckOnStartup = false;
    }
    window_->StartAsync();
    ASSERT_TRUE(PumpUntil([&] { return window_->IsInitialised(); }));
    // Reads the label anew on each call, which lets PumpUntil use these lambdas as conditions that
    // change over time.
    const auto status = [&] { return window_->StatusText().text().toStdString(); };
    const auto routine = [&] { return status().starts_with("Letzte Prüfung: "); };
    // Returns a function that makes a fresh failing task per call. The message is copied into each
    // lambda, since the work can run after fail itself has returned.
    const auto fail = [](std::string message) {
        return [message] { return Runtime::Run([message] { throw Lumapak::Core::InvalidDataError(message); }); };
    };
    const std::string refused = "Das ursprüngliche Ziel fehlt, ist gesperrt oder nicht mehr eindeutig.";

    // One page of each kind: "Verlauf" renders when the workspace changes, "Einstellungen"
    // refreshes just its status. The failure must survive both.
    for (const char* page : {"Verlauf", "Einstellungen"}) {
        SCOPED_TRACE(page);
        window_->Navigate(page);
        window_->RunUiTask(fail(refused));
        ASSERT_TRUE(PumpUntil([&] { return status() == refused; })) << status();
        // From here the status is refreshed in each way the window offers: by a tick after a
        // change, by a full render and directly.
        workspace_->RaiseChanged();
        window_->RefreshTick();
        window_->Render();
        window_->UpdateStatus();
        EXPECT_EQ(status(), refused) << "routine refreshes keep it";

        window_->RunUiTask([] { return Runtime::CompletedTask(); });
        EXPECT_TRUE(PumpUntil(routine)) << "a success clears it: " << status();
        window_->RefreshTick();
        EXPECT_TRUE(routine()) << status();
    }

    // A failure that comes while a longer action runs outlives that action's success.
    Runtime::TaskCompletionSource<void> longer;
    // This task stays open until SetResult below, so it starts before the failure and ends after
    // it. Its success is thus older than the message and must not clear it.
    window_->RunUiTask([&] { return longer.GetTask(); });
    window_->RunUiTask(fail("Eine gültige Uhrzeit eingeben."));
    ASSERT_TRUE(PumpUntil([&] { return status() == "Eine gültige Uhrzeit eingeben."; })) << status();
    longer.SetResult();
    // The condition is never true, so this simply processes events for 50 ms. That gives the late
    // success time to clear the message wrongly; without the wait the next check would pass too
    // early.
    static_cast<void>(PumpUntil([] { return false; }, std::chrono::milliseconds(50)));
    EXPECT_EQ(status(), "Eine gültige Uhrzeit eingeben.");
    window_->RunUiTask([] { return Runtime::CompletedTask(); });
    EXPECT_TRUE(PumpUntil(routine)) << "the next action takes its place: " << status();
}

TEST_F(MainWindowFrame, TheFilterBoxesKeepFocusAndSelectionAcrossRenders) {
    struct Case {
        const char* page;
        // A pointer to the getter, because "Verlauf" has a filter box of its own while the other
        // two pages share one.
        QLineEdit& (MainWindow::*box)() const;
    };
    for (const Case& c : {Case{"Updates", &MainWindow::FilterBox}, Case{"Installiert", &MainWindow::FilterBox},
                          Case{"Verlauf", &MainWindow::HistoryFilterBox}}) {
        QLineEdit& box = ((*window_).*(c.box))();
        // The reference is captured to the widget itself, not to the loop's local name, so the
        // builder stays usable after this round.
        window_->SetPageBuilder(c.page, [&box](MainWindow&, QVBoxLayout& host) {
            host.addWidget(PageParts::Label("Liste", 14));
            host.addWidget(&box);
            box.show();
        });
        window_->show();
        window_->activateWindow();
        // A widget has keyboard focus only in the active window. Setting it directly avoids
        // depending on a window manager, which the offscreen platform does not have.
        QApplication::setActiveWindow(window_.get());
        window_->Navigate(c.page);
        box.setText(QStringLiteral("python"));
        box.setFocus();
        // A start of 4 and a length of -3 select backwards to position 1. The same text selected
        // forwards would leave the caret at 4, so the cursor check below notices a selection
        // restored in the wrong direction.
        box.setSelection(4, -3); // "yth", caret at its start
        QApplication::processEvents();
        ASSERT_TRUE(box.hasFocus()) << c.page;

        // The render empties the page and the builder adds the box again. Changing the parent
        // drops the focus, so the window has to restore it along with the selection.
        workspace_->RaiseChanged();
        window_->RefreshTick();
        EXPECT_TRUE(box.hasFocus()) << c.page;
        EXPECT_EQ(box.selectedText(), "yth") << c.page;
        EXPECT_EQ(box.cursorPosition(), 1) << c.page;
        EXPECT_EQ(box.text(), "python") << c.page;
    }
}

// Keystrokes from the X server (xdotool) while the workspace keeps changing: none is lost and the box
// keeps the focus. Runs under Xvfb only (desktop.Xvfb.*).
TEST_F(MainWindowFrame, TypingIntoTheFilterBoxSurvivesRendersInAnXServer) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::error_code missing;
    // exists gets an error_code so that a file system error means a skipped case and not an
    // exception.
    if (platform == nullptr || std::string_view(platform) != "xcb" ||
        !std::filesystem::exists("/usr/bin/xdotool", missing)) {
        GTEST_SKIP() << "needs an X server and xdotool";
    }
    QLineEdit& box = window_->FilterBox();
    window_->SetPageBuilder("Updates", [&box](MainWindow&, QVBoxLayout& host) {
        host.addWidget(PageParts::Label("Liste", 14));
        host.addWidget(&box);
        box.show();
    });
    window_->show();
    window_->activateWindow();
    window_->Navigate("Updates");
    box.setFocus();
    // The X server grants focus asynchronously. Keystrokes sent before that would go elsewhere and
    // look like lost input.
    ASSERT_TRUE(PumpUntil([&] { return box.hasFocus(); }));
    const std::string typed = "python-3.12 numpy";
    Lumapak::Platform::Process xdotool;
    xdotool.StartInfo().FileName = "/usr/bin/xdotool";
    // The arguments are passed separately, so the text with its space remains one argument. With
    // 30 ms per key the 17 characters take about half a second, long enough for many renders in
    // between.
    xdotool.StartInfo().ArgumentList = {"type", "--delay", "30", typed};
    ASSERT_TRUE(xdotool.Start());
    // Each round changes the workspace, renders and then delivers waiting key events, so
    // keystrokes fall between renders.
    while (!xdotool.HasExited()) {
        workspace_->RaiseChanged();
        window_->RefreshTick();
        QApplication::processEvents();
    }
    // The last key events can still be on their way when xdotool has exited, so the full text is
    // awaited.
    EXPECT_TRUE(PumpUntil([&] { return box.text().toStdString() == typed; })) << box.text().toStdString();
    EXPECT_TRUE(box.hasFocus());
    EXPECT_GT(window_->RenderCount(), static_cast<int>(typed.size())) << "each keystroke and change rendered";
}

TEST_F(MainWindowFrame, ActivationByArgumentsOpensUpdatesOnlyForTheUpdatesAddress) {
    struct Case {
        std::vector<std::string> arguments;
        const char* page;
    };
    for (const Case& c : std::vector<Case>{
             {{"vkzupdatemanager://updates"}, "Updates"},
             {{"--tray", "VKZUPDATEMANAGER://UPDATES"}, "Updates"},
             {{"vkzupdatemanager://settings"}, "Verlauf"},
             {{"updates"}, "Verlauf"},
             {{"https://updates"}, "Verlauf"},
             {{}, "Verlauf"},
         }) {
        // Each case starts hidden on a page that is not "Updates". An address that is not accepted
        // must leave this page, and the accepted ones match regardless of upper or lower case and
        // of their place among the arguments.
        window_->Navigate("Verlauf");
        window_->hide();
        window_->ActivateFromArguments(c.arguments);
        // back() on an empty vector is undefined, hence the separate text for the case without
        // arguments.
        EXPECT_EQ(window_->CurrentPage(), c.page) << (c.arguments.empty() ? "" : c.arguments.back());
        EXPECT_TRUE(window_->isVisible()) << "every activation brings the window up";
    }
}

// The user's handler of the program's URL scheme: this program's command or another's.
class SchemeHandler final : public Lumapak::Platform::ISessionIntegration {
public:
    explicit SchemeHandler(bool ours) : ours_(ours) {}
    Lumapak::Platform::SessionKind Kind() const override { return Lumapak::Platform::SessionKind::Xdg; }
    std::optional<std::string> SchemeCommand(std::string_view) const override {
        // The first text equals the one SchemeCommandsFor returns, so the handler is recognised as
        // this program's. "other %u" does not match and stands for another program.
        return ours_ ? "program %u" : "other %u";
    }
    std::vector<std::string> SchemeCommandsFor(const std::string&) const override { return {"program %u"}; }
    // The autostart methods do nothing, so the cases leave the user's real autostart entries
    // untouched.
    void SetAutostartEntry(std::string_view, const std::string&, std::string_view) override {}
    void RemoveAutostartEntry(std::string_view) override {}

private:
    bool ours_;
};

TEST_F(MainWindowFrame, AnUpdateNotificationOpensUpdatesWhenClicked) {
    struct Case {
        const char* name;
        bool handlerOurs;
        bool portable;
        // Whether the click goes out as the address (to the program the handler starts).
        bool byAddress;
    };
    // The click goes out as an address just in the second case, with the program's own handler and
    // no portable data. In the other two the window switches the page itself.
    for (const Case& c : {Case{"another handler", false, false, false}, Case{"our handler", true, false, true},
                          Case{"our handler, portable data", true, true, false}}) {
        SCOPED_TRACE(c.name);
        // Lives for one round; its destructor removes the fake session before the next case
        // installs another.
        Lumapak::Platform::ScopedSessionIntegrationOverride session(std::make_shared<SchemeHandler>(c.handlerOurs));
        VkzTest::TempDir installation;
        if (c.portable) {
            // The marker file has to exist before the directory is resolved. The assertion below
            // confirms that the portable mode really took effect, as the case would otherwise test
            // the same thing as the one before.
            VkzTest::WriteFile(installation / "ForceVKZPortable", "");
            Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(installation.Path());
            ASSERT_TRUE(Lumapak::Core::Data::AppPaths::ResolvedPortableDataDirectory());
        }
        OpenedAddresses addresses;
        // Sends this scheme's addresses to the recorder, so that opening one does not start a
        // program on the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("vkzupdatemanager"), &addresses, "Open");
        window_->Navigate("Übersicht");
        notifications_->shown.clear();
        window_->ShowUpdateNotification("3 erlaubte Updates verfügbar.");
        ASSERT_EQ(notifications_->shown.size(), 1u);
        EXPECT_EQ(notifications_->shown[0].Title, "VKZ Update Manager");
        EXPECT_EQ(notifications_->shown[0].Body, "3 erlaubte Updates verfügbar.");
        EXPECT_TRUE(notifications_->shown[0].DefaultAction) << "every update notification can be clicked";
        window_->hide();
        // Reports the click from another thread. After join the UI thread has processed no events
        // yet, so the page must still be the old one; a change at this point would mean widgets
        // were touched from the wrong thread.
        std::thread server([&] {
            notifications_->Tell(notifications_->LastId(), VKZ::UpdateManager::INotificationServer::Outcome::Activated);
        });
        server.join();
        EXPECT_EQ(window_->CurrentPage(), "Übersicht") << "the click is handled on the UI thread";
        if (c.byAddress) {
            ASSERT_TRUE(PumpUntil([&] { return !addresses.opened.empty(); }));
            EXPECT_EQ(addresses.opened, std::vector<QUrl>{QUrl(QStringLiteral("vkzupdatemanager://updates"))});
            // The handler's start forwards the address to this window.
            window_->ActivateFromArguments({addresses.opened[0].toString().toStdString()});
        }
        EXPECT_TRUE(PumpUntil([&] { return window_->CurrentPage() == "Updates"; }));
        EXPECT_TRUE(window_->isVisible());
        // Must happen before the recorder goes out of scope at the end of the round, or Qt would
        // keep a handler pointing at a destroyed object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("vkzupdatemanager"));
        if (!c.byAddress) {
            // Checked after the page has changed, so an address opened along the way would already
            // be recorded.
            EXPECT_TRUE(addresses.opened.empty());
        }
        // Ends the override, so that later cases do not resolve their data directory to a
        // temporary folder that is deleted with this round.
        Lumapak::Core::Data::AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
    }
}

TEST_F(MainWindowFrame, WithoutANotificationTheStatusLineTellsOfTheUpdates) {
    // With notifications unavailable the window puts the message into its status line and adds the
    // hint where to look.
    notifications_->setting = VKZ::UpdateManager::NotificationSetting::Unavailable;
    window_->ShowUpdateNotification("2 erlaubte Updates verfügbar.");
    EXPECT_EQ(window_->StatusText().text(), "2 erlaubte Updates verfügbar. Öffne die Ansicht Updates.");
    const int before = window_->RenderCount();
    // One tick must give exactly one render more, on the start page, which is among those that
    // render after a change.
    window_->RefreshTick();
    EXPECT_EQ(window_->RenderCount(), before + 1) << "the window was marked dirty";
}

} // namespace

#include "MainWindowTest.moc"

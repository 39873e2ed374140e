// "Paketsuche" over a workspace whose one scripted manager answers the searches: the page's texts
// before and after a search, results kept across pages until the next search, a failed search
// keeping them, and a hit's installation starting with the options form.

#include "ManagerSetSupport.h"
#include "PageTestSupport.h"
#include "WindowTestSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Packages::Package;
using VKZ::UpdateManager::MainWindow;
using VkzDesktopTest::ButtonOf;
using VkzDesktopTest::PageTexts;
using VkzDesktopTest::Shown;

// The texts in the order the page shows them. The bracketed one is the box's hint, not its
// content: it reads the same while the box holds "Demo".
const std::vector<std::string> EmptyPage{
    "[Paketname oder genaue Paket-ID]", "In erkannten Paketmanagern suchen", QString(QChar(0xE721)).toStdString(),
    "Dein nächstes Lieblingswerkzeug?",
    "Suche nach einem Namen oder einer Paket-ID. Vor der Installation wählst du das konkrete Ziel."};

class SearchPage : public VkzDesktopTest::WindowFixture {
protected:
    // The folder override is set once data_ exists and before SetUp opens the window. The
    // destructor's body lifts it while the folder is still there, since members are destroyed
    // after it.
    SearchPage() : loaderOverride_(loaders_) { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path()); }
    ~SearchPage() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    void SetUp() override {
        manager_->MutableProperties().DisplayName = "Fake Manager";
        // Answers in a fixed order: wait for the gate if there is one, then fail if asked to, then
        // match. The match is a case-sensitive part of the name, so "Demo" gives two hits and
        // "Tool" one.
        manager_->OnSearch = [this](std::string_view query) -> PackageList {
            if (gate_.valid()) {
                gate_.wait();
            }
            if (fail_) {
                throw Lumapak::Core::InvalidOperationError("Suche fehlgeschlagen: Index nicht erreichbar");
            }
            PackageList hits;
            for (const std::string name : {"Demo App", "Demo Tool"}) {
                if (name.find(query) != std::string::npos) {
                    hits.push_back(std::make_shared<Package>(name, name + ".Id", "", "", source_, manager_));
                }
            }
            return hits;
        };
        // The workspace gets its managers from this table, so the override must be in place before
        // it is initialized below. The row's name "Windows" appears again in each hit's
        // description.
        table_ = std::make_unique<Core::ManagerConstructorTable>(
            std::vector<Core::ManagerConstructorRow>{WorkspaceTest::FixedRow("Windows", manager_)});
        tableOverride_ = std::make_unique<Core::ScopedManagerConstructorTableOverride>(*table_);
        OpenWindow();
        workspace_->InitializeAsync().Get();
        window_->RegisterPages();
        window_->Navigate("Paketsuche");
    }
    void TearDown() override {
        // The workspace belongs to the base fixture and would outlive this class's members. It is
        // dropped here, while the manager, the loaders and the table override it works with still
        // exist.
        WindowFixture::TearDown();
        workspace_.reset();
    }

    // Types the query, presses the search button and waits until the search has ended.
    void SearchFor(const QString& query) {
        window_->SearchBox().setText(query);
        // Render count and status are noted before the click. Without them the wait below could
        // end at once, because the button still has its usual text before the search has begun.
        // Either one changing is enough, as a failed search may show itself only in the status.
        const int renders = window_->RenderCount();
        const QString status = window_->StatusText().text();
        ButtonOf(*window_->PageHost().parentWidget(), QStringLiteral("In erkannten Paketmanagern suchen"))->click();
        // The button is back once the search ended.
        ASSERT_TRUE(PumpUntil([&] {
            return (window_->RenderCount() > renders || window_->StatusText().text() != status) &&
                   ButtonOf(*window_->PageHost().parentWidget(), QStringLiteral("In erkannten Paketmanagern suchen")) !=
                       nullptr;
        }));
    }

    VkzTest::TempDir data_;
    // Declared before the override that refers to them, so the override is lifted first at the
    // end. The same order holds for the table and its override.
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<Core::ManagerConstructorTable> table_;
    std::unique_ptr<Core::ScopedManagerConstructorTableOverride> tableOverride_;
    std::shared_ptr<WorkspaceTest::ScriptedManager> manager_ =
        std::make_shared<WorkspaceTest::ScriptedManager>("Fake", "fake");
    // Built from *manager_, so it must stay declared after it. The address carries a user and
    // password so that the test can see the page leave them out.
    std::shared_ptr<ModelTest::FakeSource> source_ =
        std::make_shared<ModelTest::FakeSource>(*manager_, "main", "https://user:pw@feed.example/v3/index.json");
    bool fail_ = false;
    // When set, a search waits for it.
    std::shared_future<void> gate_;
};

TEST_F(SearchPage, ShowsTheEmptyStateUntilASearchFindsHitsAndAgainForABlankQuery) {
    EXPECT_EQ(PageTexts(*window_), EmptyPage) << "before the first search";
    SearchFor(QStringLiteral("Demo"));
    // The address appears here without the user and password the source was given.
    const std::string describe = "    → \nFake Manager · https://feed.example/v3/index.json\nWindows · Managerstandard";
    EXPECT_EQ(PageTexts(*window_),
              (std::vector<std::string>{"[Paketname oder genaue Paket-ID]", "In erkannten Paketmanagern suchen",
                                        "Demo App", "Demo App.Id" + describe, "Installation planen", "Demo Tool",
                                        "Demo Tool.Id" + describe, "Installation planen"}));
    EXPECT_EQ(window_->SearchBox().text(), QStringLiteral("Demo")) << "the box keeps its text";
    // The two hits from before go as well: a blank query replaces the results, where a failed
    // search would keep them.
    SearchFor(QStringLiteral("   "));
    EXPECT_EQ(PageTexts(*window_), EmptyPage) << "a blank query finds nothing";
}

TEST_F(SearchPage, ResultsStayAcrossPagesAndAFailedSearchKeepsThem) {
    SearchFor(QStringLiteral("Tool"));
    const auto found = PageTexts(*window_);
    // Box, search button, and the hit's name, description and install button make five texts; two
    // hits would make eight.
    ASSERT_EQ(found.size(), 5U);
    window_->Navigate("Updates");
    window_->Navigate("Paketsuche");
    EXPECT_EQ(PageTexts(*window_), found);

    // "App" would have found "Demo App", so results that still show "Demo Tool" prove that the
    // failed search replaced nothing.
    fail_ = true;
    SearchFor(QStringLiteral("App"));
    EXPECT_TRUE(PumpUntil([&] {
        return window_->StatusText().text() == QStringLiteral("Suche fehlgeschlagen: Index nicht erreichbar");
    })) << window_->StatusText().text().toStdString();
    // Builds the page again, so the comparison covers the kept results and not just widgets left
    // standing.
    window_->Render();
    EXPECT_EQ(PageTexts(*window_), found);
}

// Enter in the box searches as the button does; while the search runs its button says so, and
// neither the button nor Enter starts a second one; once it ends the button is back.
TEST_F(SearchPage, EnterSearchesAndARunningSearchShowsItself) {
    // Holds the search open until set_value below. The wait blocks the thread the search runs on,
    // and the test goes on meanwhile, so that thread is not this one.
    std::promise<void> release;
    gate_ = release.get_future().share();
    int searches = 0;
    // The wrapper needs its own copy of the old function; calling manager_->OnSearch from inside
    // would call the wrapper again without end.
    const auto answer = manager_->OnSearch;
    manager_->OnSearch = [&searches, answer](std::string_view query) {
        ++searches;
        return answer(query);
    };
    window_->SearchBox().setText(QStringLiteral("Demo"));
    // sendEvent hands the key straight to the box instead of queueing it, so the event can live on
    // the stack.
    VkzDesktopTest::InLoop([&] {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&window_->SearchBox(), &enter);
    });
    QWidget& page = *window_->PageHost().parentWidget();
    QPushButton* running = ButtonOf(page, QStringLiteral("Suche läuft …"));
    ASSERT_NE(running, nullptr) << "the running search shows itself";
    EXPECT_FALSE(running->isEnabled());
    EXPECT_EQ(ButtonOf(page, QStringLiteral("In erkannten Paketmanagern suchen")), nullptr);
    // A disabled button stops clicks only. Enter reaches the search through the box, so it needs a
    // check of its own.
    VkzDesktopTest::InLoop([&] {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&window_->SearchBox(), &enter);
    });
    // Leaving and coming back builds the page while the search is still held, so its running state
    // must come from the window and not from the old button.
    window_->Navigate("Updates");
    window_->Navigate("Paketsuche");
    EXPECT_NE(ButtonOf(page, QStringLiteral("Suche läuft …")), nullptr) << "also after a render";

    release.set_value();
    ASSERT_TRUE(
        PumpUntil([&] { return ButtonOf(page, QStringLiteral("In erkannten Paketmanagern suchen")) != nullptr; }));
    // Read only after the button is back, when the hits are in and the counter no longer changes.
    const auto texts = PageTexts(*window_);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Demo Tool"), texts.end());
    EXPECT_EQ(searches, 1) << "Enter during the search started none";
}

TEST_F(SearchPage, AHitsInstallationStartsWithTheOptionsForm) {
    // The full name matches one package, so there is just one install button to find.
    SearchFor(QStringLiteral("Demo App"));
    ButtonOf(*window_->PageHost().parentWidget(), QStringLiteral("Installation planen"))->click();
    QDialog* dialog = VkzDesktopTest::OpenDialogOf(*window_);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Paketoptionen"));
    ButtonOf(*dialog, QStringLiteral("Abbrechen"))->click();
    // The closed dialog may be deleted a little later, so this waits until the window has none
    // left.
    ASSERT_TRUE(PumpUntil([&] { return window_->findChildren<QDialog*>().isEmpty(); }));
    EXPECT_TRUE(workspace_->Queue().empty());
    EXPECT_EQ(PageTexts(*window_).size(), 5U) << "planning leaves the results as they were";
}

} // namespace

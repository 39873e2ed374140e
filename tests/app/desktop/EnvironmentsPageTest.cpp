// "Umgebungen" over a workspace whose constructor table makes one scripted pip manager per
// interpreter and one .NET tool manager per manifest: the page's texts, what the two pickers add,
// the removal of the first equal entry, and the re-initialisation's order and failure.

#include "TargetPagesSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
using Core::EnvironmentSelection;
using VkzDesktopTest::TargetPageFixture;

// These tests follow a picked or removed target from the button to the saved state and back to the
// page. The scripted picker gives the answers set beforehand, the chosen paths become environment
// selections, and the workspace saves them, builds its managers anew, scans and lets the page
// render. The constructor of the Windows entry counts these runs, and the pip manager's callbacks
// record their order. Since the work goes on after the click has returned, a test notes the render
// count first and then waits for it to rise.
const std::string PageText = "Python-Installationen und virtuelle Umgebungen einzeln auswählen. Lokale .NET-Tools "
                             "benötigen das konkrete dotnet-tools.json. npm verwaltet ausschließlich globale Pakete; "
                             "package.json und Lockdateien bleiben unberührt.";
const QString AddInterpreter = QStringLiteral("Python-Interpreter / venv hinzufügen");
const QString AddManifest = QStringLiteral("Lokales .NET-Toolmanifest hinzufügen");
const QString Remove = QStringLiteral("Aus Verwaltung entfernen");

class EnvironmentsPage : public TargetPageFixture {
protected:
    // The table is set before the page opens, so the window works with these constructors from the
    // start.
    void SetUp() override {
        UseTable({
            {"", "Windows",
             [this](const EnvironmentSelection&) {
                 // Runs once per re-initialisation whatever targets are listed, which makes it the
                 // counter for them.
                 ++initialisations_;
                 return std::make_shared<WorkspaceTest::ScriptedManager>("Fake", "fake");
             }},
            {"python", "Python ", [this](const EnvironmentSelection& selection) { return Pip(selection); }},
            {"dotnet", "Projekt ",
             [](const EnvironmentSelection&) {
                 return std::make_shared<WorkspaceTest::ScriptedManager>(".NET Tool", "dotnet-tool");
             }},
        });
        OpenPage("Umgebungen");
    }

    // Stands for one interpreter. With failPip_ set the construction itself throws, so neither the
    // initialisation nor the scan of this manager is reached.
    std::shared_ptr<WorkspaceTest::ScriptedManager> Pip(const EnvironmentSelection& selection) {
        if (failPip_) {
            throw Lumapak::Core::IoError("Interpreter nicht lesbar: " + selection.Path);
        }
        auto pip = std::make_shared<WorkspaceTest::ScriptedManager>("Pip", "pip");
        // The path is copied into the callback because the selection is only a reference and the
        // callback runs after this function has returned.
        pip->OnInitialize = [this, path = selection.Path] {
            // Reads the state file from disk at the moment of initialising. If the path is already
            // in it, the save came first and the event ends in "(saved)".
            std::string saved;
            (void)Lumapak::Platform::ReadWholeFile(workspace_->Store().StatePath(), saved);
            Record("initialise " + path + (saved.find(path) != std::string::npos ? " (saved)" : " (not saved)"));
        };
        // Notes the labels of the managers the workspace holds while the scan runs, which shows
        // that the new list was in place before it.
        pip->OnInstalled = [this] {
            std::string labels;
            for (const auto& state : workspace_->Managers()) {
                labels += " " + state.Environment;
            }
            Record("scan" + labels);
        };
        return pip;
    }
    void Record(std::string event) {
        // The lock allows the managers' callbacks to run on a thread other than the test's.
        const std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so the caller can compare it while callbacks go on
    // recording.
    std::vector<std::string> Events() {
        const std::lock_guard lock(eventsMutex_);
        return events_;
    }
    // Writes the list straight into the state, with no save and no re-initialisation. It renders,
    // so a test has to read its render count after this call.
    void SetEnvironments(std::vector<EnvironmentSelection> environments) {
        // The state's lock is a temporary that ends with this statement, so it is no longer held
        // when the page renders.
        workspace_->State()->Lock()->Environments = std::move(environments);
        window_->Render();
    }
    // Waits for the page's next render, the last step of a re-initialisation.
    bool RenderedAfter(int renders) {
        // The count has to be taken before the click; taken later it could already include the
        // awaited render, and the wait would run out.
        return PumpUntil([&] { return window_->RenderCount() > renders; });
    }

    // Atomic because the constructors that raise it may run off the test's thread.
    std::atomic<int> initialisations_{0};
    bool failPip_ = false;
    std::mutex eventsMutex_;
    std::vector<std::string> events_;
};

TEST_F(EnvironmentsPage, ListsEachTargetWithItsPathsUnderTheTwoButtons) {
    // The text is the kind, the path, a line break and the manifest. An interpreter has no
    // manifest, so its text ends in the line break.
    SetEnvironments(
        {{"python", "/opt/venv/bin/python", ""}, {"dotnet", "/src/app", "/src/app/.config/dotnet-tools.json"}});
    EXPECT_EQ(PageTexts(), (std::vector<std::string>{
                               "Konkrete Ziele",
                               PageText,
                               AddInterpreter.toStdString(),
                               AddManifest.toStdString(),
                               "python: /opt/venv/bin/python\n",
                               Remove.toStdString(),
                               "dotnet: /src/app\n/src/app/.config/dotnet-tools.json",
                               Remove.toStdString(),
                           }));
}

TEST_F(EnvironmentsPage, PickersAddTargetsAndReinitialiseOnlyWhenTheyShould) {
    struct Case {
        std::string name;
        QString button;
        std::vector<std::filesystem::path> chosen;
        std::string asked;
        std::vector<EnvironmentSelection> added;
        bool reinitialised;
        std::string status;
    };
    const std::string several = "open several|Python-Interpreter auswählen|";
    const std::string one = "open|dotnet-tools.json auswählen|";
    // The folder of a manifest is its parent, or the parent's parent if the parent is exactly
    // ".config": /src/app/.config/dotnet-tools.json gives /src/app, while
    // /src/x/.Config/dotnet-tools.json gives /src/x/.Config. The file name is compared with its
    // letter case too.
    const std::vector<Case> cases = {
        {"the same interpreter twice is listed twice",
         AddInterpreter,
         {"/opt/a/bin/python", "/opt/a/bin/python"},
         several,
         {{"python", "/opt/a/bin/python", ""}, {"python", "/opt/a/bin/python", ""}},
         true,
         ""},
        {"a cancelled interpreter picker still re-initialises", AddInterpreter, {}, several, {}, true, ""},
        {"a manifest in .config belongs to the folder above",
         AddManifest,
         {"/src/app/.config/dotnet-tools.json"},
         one,
         {{"dotnet", "/src/app", "/src/app/.config/dotnet-tools.json"}},
         true,
         ""},
        {"a manifest elsewhere belongs to its own folder",
         AddManifest,
         {"/src/tool/dotnet-tools.json"},
         one,
         {{"dotnet", "/src/tool", "/src/tool/dotnet-tools.json"}},
         true,
         ""},
        {"a folder named .Config is no config folder",
         AddManifest,
         {"/src/x/.Config/dotnet-tools.json"},
         one,
         {{"dotnet", "/src/x/.Config", "/src/x/.Config/dotnet-tools.json"}},
         true,
         ""},
        {"a name differing only in letter case is refused",
         AddManifest,
         {"/src/app/.config/Dotnet-Tools.json"},
         one,
         {},
         false,
         "Bitte ein dotnet-tools.json auswählen."},
        {"a cancelled manifest picker changes nothing", AddManifest, {}, one, {}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list, so the expected targets are just those the case
        // adds.
        SetEnvironments({});
        scripted_->asked.clear();
        // One list of paths for the one picker the click opens; an empty list stands for a
        // cancelled picker.
        scripted_->answers = {c.chosen};
        const int initialised = initialisations_;
        const int renders = window_->RenderCount();
        Click(c.button);
        if (c.reinitialised) {
            ASSERT_TRUE(RenderedAfter(renders));
        } else if (!c.status.empty()) {
            // A refusal causes no render, so its message is what shows that the handler has
            // finished.
            ASSERT_TRUE(PumpUntil([&] { return Status() == c.status; }));
        } else {
            // A re-initialisation of our own, started once the handler has taken its turn, shows
            // that the handler started none.
            QApplication::processEvents();
            // An empty answer, so this run adds no target and the list still shows what the case
            // itself did.
            scripted_->answers = {{}};
            Click(AddInterpreter);
            ASSERT_TRUE(RenderedAfter(renders));
            // One more run is our own; a run started by the cancelled picker would make it two.
            EXPECT_EQ(initialisations_, initialised + 1);
            EXPECT_EQ(Environments(), c.added);
            // The checks below expect one question and no run, which the extra click has made
            // untrue.
            continue;
        }
        EXPECT_EQ(scripted_->asked, std::vector<std::string>{c.asked});
        EXPECT_EQ(Environments(), c.added);
        EXPECT_EQ(initialisations_, initialised + (c.reinitialised ? 1 : 0));
        EXPECT_EQ(window_->RenderCount(), renders + (c.reinitialised ? 1 : 0));
        if (c.reinitialised) {
            // Loaded by a second store from the folder, so this reads what is on disk and not the
            // workspace's memory.
            EXPECT_EQ(Core::StateStore(folder_.Path()).Load().Environments, c.added) << "saved";
        }
    }
}

TEST_F(EnvironmentsPage, ReinitialisationSavesThenInitialisesThenScansThenRenders) {
    scripted_->answers = {{"/opt/a/bin/python"}};
    const int renders = window_->RenderCount();
    Click(AddInterpreter);
    ASSERT_TRUE(RenderedAfter(renders));
    // The render is the last step: the scan had run when it came.
    EXPECT_EQ(Events(), (std::vector<std::string>{"initialise /opt/a/bin/python (saved)",
                                                  "scan Windows Python 1: /opt/a/bin/python"}));
    const auto texts = PageTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "python: /opt/a/bin/python\n"), texts.end());
}

TEST_F(EnvironmentsPage, FailedInitialisationShowsItsMessageKeepsTheChangeAndDoesNotRender) {
    // Set after the page has opened, so only the run started by the click below fails.
    failPip_ = true;
    scripted_->answers = {{"/opt/broken/python"}};
    const int renders = window_->RenderCount();
    Click(AddInterpreter);
    // The failed run does not render, so the test waits for the message and then checks that the
    // render count has not moved.
    ASSERT_TRUE(PumpUntil([&] { return Status() == "Interpreter nicht lesbar: /opt/broken/python"; })) << Status();
    EXPECT_EQ(window_->RenderCount(), renders);
    EXPECT_EQ(Environments(), (std::vector<EnvironmentSelection>{{"python", "/opt/broken/python", ""}}));
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().Environments, Environments()) << "saved before the failure";
}

TEST_F(EnvironmentsPage, RemovingTakesOutTheFirstEqualEntryOnly) {
    const EnvironmentSelection a{"python", "/opt/a/bin/python", ""};
    const EnvironmentSelection b{"dotnet", "/src/app", "/src/app/dotnet-tools.json"};
    SetEnvironments({a, b, a});
    const int renders = window_->RenderCount();
    // The index counts from zero, so this is the third button, that of the second a. Entries are
    // compared by value, so the first a goes and {b, a} stays; removing by position would have
    // left {a, b}.
    ClickNth(Remove, 2);
    ASSERT_TRUE(RenderedAfter(renders));
    EXPECT_EQ(Environments(), (std::vector<EnvironmentSelection>{b, a}));
    EXPECT_EQ(Core::StateStore(folder_.Path()).Load().Environments, Environments());
    const auto texts = PageTexts();
    // The first four texts are the heading, the description and the two add buttons, so the
    // entries begin at index 4.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 4, texts.end()),
              (std::vector<std::string>{"dotnet: /src/app\n/src/app/dotnet-tools.json", Remove.toStdString(),
                                        "python: /opt/a/bin/python\n", Remove.toStdString()}));
}

} // namespace

// "Softwareprofile" over a workspace of scripted managers: the page's texts, the export's refusal
// of a blank name, the mapping form (fitting targets, groups, no preselection, both refusals) and
// the import from the chosen file through the plan's confirmation to the runs and the final scan.

#include "TargetPagesSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"
#include "VKZ/UpdateManager/Core/QueueItem.h"
#include "VKZ/UpdateManager/Core/StateStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
using Core::ProfilePackage;
using Core::SoftwareProfile;
using Lumapak::PackageEngine::Packages::InstallationContext;
using VkzDesktopTest::TargetPageFixture;
using WorkspaceTest::ScriptedManager;
using Mapping = Core::ProfilePlanner::EnvironmentMapping;

// Both captions serve twice: Click() takes them to press the buttons, and the first test expects
// them among the page's texts, so a changed caption needs editing only here.
const QString Export = QStringLiteral("Installierten Bestand als Profil exportieren");
const QString Import = QStringLiteral("Profil importieren und Installationsplan prüfen");
const std::string Intro = "Ordne jede Profilumgebung einem erkannten Ziel auf diesem PC zu. Der vollständige Plan "
                          "wird vor der ersten Installation geprüft.";
// Shared by Entry(), the fake WinGet sources and the expected plan text. TwoEntries and the last
// import case spell the same URL out inside their JSON, so a change here has to be made there as
// well.
const std::string Feed = "https://feed.example/v3/index.json";

// Hands back a task that is already completed, so initialising the workspace neither waits for a
// detection nor depends on the rights the tests run with.
class NoElevation final : public Core::IElevationDetection {
public:
    Lumapak::Core::Runtime::Task<void> DetectElevationAsync() override {
        return Lumapak::Core::Runtime::CompletedTask();
    }
};

// Builds a manager whose status carries the executable path. The mapping form appends that path to
// the environment label after " · ", which is how two managers with the same name and id can be
// told apart in a combo box.
std::shared_ptr<ScriptedManager> Manager(const std::string& name, const std::string& id,
                                         const std::string& executable) {
    auto manager = std::make_shared<ScriptedManager>(name, id);
    Lumapak::PackageEngine::Managers::ManagerStatus status;
    status.ExecutablePath = executable;
    status.Version = "1.0";
    manager->SetStatus(status);
    return manager;
}

// Fills only the first field of the context, the scope, and leaves the other five unset. A manager
// that never goes through here has no scope set by these tests.
void SetScope(ScriptedManager& manager, const std::string& scope) {
    manager.SetContext(InstallationContext(std::optional<std::string>(scope), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt));
}

// The parameters end with environment, then scope, because most entries name no scope; the
// aggregate takes the scope first. Both are strings, so a mix-up would still compile and would
// only show as wrong targets in the mapping tests.
ProfilePackage Entry(std::string manager, std::string id, std::string environment = "", std::string scope = "") {
    return {std::move(manager), Feed, std::move(id), "", std::move(scope), std::move(environment), ""};
}

// Drives the page through the real window and workspace, with scripted managers behind them. A
// test calls OpenOver() first, then either presses the page's buttons or calls MapProfileAsync()
// directly, and reads the results from the status text, the dialogs and the history.
class ProfilesPage : public TargetPageFixture {
protected:
    // The window over these managers, each under its environment label, initialised.
    void OpenOver(const std::vector<std::pair<std::string, std::shared_ptr<ScriptedManager>>>& managers) {
        std::vector<Core::ManagerConstructorRow> rows;
        for (const auto& [label, manager] : managers) {
            rows.push_back(WorkspaceTest::FixedRow(label, manager));
        }
        UseTable(std::move(rows));
        OpenPage("Softwareprofile");
        // The detection is replaced before InitializeAsync() starts, so that initialising already
        // uses it. Get() then blocks until the workspace is ready, so each test starts from an
        // initialised state.
        workspace_->SetElevationDetection(std::make_shared<NoElevation>());
        workspace_->InitializeAsync().Get();
    }
    // Pumps events until the task is done. The mapping completes through clicks in a dialog on
    // this same thread, so a plain Get() on an open task would block the loop that has to finish
    // it. If the wait gives up, the failure is recorded and the task is still returned for
    // chaining.
    template <class T> Lumapak::Core::Runtime::Task<T> Finished(const Lumapak::Core::Runtime::Task<T>& task) {
        EXPECT_TRUE(PumpUntil([&] { return task.IsCompleted(); }));
        return task;
    }
    // Needs a task that has faulted. Only an InvalidDataError yields its message; another
    // exception type becomes "another error", so comparing the text checks the type of the error
    // too.
    template <class T> static std::string ErrorOf(const Lumapak::Core::Runtime::Task<T>& task) {
        try {
            std::rethrow_exception(task.Error());
        } catch (const Lumapak::Core::InvalidDataError& error) {
            return error.what();
        } catch (...) {
            return "another error";
        }
    }
    // The form's texts in order (a message's text view by its text), a combo box as "{placeholder|item|…}" with "*"
    // before a selection.
    static std::vector<std::string> FormTexts(QDialog& dialog) {
        std::vector<std::string> texts;
        // findChildren() searches the whole tree below the dialog, not just direct children.
        // Labels without text are dropped, so the indexes the tests rely on count only visible
        // wording, text views and combo boxes.
        for (QWidget* widget : dialog.findChildren<QWidget*>()) {
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                texts.push_back(label->text().toStdString());
            } else if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) {
                texts.push_back(view->toPlainText().toStdString());
            } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
                std::string text = "{" + box->placeholderText().toStdString();
                for (int i = 0; i < box->count(); ++i) {
                    // An unselected box has currentIndex() -1, which no item matches, so no star
                    // appears: one target gives "{Ziel bewusst auswählen|Windows ·
                    // /usr/bin/winget}". With that item chosen it would read "|*Windows · …",
                    // which is how a preselection would make a test fail.
                    text += std::string("|") + (i == box->currentIndex() ? "*" : "") + box->itemText(i).toStdString();
                }
                texts.push_back(text + "}");
            }
        }
        return texts;
    }
    void WriteProfile(const std::string& text) {
        // Binary mode keeps the bytes as given, including the byte order mark at the start of
        // TwoEntries. The stream is a temporary, so the file is flushed and closed at the end of
        // this statement, before an import can read it.
        std::ofstream(profileFile_, std::ios::binary) << text;
        // Replaces the scripted answers, so the next file prompt returns this path.
        scripted_->answers = {{profileFile_}};
    }

    // The two pip managers share name and id and differ only in their path, so the mapping tests
    // can check that the chosen one is used and not just any pip.
    std::shared_ptr<ScriptedManager> pipA_ = Manager("Pip", "pip", "/opt/a/bin/pip");
    std::shared_ptr<ScriptedManager> pipB_ = Manager("Pip", "pip", "/opt/b/bin/pip");
    std::shared_ptr<ScriptedManager> winget_ = Manager("WinGet", "winget", "/usr/bin/winget");
    std::filesystem::path profileFile_ = folder_.Path() / "Werkstatt.vkzprofile.json";
};

TEST_F(ProfilesPage, ShowsItsCardTheNameBoxAndTheTwoButtons) {
    OpenOver({});
    EXPECT_EQ(PageTexts(), (std::vector<std::string>{
                               "Softwareprofile",
                               "Profile enthalten Paket-IDs, Quellen und Zielversionen. Zugangsdaten und lokale "
                               "Interpreterpfade werden nicht exportiert. Vor jeder Installation wird ein Plan "
                               "angezeigt.",
                               "[VKZ Standard-PC|Profilname]",
                               Export.toStdString(),
                               Import.toStdString(),
                           }));
}

// Three spaces are not an empty string, so this covers the trimming as well. The empty list of
// prompts shows that the name is checked before the save dialog would open.
TEST_F(ProfilesPage, ExportRefusesABlankNameBeforeAskingForAFile) {
    OpenOver({});
    window_->PageHost().parentWidget()->findChild<QLineEdit*>()->setText(QStringLiteral("   "));
    Click(Export);
    ASSERT_TRUE(PumpUntil([&] { return Status() == "Ungültiges Profil oder nicht unterstützte Schemaversion."; }))
        << Status();
    EXPECT_TRUE(scripted_->asked.empty());
}

TEST_F(ProfilesPage, ExportSavesTheInventoryUnderTheTypedNameWithoutLocalPaths) {
    OpenOver({});
    auto feed = std::make_shared<ModelTest::FakeSource>(*winget_, "winget", Feed);
    auto pypi = std::make_shared<ModelTest::FakeSource>(*pipA_, "pypi", "https://pypi.org/simple");
    // The rows go straight into the inventory, which is why no manager was needed in the window.
    // The second row's label holds an interpreter path below a home directory, the kind of local
    // detail that must not reach the exported file.
    workspace_->ReplaceInventory({Core::InventoryRow(std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                                                         "Demo App", "Demo.App", "1.2", "", feed, winget_),
                                                     "Windows"),
                                  Core::InventoryRow(std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                                                         "requests", "requests", "2.32", "", pypi, pipA_),
                                                     "Python 1: /home/anna/.venvs/daten/bin/python")},
                                 {});
    window_->PageHost().parentWidget()->findChild<QLineEdit*>()->setText(QStringLiteral("Werkstatt-PC"));
    const auto file = folder_.Path() / "export.json";
    scripted_->answers = {{file}};
    Click(Export);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(file); })) << Status();
    EXPECT_EQ(scripted_->asked, std::vector<std::string>{"save|Export speichern|VKZ-Softwareprofil.vkzprofile.json"});
    std::string text;
    ASSERT_FALSE(Lumapak::Platform::ReadWholeFile(file, text));
    EXPECT_EQ(text.find("/home/anna"), std::string::npos);
    // Reading the text back with ImportProfile() also shows that an exported profile passes the
    // checks an import applies.
    const auto exported = Core::StateStore::ImportProfile(text);
    EXPECT_EQ(exported.Name, "Werkstatt-PC");
    ASSERT_EQ(exported.Packages.size(), 2U);
    EXPECT_EQ(exported.Packages[0].PackageId, "Demo.App");
    EXPECT_EQ(exported.Packages[1].ManagerId, "pip");
    // The row's own label says "Python 1", but the export numbers anew: winget_ is the first
    // manager among the rows and pipA_ the second, hence "Python 2".
    EXPECT_EQ(exported.Packages[1].Environment, "Python 2") << "numbered among all the rows' managers";
}

// Sets up one manager for each rule of fitness and maps small profiles against all of them at
// once. Each case names a single manager id, so the others must stay out of the offered list.
TEST_F(ProfilesPage, MappingOffersOnlyReadyTargetsThatFitEveryPackageOfTheEnvironment) {
    auto offline = Manager("Pip", "pip", "/opt/c/bin/pip");
    offline->SetReady(false);
    auto anyScope = Manager("WinGet", "winget", "/usr/bin/winget");
    // No scope is set on this manager, so the "user" entry can fit only through this capability.
    anyScope->MutableCapabilities().SupportsCustomScopes = true;
    auto tool = Manager(".NET Tool", "dotnet-tool", "/usr/bin/dotnet");
    // Same capability as the WinGet manager, yet the "user" entry is refused below, because this
    // one runs in "global". That pair of cases shows that the capability alone does not decide for
    // .NET tools.
    tool->MutableCapabilities().SupportsCustomScopes = true;
    SetScope(*tool, "global");
    auto machine = Manager("Chocolatey", "chocolatey", "/usr/bin/choco");
    // Runs in "machine" without the capability to choose. An entry with a blank scope fits it, one
    // that asks for "user" does not.
    SetScope(*machine, "machine");
    OpenOver({{"Python 1: /opt/a/python", pipA_},
              {"Python 3: /opt/c/python", offline},
              {"Windows", anyScope},
              {"Global", tool},
              {"Windows", machine}});

    struct Case {
        std::string name;
        std::vector<ProfilePackage> packages;
        // The offered targets; empty when the mapping is refused with `error`.
        std::vector<std::string> offered;
        std::string error;
    };
    // Follows "manager / environment" in the message. A blank environment leaves nothing between
    // slash and colon, as in "dotnet-tool / : Kein geeignetes Ziel …", while "Projekt 2" gives
    // "scoop / Projekt 2: Kein …".
    const std::string none = ": Kein geeignetes Ziel erkannt. Bitte die Umgebung zuerst hinzufügen.";
    const std::vector<Case> cases = {
        {"a manager that is not ready is no target",
         {Entry("pip", "requests", "Python 1")},
         {"Python 1: /opt/a/python · /opt/a/bin/pip"},
         ""},
        {"a scope the manager lets choose fits",
         {Entry("winget", "Demo.App", "", "user")},
         {"Windows · /usr/bin/winget"},
         ""},
        {"a .NET tool's scope must be the one it runs in",
         {Entry("dotnet-tool", "dotnet-ef", "", "user")},
         {},
         "dotnet-tool / " + none},
        {"the scope the manager runs in fits",
         {Entry("dotnet-tool", "dotnet-ef", "", "global")},
         {"Global · /usr/bin/dotnet"},
         ""},
        {"every package of the environment must fit",
         {Entry("chocolatey", "git", "", ""), Entry("chocolatey", "7zip", "", "user")},
         {},
         "chocolatey / " + none},
        {"a manager this PC lacks", {Entry("scoop", "git", "Projekt 2")}, {}, "scoop / Projekt 2" + none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoftwareProfile profile;
        profile.Packages = c.packages;
        // Called on the window directly, so these cases need no profile file and no prompt.
        const auto mapped = window_->MapProfileAsync(profile);
        if (!c.error.empty()) {
            ASSERT_TRUE(Finished(mapped).IsFaulted());
            EXPECT_EQ(ErrorOf(mapped), c.error);
            EXPECT_FALSE(AnyDialogShown()) << "refused before any dialog";
            continue;
        }
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        const auto texts = FormTexts(*dialog);
        // One environment gives four texts: title, introduction, group heading and combo box. The
        // box is therefore at index 3.
        ASSERT_GE(texts.size(), 4U);
        std::string offered = "{Ziel bewusst auswählen";
        for (const auto& item : c.offered) {
            offered += "|" + item;
        }
        EXPECT_EQ(texts[3], offered + "}") << "nothing preselected";
        // Cancelling gives an empty result and not an error. It also closes the dialog, so the
        // next case starts without one and its check that none is shown stays meaningful.
        ClickInDialog(*dialog, QStringLiteral("Abbrechen"));
        EXPECT_FALSE(Finished(mapped).Get().has_value());
    }
}

TEST_F(ProfilesPage, MappingGroupsByEnvironmentAndNeedsAChoiceForEach) {
    OpenOver({{"Python 1: /opt/a/python", pipA_}, {"Python 2: /opt/b/python", pipB_}, {"Windows", winget_}});
    SoftwareProfile profile;
    // Four packages form three groups, in the order of their first appearance: pip with Python 1,
    // winget without an environment, pip with Python 2. "rich" joins the group "requests" opened,
    // although a winget entry stands between them.
    profile.Packages = {Entry("pip", "requests", "Python 1"), Entry("winget", "Demo.App"),
                        Entry("pip", "rich", "Python 1"), Entry("pip", "httpx", "Python 2")};
    // Both pip groups offer both pip targets. The number in the profile's environment does not
    // narrow the choice, since it need not mean the same environment on this PC.
    const std::string pips = "{Ziel bewusst auswählen|Python 1: /opt/a/python · /opt/a/bin/pip|Python 2: "
                             "/opt/b/python · /opt/b/bin/pip}";

    struct Case {
        std::string name;
        // The index chosen in each of the three boxes; -1 leaves it empty.
        std::vector<int> chosen;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"one box left empty", {1, 0, -1}, "Bitte für jede Profilumgebung ein konkretes Ziel auswählen."},
             {"every box chosen", {1, 0, 0}, ""},
         }) {
        SCOPED_TRACE(c.name);
        const auto mapped = window_->MapProfileAsync(profile);
        QDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Profilumgebungen zuordnen"));
        EXPECT_EQ(FormTexts(*dialog), (std::vector<std::string>{"Profilumgebungen zuordnen", Intro, "pip · Python 1",
                                                                pips, "winget · Standardumgebung",
                                                                "{Ziel bewusst auswählen|Windows · /usr/bin/winget}",
                                                                "pip · Python 2", pips}));
        const auto boxes = dialog->findChildren<QComboBox*>();
        ASSERT_EQ(boxes.size(), 3);
        // Texts keep their own height; the dialog's spare height stays below the form.
        QApplication::processEvents();
        for (const QLabel* label : boxes[0]->parentWidget()->findChildren<QLabel*>()) {
            EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        for (int i = 0; i < 3; ++i) {
            // Index -1 clears a combo box, so the third box of the first case stays without a
            // choice.
            boxes[i]->setCurrentIndex(c.chosen[static_cast<std::size_t>(i)]);
        }
        ClickInDialog(*dialog, QStringLiteral("Plan prüfen"));
        // Only waits here; the outcome is read below, as an error or as a mapping.
        Finished(mapped);
        if (!c.error.empty()) {
            EXPECT_EQ(ErrorOf(mapped), c.error);
            continue;
        }
        // The picks are crossed: index 1 for "Python 1" gives pipB_ and index 0 for "Python 2"
        // gives pipA_. A mapping guessed from the labels would fail. Keys are manager id, colon,
        // environment, so a blank environment leaves "winget:".
        EXPECT_EQ(mapped.Get(), (std::optional<Mapping>(
                                    Mapping{{"pip:Python 1", pipB_}, {"winget:", winget_}, {"pip:Python 2", pipA_}})));
    }
}

// Adds a WinGet manager that finds two packages and records its scans, so that an import can run
// from the chosen file through to the history. The order of runs and final scan is judged by how
// long the history was at each scan.
class ProfileImport : public ProfilesPage {
protected:
    void SetUp() override {
        // Finds a package only when the query equals its id exactly. An id outside the two, such
        // as "Gone.App", gives an empty list, which the last test needs for its refusal after the
        // mapping.
        winget_->OnSearch = [this](std::string_view query) {
            Lumapak::PackageEngine::Interfaces::PackageList found;
            for (const std::string id : {"Demo.App", "Tool.Two"}) {
                if (id == query) {
                    found.push_back(std::make_shared<Lumapak::PackageEngine::Packages::Package>(id, id, "2.0", "2.0",
                                                                                                source_, winget_));
                }
            }
            return found;
        };
        winget_->OnInstalled = [this] {
            const std::lock_guard lock(mutex_);
            // Stores the history's length instead of a mere count: a scan after two finished runs
            // records 2, one that came too early would record less.
            scans_.push_back(workspace_->History().size());
        };
        // Comes after both callbacks are set, so anything initialising asks of the manager already
        // reaches them.
        OpenOver({{"Windows", winget_}});
    }
    std::vector<std::size_t> Scans() {
        // Returns a copy made under the lock, so a test can inspect it while further scans are
        // recorded.
        const std::lock_guard lock(mutex_);
        return scans_;
    }
    // Runs the import up to the mapping form and chooses the one target there.
    QDialog* MapTheTarget() {
        Click(Import);
        QDialog* form = OpenDialog();
        if (form == nullptr) {
            return nullptr;
        }
        form->findChild<QComboBox*>()->setCurrentIndex(0);
        ClickInDialog(*form, QStringLiteral("Plan prüfen"));
        // The form deletes itself once it has closed.
        const QPointer<QDialog> closing(form);
        // Waits until the form is deleted or hidden. Without this, the OpenDialog() that follows
        // in a test could return the form again instead of the plan's confirmation.
        PumpUntil([&] { return closing.isNull() || !closing->isVisible(); });
        // Serves only as a yes or no for the callers, which compare it with nullptr; the dialog
        // itself may be gone by now.
        return form;
    }

    std::shared_ptr<ModelTest::FakeSource> source_ = std::make_shared<ModelTest::FakeSource>(*winget_, "winget", Feed);
    std::mutex mutex_;
    // The history's length when each scan listed the installed packages.
    std::vector<std::size_t> scans_;
};

// Starts with a UTF-8 byte order mark, so the imports using it also show that one is accepted. The
// entries give no version, scope or environment, which leads to the default wording in the plan
// and to a single group in the mapping form.
const std::string TwoEntries = "\xEF\xBB\xBF{\"SchemaVersion\":1,\"Name\":\"Werkstatt-PC\",\"Packages\":["
                               "{\"ManagerId\":\"winget\",\"Source\":\"https://feed.example/v3/index.json\","
                               "\"PackageId\":\"Demo.App\"},"
                               "{\"ManagerId\":\"winget\",\"Source\":\"https://feed.example/v3/index.json\","
                               "\"PackageId\":\"Tool.Two\"}]}";

TEST_F(ProfileImport, ConfirmationTitledWithTheProfileNameRunsEachEntryInOrderThenScans) {
    WriteProfile(TwoEntries);
    ASSERT_NE(MapTheTarget(), nullptr);
    EXPECT_EQ(scripted_->asked, std::vector<std::string>{"open|VKZ-Softwareprofil öffnen|"});
    QDialog* confirm = OpenDialog();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Werkstatt-PC"));
    // Without a version the plan names the manager's default, and without a scope nothing stands
    // after "Bereich:", which leaves two spaces before the dot.
    const std::string plan = "Install: Demo.App (Demo.App)\nZielversion: aktueller Managerstandard\nWinGet · " + Feed +
                             "\nWindows\nBereich:  · Architektur: Managerstandard";
    const std::string second = "Install: Tool.Two (Tool.Two)\nZielversion: aktueller Managerstandard\nWinGet · " +
                               Feed + "\nWindows\nBereich:  · Architektur: Managerstandard";
    const auto texts = FormTexts(*confirm);
    EXPECT_NE(std::find(texts.begin(), texts.end(), plan + "\n\n" + second), texts.end())
        << "the two plans, one empty line between them: " << testing::PrintToString(texts);
    // Scans may have been recorded before the import runs anything, so the wait looks for one more
    // than this count and not for a fixed number.
    const auto scansBefore = Scans().size();
    ClickInDialog(*confirm, QStringLiteral("Bestätigen & fortfahren"));
    ASSERT_TRUE(PumpUntil([&] { return Scans().size() > scansBefore; }));
    // Read only after the new scan has shown up. As that scan comes last, both runs are in the
    // history by then.
    const auto history = workspace_->History();
    ASSERT_EQ(history.size(), 2U);
    std::vector<std::string> ran;
    for (const auto& entry : history) {
        ran.push_back(entry.Operation + " " + entry.PackageId);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"Install Demo.App", "Install Tool.Two"})) << "in plan order";
    EXPECT_EQ(Scans().back(), 2U) << "the scan follows both runs";
}

// "Demo.App" comes first in the file and is not queued, so it runs and leaves the single history
// entry. "Tool.Two" matches the queued item in package, environment and operation and is refused,
// which ends the import with the queue's message.
TEST_F(ProfileImport, RefusedRunStopsTheLaterEntriesAndTheScan) {
    // The second entry's installation is queued already, so its run is refused before queueing.
    workspace_->AddToQueue(
        std::make_shared<Core::QueueItem>(std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                                              "Tool.Two", "Tool.Two", "2.0", "2.0", source_, winget_),
                                          "Windows", Lumapak::PackageEngine::Enums::OperationType::Install));
    WriteProfile(TwoEntries);
    ASSERT_NE(MapTheTarget(), nullptr);
    QDialog* confirm = OpenDialog();
    ASSERT_NE(confirm, nullptr);
    // Taken before confirming; an unchanged count once the message is there shows that the scan
    // after the runs was skipped.
    const auto scansBefore = Scans().size();
    ClickInDialog(*confirm, QStringLiteral("Bestätigen & fortfahren"));
    ASSERT_TRUE(PumpUntil([&] {
        return Status() == "Dieses konkrete Ziel befindet sich bereits in der Warteschlange.";
    })) << Status();
    const auto history = workspace_->History();
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history.front().PackageId, "Demo.App");
    EXPECT_EQ(Scans().size(), scansBefore) << "no final scan";
}

TEST_F(ProfileImport, DecliningOrCancellingEndsWithoutRunsOrMessage) {
    struct Case {
        std::string name;
        QString formButton;
        // Left empty when the import already ends at the form, so no second dialog is expected.
        QString confirmButton;
    };
    for (const Case& c : std::vector<Case>{
             {"mapping form cancelled", QStringLiteral("Abbrechen"), QString()},
             {"plan declined", QStringLiteral("Plan prüfen"), QStringLiteral("Abbrechen")},
         }) {
        SCOPED_TRACE(c.name);
        WriteProfile(TwoEntries);
        // Kept from before the click, because cancelling is no error and must leave the text as it
        // was.
        const std::string status = Status();
        Click(Import);
        QDialog* form = OpenDialog();
        ASSERT_NE(form, nullptr);
        form->findChild<QComboBox*>()->setCurrentIndex(0);
        // Taken before the click, since the form deletes itself on closing; the pointer then turns
        // null instead of dangling.
        const QPointer<QDialog> closing(form);
        ClickInDialog(*form, c.formButton);
        if (!c.confirmButton.isEmpty()) {
            // The form has to be gone before OpenDialog() is asked for the confirmation, as both
            // are dialogs of the same window.
            ASSERT_TRUE(PumpUntil([&] { return closing.isNull() || !closing->isVisible(); }));
            QDialog* confirm = OpenDialog();
            ASSERT_NE(confirm, nullptr);
            ClickInDialog(*confirm, c.confirmButton);
        }
        ASSERT_TRUE(PumpUntil([&] { return !AnyDialogShown(); }));
        EXPECT_TRUE(workspace_->History().empty());
        EXPECT_EQ(Status(), status);
    }
}

TEST_F(ProfileImport, RefusalsEndTheImportWithTheirMessage) {
    struct Case {
        std::string name;
        std::string file;
        // Tells where the refusal comes. With false the file's content is rejected and no form may
        // appear; with true the profile is valid, a target gets chosen, and only the search for
        // the package fails.
        bool mapped;
        std::string status;
    };
    for (
        const Case& c : std::vector<Case>{
            {"an unknown manager",
             R"({"SchemaVersion":1,"Name":"X","Packages":[{"ManagerId":"apt","Source":"https://a.example/","PackageId":"git"}]})",
             false, "Das Profil enthält einen unbekannten Manager oder eine leere Paket-ID."},
            {"a source with credentials",
             R"({"SchemaVersion":1,"Name":"X","Packages":[{"ManagerId":"winget","Source":"https://u:p@a.example/","PackageId":"git"}]})",
             false, "Profilquellen müssen absolute URLs ohne Zugangsdaten oder Abfrageparameter sein."},
            {"a package the target does not offer",
             R"({"SchemaVersion":1,"Name":"X","Packages":[{"ManagerId":"winget","Source":"https://feed.example/v3/index.json","PackageId":"Gone.App"}]})",
             true, "Gone.App: Paket, Quelle oder Umgebung fehlt oder ist mehrdeutig."},
        }) {
        SCOPED_TRACE(c.name);
        WriteProfile(c.file);
        if (c.mapped) {
            ASSERT_NE(MapTheTarget(), nullptr);
        } else {
            Click(Import);
        }
        // The three cases expect different texts, so a message left over from the previous pass
        // cannot satisfy this wait.
        ASSERT_TRUE(PumpUntil([&] { return Status() == c.status; })) << Status();
        EXPECT_FALSE(AnyDialogShown());
        EXPECT_TRUE(workspace_->History().empty());
    }
}

} // namespace

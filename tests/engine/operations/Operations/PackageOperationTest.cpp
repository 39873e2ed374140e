// Package operations end to end over a manager whose tool is a shell script: the verdicts and the
// confirmation by the installed listing, the refusals, the reinstall step and its shared check,
// automatic retries, the failure explanations, the elevation tool's argument vector, the
// per-manager gate and the pending-reboot record.

#include "FakeTool.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Operations/BrokerRoute.h"
#include "Lumapak/PackageEngine/Operations/PackageOperationTables.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Operations/PendingRebootStore.h"
#include "Lumapak/PackageEngine/Operations/WinGetOperationServices.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "Lumapak/PackageEngine/Shortcuts/DesktopShortcutsDatabase.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "OperationTestSupport.h"
#include "PackageOperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace OperationTest;
using namespace PackageOperationTest;
using namespace VkzTest;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::InstallPackageOperation;
using Lumapak::PackageEngine::Operations::PackageOperation;
using Lumapak::PackageEngine::Operations::PackageOperationTables;
using Lumapak::PackageEngine::Operations::PendingRebootStore;
using Lumapak::PackageEngine::Operations::UninstallPackageOperation;
using Lumapak::PackageEngine::Operations::UpdatePackageOperation;
using Packages::InstallOptions;
using Packages::OverridenInstallationOptions;
using RowTag = Enums::RowTag;
using Lumapak::PackageEngine::Operations::IWinGetOperationServices;
using Lumapak::PackageEngine::Operations::NoWinGetOperationServices;
using Lumapak::PackageEngine::Operations::ScopedWinGetOperationServicesOverride;

// Polls the condition for up to 20 s.
bool WaitUntil(const std::function<bool()>& condition) {
    // The qualified name picks the helper that takes a time limit. Tests use this wrapper to wait
    // for work on other threads, and it returns false when the limit passes, so callers wrap it in
    // an assertion.
    return VkzTest::WaitUntil(condition, std::chrono::seconds(20));
}

// A fake of the WinGet manager's answers: the test's manager is WinGet; exit code 7 means the
// application is running, 8 that no update applies (with "different technology" in the output
// meaning another install technology).
class FakeWinGet : public NoWinGetOperationServices {
public:
    // True whatever manager is passed, which lets a ScriptedManager go down the WinGet-specific
    // paths without being one.
    bool IsWinGetManager(const Interfaces::IPackageManager&) const override { return true; }
    bool ReportedApplicationCurrentlyRunning(std::int32_t code) const override { return code == 7; }
    // The role is not part of this question, so code 8 gets the same answer for an install.
    // Keeping the explanation to updates is the operation's job, which the last case of
    // WinGetFailuresAreExplained checks.
    bool ReportedUpdateNotApplicable(const Interfaces::IPackageManager&, const std::vector<std::string>&,
                                     std::int32_t code) const override {
        return code == 8;
    }
    // Compares whole lines, so the scripted output has to be exactly this text with nothing around
    // it.
    bool ReportedDifferentInstallTechnology(const std::vector<std::string>& lines) const override {
        for (const auto& line : lines) {
            if (line == "different technology") {
                return true;
            }
        }
        return false;
    }
};

// Gives each test its own tool folder, scripted manager and source. Tests first set what the tool
// answers and what the installed listing shows, then build an operation, run it with
// MainThread().Get() and compare its status, its output and the calls the tool recorded.
class PackageOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expectations compare full English sentences, and the language is shared by the
        // process, so it is set again here in case an earlier test switched it.
        UseEnglish();
        // The tests run as any user; the elevation path is taken only where a test asks for it.
        Lumapak::Platform::SetFakeTokenFacts(Lumapak::Platform::FakeTokenFacts{});
        // The manager has to exist before the source, which is built from a reference to it. A
        // test that replaces the manager must therefore replace the source too, or its rows would
        // pair a new manager with the old one's source.
        manager = std::make_shared<ScriptedManager>(folder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
    }
    // The token facts are process-wide, so a test that pretends to be an administrator would
    // otherwise change the next one.
    void TearDown() override { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }

    // Makes a row for the one package these tests use; name and id are fixed, so two rows differ
    // just by versions and overrides. The source and manager are read at the time of the call, so
    // rows made after a test swaps them belong to the new pair.
    PackagePtr Row(const std::string& version, const std::string& newVersion,
                   OverridenInstallationOptions overrides = {}) const {
        return std::make_shared<Packages::Package>("Vendor App", "Vendor.App", version, newVersion, source, manager,
                                                   overrides);
    }
    // The installed listing shows the package at these versions.
    void ListInstalled(std::vector<std::string> versions, bool incomplete = false) {
        // The versions are copied into the callback because it runs later, when the operation
        // checks its result. Row is also called then, through this, so the listing follows the
        // fixture's current manager and the fixture has to outlive the run.
        manager->SetInstalled([this, versions, incomplete](bool& reportedIncomplete) {
            reportedIncomplete = incomplete;
            PackageList rows;
            for (const auto& version : versions) {
                // An installed row carries the same text for both versions: it reports what is
                // there and offers nothing newer.
                rows.push_back(Row(version, version));
            }
            return rows;
        });
    }
    // Builds the operation class for a role so that tables can hold the role as data. Whatever is
    // neither an install nor an update becomes an uninstall. Tests that need the reinstall step or
    // the third constructor argument build the class directly.
    static std::shared_ptr<PackageOperation> Make(OperationType role, const PackagePtr& package,
                                                  const InstallOptions& options = {}) {
        switch (role) {
        case OperationType::Install: return std::make_shared<InstallPackageOperation>(package, options);
        case OperationType::Update: return std::make_shared<UpdatePackageOperation>(package, options);
        default: return std::make_shared<UninstallPackageOperation>(package, options);
        }
    }
    // Looks for one complete output line. Stored lines start with a letter for their kind, such as
    // "E:" for an error or "I:" for information, so the expected text must include that prefix.
    static bool HasLine(const AbstractOperation& operation, const std::string& line) {
        for (const auto& stored : Lines(operation.GetRawOutput())) {
            if (stored == line) {
                return true;
            }
        }
        return false;
    }

    // Declared before the manager, so it is destroyed after the fixture's own references to the
    // manager and source are gone.
    TempDir folder;
    std::shared_ptr<ScriptedManager> manager;
    std::shared_ptr<NamedSource> source;
};

// The verdict has two stages. A non-zero exit code fails the operation whatever the listing says:
// "update failed" lists 2.0 and still fails. After exit code 0 the listing decides between
// Succeeded and Unconfirmed. For the row 1.0 to 2.0, an install is confirmed by 1.0 or newer, an
// update by 2.0, and an uninstall by the absence of 1.0, so a remaining 0.9 does no harm.
TEST_F(PackageOperationTest, EachRoleRunsItsCommandAndTheInstalledListingConfirmsIt) {
    const struct {
        const char* name;
        OperationType role;
        int exitCode;
        std::vector<std::string> listed;
        // Unconfirmed is separate from Failed: the tool reported success but the listing did not
        // bear it out. The row's tag then matches a confirmed run, and OperationFailed appears
        // just for a non-zero exit code.
        OperationStatus status;
        RowTag tag;
    } cases[] = {
        {"install found", OperationType::Install, 0, {"1.0"}, OperationStatus::Succeeded, RowTag::KnownInstalled},
        {"install found newer", OperationType::Install, 0, {"1.5"}, OperationStatus::Succeeded, RowTag::KnownInstalled},
        {"install not listed", OperationType::Install, 0, {}, OperationStatus::Unconfirmed, RowTag::KnownInstalled},
        {"install failed", OperationType::Install, 1, {"1.0"}, OperationStatus::Failed, RowTag::OperationFailed},
        {"update to the offer", OperationType::Update, 0, {"2.0"}, OperationStatus::Succeeded, RowTag::None},
        {"update still old", OperationType::Update, 0, {"1.0"}, OperationStatus::Unconfirmed, RowTag::None},
        {"update failed", OperationType::Update, 2, {"2.0"}, OperationStatus::Failed, RowTag::OperationFailed},
        {"uninstall gone", OperationType::Uninstall, 0, {}, OperationStatus::Succeeded, RowTag::None},
        {"uninstall other version left",
         OperationType::Uninstall,
         0,
         {"0.9"},
         OperationStatus::Succeeded,
         RowTag::None},
        {"uninstall still there", OperationType::Uninstall, 0, {"1.0"}, OperationStatus::Unconfirmed, RowTag::None},
        {"uninstall failed", OperationType::Uninstall, 5, {}, OperationStatus::Failed, RowTag::OperationFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and manager for each case, so the call log starts empty and Script(1, ...)
        // again means the first call.
        TempDir toolFolder;
        manager = std::make_shared<ScriptedManager>(toolFolder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
        ListInstalled(c.listed);
        // The first argument is the number of the call, counted from 1, and the second is the exit
        // code that call ends with.
        manager->Script(1, c.exitCode);
        const auto package = Row("1.0", "2.0");
        const auto operation = Make(c.role, package);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), c.status);
        EXPECT_EQ(package->Tag(), c.tag);
        // The log puts each argument in its own brackets, so an argument that was split or joined
        // by mistake would show. Comparing the whole vector also proves that the tool ran exactly
        // once.
        EXPECT_EQ(manager->Calls(), std::vector<std::string>{"[" + Enums::ToString(c.role) + "] [Vendor.App]"});
        EXPECT_EQ(operation->ElevationDecision(), 0);
        // The manager's cached data is dropped once the tool has reported success, even if the
        // listing then leaves the result unconfirmed. A failed run does not drop it.
        EXPECT_EQ(manager->invalidations.load(), c.exitCode == 0 ? 1 : 0);
    }
}

// The role supplies a general failure text when the operation is built, and the helper's
// explanation replaces the message after the run. The title stays the role's own.
TEST_F(PackageOperationTest, AFailedRunShowsTheRoleFailureTextsAndTheHelperExplanation) {
    manager->Script(1, 1, "Something broke");
    manager->Helper().explanation = [](const PackagePtr&, OperationType, const std::vector<std::string>& output,
                                       std::int32_t code) -> std::optional<std::string> {
        // Answers only if both the output line and the exit code arrive, so the test also proves
        // that the helper is handed the tool's real output and result.
        for (const auto& line : output) {
            if (line == "Something broke" && code == 1) {
                return "The tool broke";
            }
        }
        return std::nullopt;
    };
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"));
    // Read before the run on purpose: this is the text a user would see if the helper had nothing
    // better to say.
    EXPECT_EQ(operation->Metadata().FailureMessage, "Vendor App could not be installed");
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    EXPECT_EQ(operation->Metadata().FailureTitle, "Installation failed");
    EXPECT_EQ(operation->Metadata().FailureMessage, "The tool broke");
}

// The helper is given no explanation here. The operation itself recognises the Windows sharing
// error in the tool's output and turns it into advice that names the package.
TEST_F(PackageOperationTest, AFileInUseExplainsTheFailure) {
    manager->Script(1, 1, "OSError: [WinError 32] The process cannot access the file");
    const auto operation = Make(OperationType::Uninstall, Row("1.0", "1.0"));
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    EXPECT_EQ(operation->Metadata().FailureMessage,
              "A file of Vendor App is in use by another program. Close any program that may be using it, then try "
              "again");
}

TEST_F(PackageOperationTest, RefusalsStopTheOperationBeforeTheToolRuns) {
    const struct {
        const char* name;
        OperationType role;
        bool requestsElevationItself;
        bool prohibitElevation;
        bool skipMajor;
        std::string version;
        std::string newVersion;
        bool offersUpdate;
        bool pinUpdate;
        std::string explicitVersion;
        // No value means that the operation must be allowed to reach the tool.
        std::optional<std::string> refusal;
    } cases[] = {
        {"elevating manager while elevation is prohibited", OperationType::Install, true, true, false, "1.0", "1.0",
         true, false, "",
         "Scripted Tool asks for administrator rights on its own to finish this operation, and elevation is "
         "prohibited in Lumapak's settings."},
        {"elevating manager, elevation allowed", OperationType::Install, true, false, false, "1.0", "1.0", true, false,
         "", std::nullopt},
        {"a major update is skipped", OperationType::Update, false, false, true, "1.0", "2.0", true, false, "",
         "Vendor App was not updated to 2.0: major updates are skipped for this package. Reload the updates list to "
         "see an update within the installed major version, or turn off \"Skip major updates\" to install it."},
        {"a minor update with major updates skipped", OperationType::Update, false, false, true, "1.0", "1.1", true,
         false, "", std::nullopt},
        {"major update without skipping", OperationType::Update, false, false, false, "1.0", "2.0", true, false, "",
         std::nullopt},
        {"explicit version honoured by the manager", OperationType::Update, false, false, true, "1.0", "2.0", true,
         false, "2.0", std::nullopt},
        {"the version to update to is unknown", OperationType::Update, false, false, true, "1.0", "1.0", false, false,
         "",
         "Vendor App was not updated: major updates are skipped for this package and the version to update to is "
         "unknown. Update it from the updates list, or request a specific version."},
        {"a pinned row whose version was not pinned", OperationType::Update, false, false, true, "1.0", "1.1", true,
         true, "",
         "Vendor App was not updated to 1.1: Scripted Tool cannot install that exact version right now. Reload the "
         "updates list."},
        {"an uninstall is never refused for updates", OperationType::Uninstall, false, false, true, "1.0", "2.0", true,
         false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir toolFolder;
        manager = std::make_shared<ScriptedManager>(toolFolder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
        manager->MutableCapabilities().RequestsElevationItself = c.requestsElevationItself;
        // Written for both true and false, because the setting is shared by the process and would
        // otherwise carry over from the case before.
        Settings::Set(Settings::K::ProhibitElevation, c.prohibitElevation);
        // The listing already shows the target version, so an accepted install or update is
        // confirmed. For the uninstall case the row is 1.0 and the listing has 2.0, which counts
        // as the removed version being gone.
        ListInstalled({c.newVersion});
        OverridenInstallationOptions overrides;
        // Marks the row as one that must be updated to its exact version. With nothing else set up
        // to make that possible, the operation has to refuse rather than install some other
        // version.
        overrides.PinUpdate = c.pinUpdate;
        const auto package = Row(c.version, c.newVersion, overrides);
        package->SetOffersUpdate(c.offersUpdate);
        InstallOptions options;
        options.Set(InstallOptions::Flag::SkipMajorUpdates, c.skipMajor);
        if (!c.explicitVersion.empty()) {
            options.Set(InstallOptions::Text::Version, c.explicitVersion);
            // The version text and this flag are set together: the flag marks the version as
            // requested by the user, and it is what gets a major update past the skip rule.
            options.VersionIsExplicit = true;
        }
        const auto operation = Make(c.role, package, options);
        operation->MainThread().Get();
        if (c.refusal) {
            // A refusal has three signs: the status is Failed, the reason is an error line in the
            // output, and the call log is empty. The last one matters most, because a refusal
            // after the tool had started would come too late.
            EXPECT_EQ(operation->Status(), OperationStatus::Failed);
            EXPECT_TRUE(HasLine(*operation, "E:" + *c.refusal))
                << testing::PrintToString(Lines(operation->GetRawOutput()));
            EXPECT_TRUE(manager->Calls().empty());
        } else {
            // The exact status is left open, since this table is about getting past the refusals.
            // The single call below shows that the tool was reached.
            EXPECT_NE(operation->Status(), OperationStatus::Failed);
            EXPECT_EQ(manager->Calls().size(), 1u);
        }
    }
    // Put back because later tests in the same process read the same setting.
    Settings::Set(Settings::K::ProhibitElevation, false);
}

// The refusals, the waiting line and the explanations a German user sees, with their placeholders
// filled: none may stay English.
TEST_F(PackageOperationTest, TheOperationsTextsAreGermanUnderTheGermanLanguage) {
    using Lumapak::Core::CoreTools::LanguageEngineInstance;
    using Lumapak::Core::CoreTools::Translate;
    // Must come before the table below, whose entries are translated while it is being built.
    // Nothing here switches back, as SetUp loads English again for the next test.
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("de");
    // Some messages have named placeholders such as {package} instead of numbered ones like {0}.
    // Those take their values from an argument map, so they go through the language engine
    // directly.
    const auto named = [](std::string_view text) {
        Lumapak::Core::Language::MessageArguments arguments;
        arguments.emplace("package", std::string("Vendor App"));
        arguments.emplace("version", std::string());
        return LanguageEngineInstance()->Translate(text, arguments);
    };
    // Each entry pairs the translated text with the full German sentence. A missing translation
    // would come back in English, and a placeholder lost in translation would leave out the name
    // or number, so either one fails the comparison.
    const struct {
        std::string shown;
        const char* german;
    } cases[] = {
        {Translate("{0} asks for administrator rights on its own to finish this operation, and elevation is "
                   "prohibited in Lumapak's settings.",
                   "Scripted Tool"),
         "Scripted Tool fordert für diesen Vorgang selbst Administratorrechte an, und die Rechteerhöhung ist in den "
         "Einstellungen von Lumapak untersagt."},
        {Translate("{0} was not updated to {1}: a newer version is already installed. Reload the updates list.",
                   "Vendor App", "2.0"),
         "Vendor App wurde nicht auf 2.0 aktualisiert: Eine neuere Version ist bereits installiert. Laden Sie die "
         "Liste der Aktualisierungen neu."},
        {Translate("{0} was not updated to {1}: major updates are skipped for this package. Reload the updates list "
                   "to see an update within the installed major version, or turn off \"Skip major updates\" to "
                   "install it.",
                   "Vendor App", "2.0"),
         "Vendor App wurde nicht auf 2.0 aktualisiert: Für dieses Paket werden neue Hauptversionen übersprungen. "
         "Laden Sie die Liste der Aktualisierungen neu, um eine Aktualisierung innerhalb der installierten "
         "Hauptversion zu sehen, oder schalten Sie „Neue Hauptversionen überspringen“ aus, um sie zu installieren."},
        {Translate("{0} was not updated: major updates are skipped for this package and the version to update to is "
                   "unknown. Update it from the updates list, or request a specific version.",
                   "Vendor App"),
         "Vendor App wurde nicht aktualisiert: Für dieses Paket werden neue Hauptversionen übersprungen, und die "
         "Zielversion ist unbekannt. Aktualisieren Sie es über die Liste der Aktualisierungen, oder fordern Sie eine "
         "bestimmte Version an."},
        {Translate("{0} was not updated to {1}: {2} cannot install that exact version right now. Reload the updates "
                   "list.",
                   "Vendor App", "1.1", "Scripted Tool"),
         "Vendor App wurde nicht auf 1.1 aktualisiert: Scripted Tool kann genau diese Version derzeit nicht "
         "installieren. Laden Sie die Liste der Aktualisierungen neu."},
        {Translate("{0} was not uninstalled: checking that it could be installed again afterwards took longer than "
                   "{1} seconds. Try again later.",
                   "Vendor App", std::int64_t{300}),
         "Vendor App wurde nicht deinstalliert: Die Prüfung, ob es danach wieder installiert werden kann, dauerte "
         "länger als 300 Sekunden. Versuchen Sie es später erneut."},
        {Translate("Waiting for another {0} operation to finish...", "Scripted Tool"),
         "Warten, bis ein anderer Vorgang von Scripted Tool abgeschlossen ist …"},
        {named("The new version of {package} is installed differently from the one you have. Turn on \"Uninstall, "
               "then reinstall when updated\" for it in its installation options, then update it again"),
         "Die neue Version von Vendor App wird anders installiert als die vorhandene. Schalten Sie in den "
         "Installationsoptionen des Pakets „Beim Aktualisieren deinstallieren und neu installieren“ ein und "
         "aktualisieren Sie es dann erneut"},
        {named("{package} may already be up to date, or no installer matches this system"),
         "Vendor App ist möglicherweise bereits aktuell, oder kein Installationsprogramm passt zu diesem System"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.german);
    }

    // Through a refusal as the operation writes it.
    manager->MutableCapabilities().RequestsElevationItself = true;
    Settings::Set(Settings::K::ProhibitElevation, true);
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"));
    operation->MainThread().Get();
    // Reuses the first German sentence of the table, with the error prefix added by the output.
    EXPECT_TRUE(HasLine(*operation, std::string("E:") + cases[0].german))
        << testing::PrintToString(Lines(operation->GetRawOutput()));
    Settings::Set(Settings::K::ProhibitElevation, false);
}

// A reinstall needs an update role, an offered update, a manager that can uninstall before
// updating, and either the user's option or a row that can only be reinstalled. If the manager
// also needs machine scope, the row's scope must be exactly "machine": "Machine" is not accepted.
TEST_F(PackageOperationTest, TheReinstallDecisionNeedsTheManagersSupport) {
    const struct {
        const char* name;
        bool canUninstallBeforeUpdate;
        bool needsMachineScope;
        // The scope comes from the row's overrides, not from the install options.
        std::optional<std::string> scope;
        bool uninstallBeforeUpdate;
        bool reinstallOnly;
        bool offersUpdate;
        OperationType role;
        bool reinstalls;
    } cases[] = {
        {"asked for and supported", true, false, std::nullopt, true, false, true, OperationType::Update, true},
        {"the row is reinstall-only", true, false, std::nullopt, false, true, true, OperationType::Update, true},
        {"not asked for", true, false, std::nullopt, false, false, true, OperationType::Update, false},
        {"the manager cannot", false, false, std::nullopt, true, false, true, OperationType::Update, false},
        {"no update offered", true, false, std::nullopt, true, false, false, OperationType::Update, false},
        {"an install never", true, false, std::nullopt, true, false, true, OperationType::Install, false},
        {"machine scope needed and given", true, true, "machine", true, false, true, OperationType::Update, true},
        {"machine scope needed, other case", true, true, "Machine", true, false, true, OperationType::Update, false},
        {"machine scope needed, none", true, true, std::nullopt, true, false, true, OperationType::Update, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One manager serves the whole table, because no operation runs here and both capabilities
        // are written again in each case.
        manager->MutableCapabilities().CanUninstallBeforeUpdate = c.canUninstallBeforeUpdate;
        manager->MutableCapabilities().UninstallBeforeUpdateNeedsMachineScope = c.needsMachineScope;
        const auto package = Row("1.0", "2.0", OverridenInstallationOptions(c.scope));
        package->SetIsReinstallOnly(c.reinstallOnly);
        package->SetOffersUpdate(c.offersUpdate);
        InstallOptions options;
        options.Set(InstallOptions::Flag::UninstallBeforeUpdate, c.uninstallBeforeUpdate);
        // A static question about the package, options and role, so the decision can be tested
        // without building an operation or starting the tool.
        EXPECT_EQ(PackageOperation::ReinstallsOnUpdate(*package, options, c.role), c.reinstalls);
    }
}

// A reinstall is an update operation that owns an uninstall step and then runs the install command
// in place of the update command. One check that the package could be installed again covers both
// halves.
TEST_F(PackageOperationTest, AReinstallUninstallsFirstThenRunsTheInstallCommandOnce) {
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    // Gone after the uninstall, at the new version after the install.
    manager->SetInstalled(
        [this](bool&) { return manager->Calls().size() < 2 ? PackageList{} : PackageList{Row("2.0", "2.0")}; });
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto package = Row("1.0", "2.0");
    const auto operation = std::make_shared<UpdatePackageOperation>(package, options);
    // Stops the test here if there is no step, because the lines below dereference it.
    ASSERT_TRUE(operation->ReinstallStep());
    EXPECT_TRUE(operation->ReinstallStep()->IsReinstallStep());
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_TRUE(operation->IsReinstall());
    // The order is the point: the uninstall comes first, and the second command is Install rather
    // than Update, since nothing is left to update.
    EXPECT_EQ(manager->Calls(), (std::vector<std::string>{"[Uninstall] [Vendor.App]", "[Install] [Vendor.App]"}));
    EXPECT_EQ(manager->Helper().reinstallChecks.load(), 1);
    EXPECT_EQ(operation->ReinstallStep()->Status(), OperationStatus::Succeeded);
}

// The option alone is not enough. The manager's capability is left at its default, so the
// operation builds no reinstall step, runs the plain update command and does not ask the helper
// whether the package could be installed again.
TEST_F(PackageOperationTest, AnUpdateWithoutTheManagersSupportIsAnOrdinaryUpdate) {
    ListInstalled({"2.0"});
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options);
    EXPECT_FALSE(operation->ReinstallStep());
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(manager->Calls(), std::vector<std::string>{"[Update] [Vendor.App]"});
    EXPECT_EQ(manager->Helper().reinstallChecks.load(), 0);
}

// The worst outcome of a reinstall: the old version is gone and the new one did not arrive. The
// failure text must say so plainly instead of the usual update failure, because the user now has
// no working package.
TEST_F(PackageOperationTest, AFailedInstallAfterTheUninstallSaysThePackageIsGone) {
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    // Call 1 is the uninstall and keeps its default result; call 2 is the install and fails.
    manager->Script(2, 1, "installer exploded");
    manager->Helper().explanation = [](const PackagePtr&, OperationType role, const std::vector<std::string>&,
                                       std::int32_t) -> std::optional<std::string> {
        // Explains only the install role. The explanation turns up in the message below, so the
        // helper is asked about the command that ran and not about the update the user requested.
        return role == OperationType::Install ? std::optional<std::string>("The installer exploded.") : std::nullopt;
    };
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options);
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    // The operation's own sentence comes first and the helper's explanation is appended to it, so
    // the user learns both the state of the machine and the cause.
    EXPECT_EQ(operation->Metadata().FailureMessage,
              "Vendor App was uninstalled so that version 2.0 could be installed, but the installation failed, so "
              "Vendor App is no longer installed. Retry, or install it again. The installer exploded.");
}

// The check has to run before the uninstall, while the package is still there to keep. A refusal
// becomes both the failure message and an error line, and the empty call log shows that nothing
// was removed.
TEST_F(PackageOperationTest, AReinstallRefusedByTheCheckUninstallsNothing) {
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    manager->Helper().reinstallRefusal = [](const PackagePtr&) -> std::optional<std::string> {
        return "Vendor App could not be installed again.";
    };
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options);
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    EXPECT_TRUE(manager->Calls().empty());
    EXPECT_EQ(operation->Metadata().FailureMessage, "Vendor App could not be installed again.");
    EXPECT_TRUE(HasLine(*operation, "E:Vendor App could not be installed again."));
}

// A check that hangs must not hold the operation forever. The clock is moved by hand, so the test
// passes the limit without waiting for it, and running out of time counts as a refusal, not as
// permission to uninstall.
TEST_F(PackageOperationTest, AReinstallCheckThatTakesTooLongRefusesTheOperation) {
    Lumapak::Core::Runtime::ManualClock clock;
    // Declared after the clock, so the override ends before the clock it points to is destroyed.
    const Lumapak::Core::Runtime::ScopedClockOverride clockOverride(clock);
    Runtime::TaskCompletionSource<void> release;
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    manager->Helper().reinstallRefusal = [&](const PackagePtr&) -> std::optional<std::string> {
        // Keeps the check blocked until the test releases it, so the operation can finish only
        // through the time limit.
        release.GetTask().Wait();
        return std::nullopt;
    };
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options, true);
    auto run = operation->MainThread();
    // Waits for both sides: the check has started and something is sleeping on the manual clock.
    // If the clock moved before that sleep began, the sleep would be measured from the later time
    // and would not end.
    ASSERT_TRUE(WaitUntil([&] { return manager->Helper().reinstallChecks.load() == 1 && clock.SleeperCount() > 0; }));
    // Advances by the operation's own constant, which the message below reports as 60 seconds.
    clock.Advance(PackageOperation::ReinstallCheckTimeout);
    // Returns while the check is still blocked, because release is set only on the next line. This
    // proves that the operation gives up on the check instead of waiting for it.
    run.Get();
    release.SetResult();
    // The abandoned check still runs on another thread and refers to the local release. The test
    // waits for it to leave the table before that variable goes out of scope.
    EXPECT_TRUE(WaitUntil([] { return PackageOperationTables::Current().PendingReinstallChecks() == 0; }));
    const std::string refusal = "Vendor App was not uninstalled: checking that it could be installed again afterwards "
                                "took longer than 60 seconds. Try again later.";
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    EXPECT_EQ(operation->Metadata().FailureMessage, refusal);
    EXPECT_TRUE(manager->Calls().empty());
}

// Requests for the same package and options join a check that is already running, while a
// different scope gets its own, because the answer may differ. Three requests therefore start two
// checks. Sharing ends when the check does: a later request runs a new one, which makes three.
TEST_F(PackageOperationTest, ConcurrentReinstallChecksOfTheSameRequestShareOneRun) {
    Runtime::TaskCompletionSource<void> release;
    manager->Helper().reinstallRefusal = [&](const PackagePtr&) -> std::optional<std::string> {
        // Holds the checks open so that the second request arrives while the first is still
        // running. Without this the first could finish early and there would be nothing to share.
        release.GetTask().Wait();
        return "no";
    };
    const auto package = Row("1.0", "2.0");
    InstallOptions options;
    const auto first = PackageOperation::GetReinstallCheck(package, options);
    const auto second = PackageOperation::GetReinstallCheck(package, options);
    InstallOptions otherScope;
    otherScope.Set(InstallOptions::Text::InstallationScope, "machine");
    const auto other = PackageOperation::GetReinstallCheck(package, otherScope);
    // Two is the number of distinct requests, not of callers. The final count of three confirms
    // that the second caller did not start a check late.
    ASSERT_TRUE(WaitUntil([&] { return manager->Helper().reinstallChecks.load() == 2; }));
    release.SetResult();
    EXPECT_EQ(first.Get(), "no");
    EXPECT_EQ(second.Get(), "no");
    EXPECT_EQ(other.Get(), "no");
    // Read without polling, so a finished check must have left the table by the time its callers
    // have their answers.
    EXPECT_EQ(PackageOperationTables::Current().PendingReinstallChecks(), 0u);
    // The release is already set, so this new check returns at once. The answer has to be worked
    // out again because the situation may have changed since the last one.
    EXPECT_EQ(PackageOperation::GetReinstallCheck(package, options).Get(), "no");
    EXPECT_EQ(manager->Helper().reinstallChecks.load(), 3);
}

// The helper may answer a failed attempt by changing the package's overrides and asking for
// another. The operation must then build its command again from those overrides: the second call
// carries the machine scope and goes through the elevation tool, though the first did neither.
TEST_F(PackageOperationTest, AnAutomaticRetryRunsWithTheOverridesTheHelperChanged) {
    const EngineTest::FakeTool elevationTool("elevate.sh");
    elevationTool.RunsItsArguments(EngineTest::FakeTool::AnyCall);
    CoreData::SetElevationToolPath(elevationTool.Path().string());
    // Makes the helper add the scope to the command line, which lets the call log show whether the
    // changed override was picked up.
    manager->Helper().passScope = true;
    manager->Helper().result = [](const PackagePtr& package, OperationType, const std::vector<std::string>&,
                                  std::int32_t code, int call) {
        // The counter starts at 1. Only the first attempt asks for a retry; if each one did, the
        // operation could keep repeating itself.
        if (call == 1) {
            package->Overrides().Scope = "machine";
            package->Overrides().RunAsAdministrator = true;
            return OperationVeredict::AutoRetry;
        }
        return code == 0 ? OperationVeredict::Success : OperationVeredict::Failure;
    };
    ListInstalled({"1.0"});
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"));
    // Asked before the run, when the override is not yet set. Compare it with the final elevation
    // decision of 1 below.
    EXPECT_FALSE(operation->WillRunElevated());
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(manager->Calls(),
              (std::vector<std::string>{"[Install] [Vendor.App]", "[Install] [Vendor.App] [--scope=machine]"}));
    // Two attempts but one elevated start: the first ran the tool directly.
    EXPECT_EQ(elevationTool.Calls().size(), 1U);
    EXPECT_EQ(manager->Helper().ElevationToolRuns(), (std::vector<bool>{false, true}));
    EXPECT_EQ(operation->ElevationDecision(), 1);
}

// When elevated, the elevation tool is the program started, and the manager's tool becomes its
// first argument. The remaining items must stay separate: "two words" is one argument even though
// it contains a space.
TEST_F(PackageOperationTest, AnElevatedRunPassesTheToolAndEveryArgumentAsItsOwnItem) {
    const EngineTest::FakeTool elevationTool("elevate.sh");
    elevationTool.RunsItsArguments(EngineTest::FakeTool::AnyCall);
    CoreData::SetElevationToolPath(elevationTool.Path().string());
    // Works on a copy of the current status and hands it back, so just the call arguments change
    // and the tool's path is kept.
    Managers::ManagerStatus status = *manager->Status();
    // Stored as one string, as a command line would be. It has to be split with its quotes
    // respected: these characters give two arguments, --flag and two words, without the quotes.
    status.ExecutableCallArgs = "--flag \"two words\"";
    manager->SetStatus(status);
    ListInstalled({"1.0"});
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"), options);
    EXPECT_TRUE(operation->WillRunElevated());
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(elevationTool.CallArguments(),
              (std::vector<std::vector<std::string>>{
                  {manager->Tool().string(), "--flag", "two words", "Install", "Vendor.App"}}));
    EXPECT_EQ(manager->Calls(), std::vector<std::string>{"[--flag] [two words] [Install] [Vendor.App]"});
    // The output names the program that is really started, so here it shows the elevation tool and
    // not the manager's tool.
    EXPECT_TRUE(HasLine(*operation, "V: - FileName: \"" + elevationTool.Path().string() + "\""));
    EXPECT_EQ(manager->Helper().ElevationToolRuns(), std::vector<bool>{true});
    EXPECT_EQ(operation->ElevationDecision(), 1);
}

// The tool is checked again right before its start: one that no longer verifies never runs.
TEST_F(PackageOperationTest, AnElevationToolThatFailsItsCheckBeforeTheStartNeverRuns) {
    const EngineTest::FakeTool elevationTool("elevate.sh");
    elevationTool.RunsItsArguments(EngineTest::FakeTool::AnyCall);
    CoreData::SetElevationToolPath(elevationTool.Path().string());
    std::vector<std::string> checked;
    // The check reports a failure by throwing. It also records the paths it was asked about, so
    // the test can tell a failed check from one that was not made.
    CoreData::SetElevationToolCheck([&](const std::string& path) {
        checked.push_back(path);
        throw Lumapak::Core::InvalidOperationError("helper swapped");
    });
    ListInstalled({"1.0"});
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"), options);
    operation->MainThread().Get();
    // Removed before the expectations, because the callback is process-wide and refers to this
    // test's local vector.
    CoreData::SetElevationToolCheck({});
    EXPECT_EQ(operation->Status(), OperationStatus::Failed);
    // Exactly one check, on the same path that was about to be started.
    EXPECT_EQ(checked, std::vector<std::string>{elevationTool.Path().string()});
    // Both logs are empty: the operation does not fall back to running the manager's tool without
    // elevation.
    EXPECT_TRUE(elevationTool.Calls().empty());
    EXPECT_TRUE(manager->Calls().empty());
    EXPECT_TRUE(HasLine(*operation, "E:helper swapped"));
}

// A process that already has administrator rights needs no elevation tool, yet the run still
// counts as elevated. The helper is told that no tool was used, while the decision is recorded as
// 1.
TEST_F(PackageOperationTest, AnAdministratorRunsTheToolDirectlyButCountsAsElevated) {
    Lumapak::Platform::FakeTokenFacts administrator;
    administrator.Administrator = true;
    Lumapak::Platform::SetFakeTokenFacts(administrator);
    // Points to a file that does not exist, so an attempt to use the elevation tool would fail the
    // run instead of passing unnoticed.
    CoreData::SetElevationToolPath((folder / "missing-elevation-tool").string());
    ListInstalled({"1.0"});
    InstallOptions options;
    options.Set(InstallOptions::Flag::RunAsAdministrator, true);
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"), options);
    EXPECT_TRUE(operation->WillRunElevated());
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(manager->Calls(), std::vector<std::string>{"[Install] [Vendor.App]"});
    EXPECT_EQ(manager->Helper().ElevationToolRuns(), std::vector<bool>{false});
    EXPECT_EQ(operation->ElevationDecision(), 1);
}

// One operation holds the manager's gate while two others queue for it. The test checks that a
// waiting operation says so, that it can be canceled without reaching the tool or disturbing the
// holder, and that the gate passes on when the holder finishes.
TEST_F(PackageOperationTest, AManagerThatRunsOneOperationAtATimeMakesTheOthersWait) {
    manager->MutableCapabilities().RunsOperationsOneAtATime = true;
    // Keeps the first tool call from ending until Release(1), so the gate stays taken for as long
    // as the test needs.
    manager->Hold(1);
    const auto first = std::make_shared<InstallPackageOperation>(Row("1.0", "1.0"), InstallOptions(), true);
    const auto second = std::make_shared<InstallPackageOperation>(Row("1.0", "1.0"), InstallOptions(), true);
    const auto third = std::make_shared<InstallPackageOperation>(Row("1.0", "1.0"), InstallOptions(), true);
    // Attached before the operation starts, so the waiting line cannot be missed.
    EventRecorder secondEvents(*second);
    auto firstRun = first->MainThread();
    // The first operation must be inside the tool before the others start. Otherwise one of them
    // could take the gate first and the roles in this test would be mixed up.
    ASSERT_TRUE(WaitUntil([&] { return manager->Calls().size() == 1; }));
    auto secondRun = second->MainThread();
    auto thirdRun = third->MainThread();
    ASSERT_TRUE(WaitUntil([&] { return second->WaitingForManagerLock() && third->WaitingForManagerLock(); }));
    // One line per wait, however long the wait lasts.
    EXPECT_EQ(secondEvents.Count("line P:Waiting for another Scripted Tool operation to finish..."), 1);
    third->Cancel();
    thirdRun.Get();
    EXPECT_EQ(third->Status(), OperationStatus::Canceled);
    EXPECT_FALSE(third->WaitingForManagerLock());
    // Still the first operation's call alone: the canceled one left the queue without starting the
    // tool.
    EXPECT_EQ(manager->Calls().size(), 1u);
    manager->Release(1);
    firstRun.Get();
    secondRun.Get();
    // No listing was set up, so the test does not insist on a confirmed success, only on the
    // operations not having failed.
    EXPECT_NE(first->Status(), OperationStatus::Failed);
    EXPECT_NE(second->Status(), OperationStatus::Failed);
    EXPECT_FALSE(second->WaitingForManagerLock());
    // Two calls for three operations, as the canceled one did not run.
    EXPECT_EQ(manager->Calls().size(), 2u);
    // Gates are looked up by the manager's name. Being able to take this one shows that the
    // finished operations gave it back and that the canceled wait left nothing behind.
    EXPECT_TRUE(PackageOperationTables::Current().ManagerGate("Scripted").TryTake());
}

// The record of pending restarts outlives the operation that made it. An install that needs a
// restart adds an entry for the package, and a later uninstall that needs none removes it.
TEST_F(PackageOperationTest, ARestartIsRecordedAndAPlainUninstallClearsIt) {
    ListInstalled({"1.0"});
    // The scripted manager treats exit code 3 as a success that needs a restart, unlike the codes
    // 1, 2 and 5 used for failures above.
    manager->Script(1, 3);
    const auto package = Row("1.0", "1.0");
    const auto install = Make(OperationType::Install, package);
    install->MainThread().Get();
    EXPECT_EQ(install->Status(), OperationStatus::Succeeded);
    EXPECT_TRUE(install->RequiresRestart());
    auto entries = PendingRebootStore::Current().Entries();
    // An assertion rather than an expectation, because the next lines index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].PackageId, "Vendor.App");
    EXPECT_EQ(entries[0].Kind, "install-package");

    // The package must now be missing from the listing, or the uninstall would end as Unconfirmed.
    ListInstalled({});
    const auto uninstall = Make(OperationType::Uninstall, package);
    uninstall->MainThread().Get();
    EXPECT_EQ(uninstall->Status(), OperationStatus::Succeeded);
    EXPECT_TRUE(PendingRebootStore::Current().Entries().empty());
}

// Once the tool has reported success, a problem while checking must not turn into a failure, since
// the change was probably made. It cannot count as confirmed either, so all three roles end as
// Unconfirmed.
TEST_F(PackageOperationTest, AnErrorAfterTheToolSucceededLeavesTheResultUnconfirmed) {
    for (const auto role : {OperationType::Install, OperationType::Update, OperationType::Uninstall}) {
        SCOPED_TRACE(Enums::ToString(role));
        TempDir toolFolder;
        manager = std::make_shared<ScriptedManager>(toolFolder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
        manager->SetInstalled([](bool&) -> PackageList { throw Lumapak::Core::IoError("listing broke"); });
        const auto operation = Make(role, Row("1.0", "2.0"));
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), OperationStatus::Unconfirmed);
    }
}

TEST_F(PackageOperationTest, WinGetFailuresAreExplained) {
    const FakeWinGet winget;
    // Declared after the fake, so the override is lifted before the fake is destroyed.
    const ScopedWinGetOperationServicesOverride services(winget);
    const struct {
        const char* name;
        OperationType role;
        int code;
        std::string output;
        std::string message;
        // True only for code 7. It is kept apart from the message so that callers can react to a
        // running application without comparing translated text.
        bool applicationRunning;
    } cases[] = {
        {"application running", OperationType::Install, 7, "",
         "Vendor App is currently running. Close it and try again", true},
        {"no applicable update", OperationType::Update, 8, "",
         "Vendor App may already be up to date, or no installer matches this system", false},
        {"another install technology", OperationType::Update, 8, "different technology",
         "The new version of Vendor App is installed differently from the one you have. Turn on \"Uninstall, then "
         "reinstall when updated\" for it in its installation options, then update it again",
         false},
        {"not applicable only matters to updates", OperationType::Install, 8, "", "Vendor App could not be installed",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir toolFolder;
        manager = std::make_shared<ScriptedManager>(toolFolder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
        // The output matters in one case only: with code 8, the line "different technology"
        // changes the advice from "may already be up to date" to turning on the reinstall option.
        manager->Script(1, c.code, c.output);
        const auto operation = Make(c.role, Row("1.0", "2.0"));
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), OperationStatus::Failed);
        EXPECT_EQ(operation->Metadata().FailureMessage, c.message);
        EXPECT_EQ(operation->FailedBecauseApplicationRunning(), c.applicationRunning);
    }
}

// An administrator's grant of the user's own pre- and post-commands, for the process's life.
// Grants the commands while it lives. Every existing entry reads as an administrator's, since the
// sandbox's folders are whoever made them and, under wine, open to every user.
class PrePostCommandsGrant {
public:
    // The grant is a file, named after the setting, in a folder for the current user. Redirecting
    // the program files folder keeps it inside the test's own directory, so that has to happen
    // before the settings root is looked up.
    explicit PrePostCommandsGrant(const TempDir& programFiles) {
        using Lumapak::Core::Security::SecureSettings;
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, programFiles.Path());
        const auto folder = SecureSettings::GetSecureSettingsRoot() / Lumapak::Platform::UserName();
        std::filesystem::create_directories(folder);
        WriteFile(folder / SecureSettings::ResolveKey(SecureSettings::K::AllowPrePostOpCommand), "");
        Lumapak::Platform::SetFakeFileProtectionQuery(
            [](const std::filesystem::path& path,
               std::error_code& error) -> std::optional<Lumapak::Platform::FileProtection> {
                // Asking about a missing path without an access problem leaves the error empty, so
                // one is filled in; a real error is kept. The caller can then tell a missing entry
                // from a protected one.
                if (!std::filesystem::exists(path, error)) {
                    error = error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
                    return std::nullopt;
                }
                return Lumapak::Platform::FileProtection{};
            });
    }
    // Both overrides are process-wide, so they have to end with the grant. The caller's folder
    // must live longer than the grant, which is why the test declares it first.
    ~PrePostCommandsGrant() {
        Lumapak::Platform::SetFakeFileProtectionQuery({});
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramFiles, std::nullopt);
    }
    // A copy would share the same process-wide overrides, and the first of the two to be destroyed
    // would end them for the other.
    PrePostCommandsGrant(const PrePostCommandsGrant&) = delete;
    PrePostCommandsGrant& operator=(const PrePostCommandsGrant&) = delete;
};

// The commands and the tool write to one log, so their order can be compared directly. A failed
// pre-command stops the run only if it was marked as one that must succeed; then neither the tool
// nor the post-command runs. Otherwise its failure is passed over.
TEST_F(PackageOperationTest, ThePreAndPostCommandsRunAroundTheTool) {
    const struct {
        const char* name;
        bool preFails;
        bool abortOnPreFail;
        OperationStatus status;
        std::vector<std::string> calls;
    } cases[] = {
        {"both run", false, false, OperationStatus::Succeeded, {"pre", "[Install] [Vendor.App]", "post"}},
        {"a failed pre-command that must succeed stops the run", true, true, OperationStatus::Failed, {"pre"}},
        {"a failed pre-command that may fail",
         true,
         false,
         OperationStatus::Succeeded,
         {"pre", "[Install] [Vendor.App]", "post"}},
    };
    TempDir programFiles;
    // Without the grant, the user's own commands would not be allowed to run. It lasts for the
    // whole table.
    const PrePostCommandsGrant grant(programFiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir toolFolder;
        manager = std::make_shared<ScriptedManager>(toolFolder.Path());
        source = std::make_shared<NamedSource>(*manager, "main");
        ListInstalled({"1.0"});
        // The file the scripted tool itself writes its calls to, which is how "pre" and "post" end
        // up in manager->Calls().
        const auto log = Lumapak::Platform::PathToUtf8(toolFolder / "calls.log");
        InstallOptions options;
        // One version for a POSIX shell and one for the Windows command prompt. The second has no
        // space before >>, because there echo would write that space into the log. The exit
        // follows the echo, so a failing command is still recorded.
        options.Set(InstallOptions::Text::PreInstallCommand,
                    ForHostShell("echo pre >> '" + log + "'" + (c.preFails ? "; exit 1" : ""),
                                 "echo pre>>\"" + log + "\"" + (c.preFails ? "&exit 1" : "")));
        options.Set(InstallOptions::Text::PostInstallCommand,
                    ForHostShell("echo post >> '" + log + "'", "echo post>>\"" + log + "\""));
        options.Set(InstallOptions::Flag::AbortOnPreInstallFail, c.abortOnPreFail);
        // Adds a step ahead of the pre-command. No process has this name, and finding nothing to
        // close must not stop the operation.
        options.Set(InstallOptions::List::KillBeforeOperation, {"vkz-no-such-process"});
        const auto operation = Make(OperationType::Install, Row("1.0", "1.0"), options);
        // The step that closes processes comes first and always has to succeed; the user's
        // pre-command is second and follows the abort option. Checked before indexing into the
        // list.
        ASSERT_EQ(operation->PreOperations().size(), 2u);
        EXPECT_TRUE(operation->PreOperations()[0].MustSucceed);
        EXPECT_EQ(operation->PreOperations()[1].MustSucceed, c.abortOnPreFail);
        EXPECT_EQ(operation->PostOperations().size(), 1u);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), c.status);
        EXPECT_EQ(manager->Calls(), c.calls);
    }
}

// The shortcuts already on the desktop are noted when the operation starts, not when it is built,
// and whatever the tool adds after that is treated as new. The time between matters because an
// operation can wait in a queue while the user or another program makes shortcuts.
TEST_F(PackageOperationTest, DesktopShortcutsMadeByTheToolAreHandledFromTheSnapshotTakenAtTheStart) {
    TempDir desktop;
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Desktop, desktop.Path());
    Settings::Set(Settings::K::AskToDeleteNewDesktopShortcuts, true);
    // With this on, new shortcuts are deleted without asking, so the file system alone shows which
    // ones the operation took for new.
    Settings::Set(Settings::K::RemoveAllDesktopShortcuts, true);
    ListInstalled({"1.0"});
    // The tool makes a shortcut while it runs.
    manager->Fake().Touches(EngineTest::FakeTool::AnyCall, {desktop / "New App.lnk"});
    const auto operation = Make(OperationType::Install, Row("1.0", "1.0"));
    // Made after the operation was built and before it started: not the tool's.
    WriteFile(desktop / "Earlier.lnk", "");
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_TRUE(std::filesystem::exists(desktop / "Earlier.lnk"));
    EXPECT_FALSE(std::filesystem::exists(desktop / "New App.lnk"));
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Desktop, std::nullopt);
}

// A reinstall's uninstall step takes the user's shortcut away and the install puts it back: it was
// there before the operation, so it is neither deleted nor asked about; a shortcut only the install
// made is handled as new.
TEST_F(PackageOperationTest, AReinstallLeavesTheDesktopShortcutTheUserAlreadyHad) {
    using Lumapak::PackageEngine::Shortcuts::DesktopShortcutsDatabase;
    using Verdict = Lumapak::PackageEngine::Enums::ShortcutVerdict;
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    // The listing depends on the number of calls as in the plain reinstall test, so the log has to
    // be emptied before each pass.
    manager->SetInstalled(
        [this](bool&) { return manager->Calls().size() < 2 ? PackageList{} : PackageList{Row("2.0", "2.0")}; });
    Settings::Set(Settings::K::AskToDeleteNewDesktopShortcuts, true);
    for (const bool removeAll : {true, false}) {
        SCOPED_TRACE(removeAll ? "RemoveAllDesktopShortcuts on" : "RemoveAllDesktopShortcuts off");
        Settings::Set(Settings::K::RemoveAllDesktopShortcuts, removeAll);
        TempDir desktop;
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Desktop, desktop.Path());
        // Starts the count at 0 again. Otherwise the second pass would begin with 2 calls, and the
        // listing would show 2.0 right after the uninstall.
        manager->Fake().ForgetCalls();
        const auto mine = (desktop / "App.lnk").string();
        const auto extra = (desktop / "Extra.lnk").string();
        // Written before the operation starts, so it belongs to the snapshot.
        WriteFile(mine, "");
        // The uninstall takes the user's shortcut away; the install puts it back and makes another.
        manager->Fake().Removes("Uninstall", {mine});
        manager->Fake().Touches("Install", {mine, extra});
        InstallOptions options;
        options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
        const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options);
        operation->MainThread().Get();
        ASSERT_EQ(operation->Status(), OperationStatus::Succeeded);
        ASSERT_TRUE(operation->IsReinstall());

        // The user's shortcut is back, has no verdict and is not waiting for one. A snapshot taken
        // after the uninstall step would have missed it, and the recreated file would have looked
        // new.
        EXPECT_TRUE(std::filesystem::exists(mine));
        EXPECT_EQ(DesktopShortcutsDatabase::GetStatus(mine), Verdict::Undecided);
        const auto pending =
            Settings::getList(DesktopShortcutsDatabase::PendingShortcuts).value_or(std::vector<std::string>{});
        EXPECT_EQ(std::count(pending.begin(), pending.end(), mine), 0);
        // The extra shortcut follows the setting. With removal on it is deleted, marked Delete and
        // not queued; with removal off it stays, remains Undecided and is queued once for the user
        // to decide.
        EXPECT_EQ(std::filesystem::exists(extra), !removeAll);
        EXPECT_EQ(DesktopShortcutsDatabase::GetStatus(extra), removeAll ? Verdict::Delete : Verdict::Undecided);
        EXPECT_EQ(std::count(pending.begin(), pending.end(), extra), removeAll ? 0 : 1);
    }
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Desktop, std::nullopt);
}

// After a successful update the package leaves the list of updates, and its installed row is
// replaced by the new version. A rule that skipped one version, 1.5 here, has served its purpose
// and is dropped, while the two broader rules stay as they were.
TEST_F(PackageOperationTest, AnUpdateLeavesTheListsAndForgetsOnlyASkipOfOneVersion) {
    using namespace Lumapak::PackageEngine::PackageLoader;
    const struct {
        std::string ignored;
        std::optional<std::string> left;
    } cases[] = {
        {"1.5", std::nullopt},
        {"*", "*"},
        {"<2099-01-01", "<2099-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ignored);
        LoaderInstances instances;
        // The operation reaches the lists through the process-wide instances, so they are replaced
        // for this case. Declared after the instances so that the override ends first.
        const ScopedLoaderInstancesOverride loaders(instances);
        const AbstractPackageLoader::ManagerList managers{manager};
        instances.SetInstalled(std::make_shared<InstalledPackagesLoader>(managers));
        instances.SetUpgradable(std::make_shared<UpgradablePackagesLoader>(managers));
        const auto package = Row("1.0", "2.0");
        // Adding is asynchronous, so the test waits for it; otherwise the operation could start
        // before the old rows are in the lists.
        instances.Installed()->AddForeign(Row("1.0", "1.0")).Wait();
        instances.Upgradable()->AddForeign(package).Wait();
        // Keyed by the package's storage key, so each case overwrites the entry left by the one
        // before.
        Settings::SetDictionaryItem(Settings::K::IgnoredPackageUpdates, package->StorageKey(), c.ignored);
        ListInstalled({"2.0"});

        const auto operation = Make(OperationType::Update, package);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
        EXPECT_EQ(instances.Upgradable()->Count(), 0u);
        // The old row left the installed list; the listed row at the new version came in.
        const auto installed = instances.Installed()->Packages();
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0]->Version(), "2.0");
        const auto entries = Settings::getDictionary(Settings::K::IgnoredPackageUpdates);
        // Stays without a value if the dictionary or the entry is missing, which is how the table
        // describes a forgotten rule.
        std::optional<std::string> left;
        if (entries && entries->contains(package->StorageKey())) {
            left = entries->at(package->StorageKey());
        }
        EXPECT_EQ(left, c.left);
    }
}

} // namespace

namespace {

// A broker route that answers every attempt as the test says and records what it saw.
class RecordingBrokerRoute final : public Lumapak::PackageEngine::Operations::IBrokerRoute {
public:
    int attempts = 0;
    std::vector<OperationType> roles;
    int exitCode = 0;
    bool fail = false;

    // Stands for a route that handles the whole attempt. Normally it hands an exit code to
    // ProcessVerdict, so the manager's helper still judges it as it would a local run. When told
    // to fail, it sets its own texts and returns the verdict itself, without consulting the
    // helper.
    OperationVeredict Perform(Lumapak::PackageEngine::Operations::IBrokerRouteAttempt& attempt) override {
        ++attempts;
        roles.push_back(attempt.CommandRole());
        attempt.Line("through the broker", Enums::LineType::Information);
        // Recorded as elevated whatever the outcome, which the tests then see as an elevation
        // decision of 1.
        attempt.SetElevationDecision(true);
        if (fail) {
            attempt.SetFailureTitle("Broker title");
            attempt.SetFailureMessage("Broker message");
            return OperationVeredict::Failure;
        }
        return attempt.ProcessVerdict(exitCode, {"remote output"});
    }
};

} // namespace

// While a route is open, the operation gives it the attempt and does not start the manager's tool.
// The output, verdict and texts the route supplies must still arrive in the operation as if the
// tool had run.
TEST_F(PackageOperationTest, AnOpenBrokerRouteTakesTheAttemptInsteadOfTheTool) {
    struct Case {
        const char* what;
        int exitCode;
        bool fail;
        OperationStatus status;
        // The failure title is prepared when the operation is built, so it is there even after a
        // success. It changes only if the route sets its own.
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"mapped by the helper as a success", 0, false, OperationStatus::Succeeded, "Installation failed"},
        {"mapped by the helper as a failure", 1, false, OperationStatus::Failed, "Installation failed"},
        {"the route's own failure texts", 0, true, OperationStatus::Failed, "Broker title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new route for each case, so the attempt count starts at 0. It is declared before the
        // override that points to it.
        RecordingBrokerRoute route;
        route.exitCode = c.exitCode;
        route.fail = c.fail;
        const Lumapak::PackageEngine::Operations::ScopedBrokerRouteOverride open(route);
        ListInstalled({"1.0"});
        const auto operation = Make(OperationType::Install, Row("1.0", "1.0"));
        operation->MainThread().Get();
        EXPECT_EQ(route.attempts, 1);
        // The tool's log stays empty throughout, which is why this table can share one manager.
        EXPECT_TRUE(manager->Calls().empty());
        EXPECT_TRUE(HasLine(*operation, "I:through the broker"));
        EXPECT_EQ(operation->Status(), c.status);
        EXPECT_EQ(operation->ElevationDecision(), 1);
        EXPECT_EQ(operation->Metadata().FailureTitle, c.title);
    }
}

// The way a reinstall runs is planned when the operation is built, and here the route opens
// between that and the start. The uninstall step must then refuse instead of removing a package
// under a plan that no longer holds; a retry makes a new plan.
TEST_F(PackageOperationTest, TheUninstallOfAReinstallIsRefusedOnceTheBrokerRouteIsOpen) {
    manager->MutableCapabilities().CanUninstallBeforeUpdate = true;
    InstallOptions options;
    options.Set(InstallOptions::Flag::UninstallBeforeUpdate, true);
    const auto operation = std::make_shared<UpdatePackageOperation>(Row("1.0", "2.0"), options);
    // Checked before the route opens: the step exists because the route was closed at that moment.
    ASSERT_TRUE(operation->ReinstallStep());
    RecordingBrokerRoute route;
    const Lumapak::PackageEngine::Operations::ScopedBrokerRouteOverride open(route);
    operation->MainThread().Get();
    EXPECT_EQ(operation->ReinstallStep()->Status(), OperationStatus::Failed);
    EXPECT_TRUE(HasLine(*operation->ReinstallStep(),
                        "E:The Vestrel Agent was enabled after this update was queued; the package was left installed. "
                        "Retry the update to run it through the Agent."));
    // Neither path was used: no attempt went through the route and no command reached the tool, so
    // the package is still installed.
    EXPECT_EQ(route.attempts, 0);
    EXPECT_TRUE(manager->Calls().empty());
}

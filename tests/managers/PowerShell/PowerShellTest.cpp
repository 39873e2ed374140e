// The Windows PowerShell module manager through the powershell.exe stand-in: detection with the
// helper script, the listing script's rows and scopes, the helper script's arguments, the retry
// table, the repository table, and the helper script's own parameter binding.

#include "Lumapak/PackageEngine/PowerShell/PowerShell.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShellRepositoryTable.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"
#include "PowerShell/PowerShellStandin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine;
using Enums::OperationType;
using Enums::OperationVeredict;
using Lumapak::Core::SettingsEngine::Settings;
using Packages::InstallOptions;
using PowerShell::PowerShell;
using Strings = std::vector<std::string>;

std::string Fixture(const std::string& name) { return VkzTest::ReadFile(VkzTest::FixturePath("powershell/" + name)); }

// One line of text per package, in list order, so a whole listing compares as plain strings:
// "Pester 5.5.0 @PSGallery machine". A scope that was never set shows as "-", which keeps "no
// scope" apart from "user" and "machine", and " update" is added only where the package offers
// one.
Strings Rows(const Interfaces::PackageList& packages) {
    Strings rows;
    for (const auto& package : packages) {
        rows.push_back(package->Id() + " " + package->Version() + " @" + package->Source()->Name() + " " +
                       package->Overrides().Scope.value_or("-") + (package->OffersUpdate() ? " update" : ""));
    }
    return rows;
}

// The stand-in as the only powershell.exe on the search path, answering the version probe; the
// user's documents where a Windows profile keeps them.
struct PowerShellFixture : testing::Test {
    // Must stay the first member: the next one takes its folder for PATH. Members are destroyed in
    // reverse, so PATH stops naming the folder before the folder itself goes.
    VkzTest::PowerShellStandin standin{"powershell.exe"};
    VkzTest::ScopedEnv path{"PATH", standin.ProgramFolder().string()};
    VkzTest::ScopedEnv documents{"VKZ_DOCUMENTS", "C:\\Users\\Ada\\Documents"};

    // Windows reads the documents folder from the shell, not from the variable above.
    void TearDown() override {
        // The override is set through a static call and does not end with the fixture object, so
        // it has to be taken back here or a later test in the same process would still see Ada's
        // folder.
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Documents, std::nullopt);
    }
    void SetUp() override {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Documents,
                                                  std::filesystem::path("C:\\Users\\Ada\\Documents"));
        // Has to be added before a test calls Ready(), since Initialize() is what asks for the
        // version. The blank lines around the table are deliberate: the detection test checks that
        // they are gone from the stored version.
        standin.Add({.Key = "echo $PSVersionTable",
                     .Output = "\r\nName                           Value\r\n----                           -----\r\n"
                               "PSVersion                      5.1.22621.2506\r\n\r\n"});
    }
    std::shared_ptr<PowerShell> Ready(PowerShell::Options options = {}) {
        auto manager = std::make_shared<PowerShell>(std::move(options));
        manager->Initialize();
        EXPECT_TRUE(manager->IsReady());
        return manager;
    }
    // Turns one tab-separated listing line (name, version, repository, folder) into a package, so
    // tests get their scope and source from the real parser. If no row comes out, at(0) throws
    // out_of_range; a test that expects InvalidOperationError therefore cannot pass because of a
    // bad line.
    static Interfaces::PackagePtr Row(const std::shared_ptr<PowerShell>& manager, const std::string& line) {
        const auto rows = manager->ParseInstalledPackages({line});
        EXPECT_EQ(rows.size(), 1u) << line;
        return rows.at(0);
    }
};

TEST_F(PowerShellFixture, DetectsPowerShellAndRunsOperationsThroughTheHelperScript) {
    const auto manager = Ready();
    const auto status = manager->Status();
    EXPECT_EQ(fs::path(status->ExecutablePath), standin.Program());
    // The call text and the argument list differ on purpose: the text shows -Command, while the
    // list ends in -File and the helper script, so an operation hands over separate arguments and
    // not a command text.
    EXPECT_EQ(status->ExecutableCallArgs, " -NoProfile -Command");
    // Index 4 is the word after -File. The operation test further down relies on the same
    // position.
    const auto script = fs::path(status->ExecutableCallArgv.at(4));
    // The script path is taken from the list under test, so this comparison proves the first four
    // words and the length; the script's name and presence are checked by the two lines after it.
    EXPECT_EQ(status->ExecutableCallArgv,
              (Strings{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()}));
    EXPECT_EQ(script.filename(), "VkzPowerShellModuleOperation.ps1");
    EXPECT_TRUE(fs::is_regular_file(script));
    // Only the outer blank lines are trimmed; the line breaks inside the table stay as \r\n.
    EXPECT_EQ(status->Version, "Name                           Value\r\n----                           -----\r\n"
                               "PSVersion                      5.1.22621.2506");
    EXPECT_EQ(standin.Calls().at(0).Arguments, (Strings{"-NoProfile", "-Command", "echo $PSVersionTable"}));
}

TEST_F(PowerShellFixture, AMissingHelperScriptLeavesTheManagerNotReady) {
    VkzTest::TempDir empty;
    PowerShell::Options options;
    // The folder exists but holds no script. The version probe still has its answer from SetUp, so
    // the missing script is the one thing that keeps the manager from becoming ready.
    options.HelperScript = empty / "VkzPowerShellModuleOperation.ps1";
    auto manager = std::make_shared<PowerShell>(options);
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_GE(NuGetTest::CountLogs("The scoped Windows PowerShell module helper is missing."), 1);
}

TEST_F(PowerShellFixture, AHangingVersionProbeIsKilledAfterItsBudget) {
    VkzTest::PowerShellStandin hanging{"powershell.exe"};
    VkzTest::ScopedEnv onlyHanging{"PATH", hanging.ProgramFolder().string()};
    hanging.Add({.Key = "echo $PSVersionTable", .Hang = true});
    PowerShell::Options options;
    // Short, so the test ends quickly: the case never exits by itself, and only the timeout can
    // end the probe.
    options.ToolTimeout = std::chrono::milliseconds(300);
    auto manager = std::make_shared<PowerShell>(options);
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_GE(NuGetTest::CountLogs("PowerShell run -NoProfile -Command echo $PSVersionTable did not complete"), 1);
}

// The listing script is the case key, so the answer is given only if the manager sends exactly
// that text. Both Pester versions must remain as separate rows: equal ids are not merged.
TEST_F(PowerShellFixture, ListsEveryInstalledVersionWithItsScopeFromTheInstallFolder) {
    standin.Add({.Key = std::string(PowerShell::ListingScript), .Output = Fixture("installed-modules.txt")});
    const auto manager = Ready();
    // Starts at the opposite of the expected value, so the check below also proves that the call
    // wrote to it.
    bool incomplete = true;
    EXPECT_EQ(Rows(manager->GetInstalledPackages(incomplete)),
              (Strings{"PSReadLine 2.3.4 @PSGallery user", "Pester 5.5.0 @PSGallery machine",
                       "Pester 3.4.0 @PSGallery machine", "ContosoTools 1.0.2 @ContosoFeed user"}));
    EXPECT_FALSE(incomplete);
    // The version probe came first, so the listing is the last call. The whole script must arrive
    // as a single argument after -Command.
    const auto call = standin.Calls().back();
    EXPECT_EQ(call.Arguments, (Strings{"-NoProfile", "-Command", std::string(PowerShell::ListingScript)}));
}

TEST_F(PowerShellFixture, ListingRowsNeedThreeFieldsAndANameAndOnlyTheUsersModuleFolderIsUserScope) {
    const auto manager = Ready();
    const struct {
        const char* Name;
        std::string Line;
        Strings Expected;
    } cases[] = {
        {"three fields carry no scope", "Az\t11.0.0\tPSGallery", {"Az 11.0.0 @PSGallery -"}},
        {"two fields are skipped", "Az\t11.0.0", {}},
        {"a blank name is skipped", "  \t1.0\tPSGallery\tC:\\x", {}},
        {"fields are trimmed",
         " Az \t 11.0.0 \t PSGallery \t C:\\Program Files\\WindowsPowerShell\\Modules\\Az\r",
         {"Az 11.0.0 @PSGallery machine"}},
        {"the user's folder needs its separator",
         "Az\t1.0\tPSGallery\tC:\\Users\\Ada\\Documents\\WindowsPowerShell\\ModulesOld\\Az",
         {"Az 1.0 @PSGallery machine"}},
        {"the user's folder ignores case",
         "Az\t1.0\tPSGallery\tC:\\USERS\\ADA\\DOCUMENTS\\WINDOWSPOWERSHELL\\MODULES\\Az",
         {"Az 1.0 @PSGallery user"}},
        {"the System folder's modules are all users'",
         "Az\t1.0\tPSGallery\tC:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules\\Az",
         {"Az 1.0 @PSGallery machine"}},
    };
    // Each line is parsed by a call of its own, so a skipped line gives an empty list and not
    // merely a shorter one.
    for (const auto& c : cases) {
        EXPECT_EQ(Rows(manager->ParseInstalledPackages({c.Line})), c.Expected) << c.Name;
    }
}

// The output holds a row that would parse, yet exit code 1 must discard it: the list is empty and
// marked incomplete, so a caller can tell "could not list" from "nothing installed".
TEST_F(PowerShellFixture, AFailedListingScriptFailsTheListing) {
    standin.Add({.Key = std::string(PowerShell::ListingScript),
                 .Output = "Az\t11.0.0\tPSGallery\n",
                 .Error = "Get-InstalledModule : The term 'Get-InstalledModule' is not recognized",
                 .ExitCode = 1});
    const auto manager = Ready();
    bool incomplete = false;
    EXPECT_TRUE(manager->GetInstalledPackages(incomplete).empty());
    EXPECT_TRUE(incomplete);
}

// The scope comes from the row first, then from the option, and an install with neither gets
// "user". -InstalledVersion is the row's version, while -Version is the option's if given, else
// the row's: a 5.5.0 row with option 5.4.1 yields "-InstalledVersion 5.5.0 -Version 5.4.1".
TEST_F(PowerShellFixture, TheHelperScriptGetsNamedArgumentsWithAnExplicitScope) {
    const auto manager = Ready();
    const std::string machineRow = "Pester\t5.5.0\tPSGallery\tC:\\Program Files\\WindowsPowerShell\\Modules\\Pester";
    const std::string bareRow = "Pester\t5.5.0\tPSGallery";
    const struct {
        const char* Name;
        std::string Line;
        OperationType Operation;
        std::string OptionScope;
        std::string Version;
        Strings Expected;
    } cases[] = {
        {"an install without any scope is the user's",
         bareRow,
         OperationType::Install,
         "",
         "",
         {"-Name", "Pester", "-Action", "Install", "-Scope", "user", "-InstalledVersion", "5.5.0", "-Version", "5.5.0",
          "-Repository", "PSGallery"}},
        {"the listed scope wins over the option",
         machineRow,
         OperationType::Install,
         "user",
         "",
         {"-Name", "Pester", "-Action", "Install", "-Scope", "machine", "-InstalledVersion", "5.5.0", "-Version",
          "5.5.0", "-Repository", "PSGallery"}},
        {"the option's version is passed",
         machineRow,
         OperationType::Uninstall,
         "",
         "5.4.1",
         {"-Name", "Pester", "-Action", "Uninstall", "-Scope", "machine", "-InstalledVersion", "5.5.0", "-Version",
          "5.4.1", "-Repository", "PSGallery"}},
        {"the option's scope serves a row without one",
         bareRow,
         OperationType::Install,
         "machine",
         "",
         {"-Name", "Pester", "-Action", "Install", "-Scope", "machine", "-InstalledVersion", "5.5.0", "-Version",
          "5.5.0", "-Repository", "PSGallery"}},
    };
    for (const auto& c : cases) {
        InstallOptions options;
        options.Set(InstallOptions::Text::InstallationScope, c.OptionScope);
        options.Set(InstallOptions::Text::Version, c.Version);
        // The flag goes with the text: an empty version means none was chosen, and the row's own
        // version is then expected.
        options.VersionIsExplicit = !c.Version.empty();
        EXPECT_EQ(manager->OperationHelper()->GetParameters(Row(manager, c.Line), options, c.Operation), c.Expected)
            << c.Name;
    }
}

// The "user" default is for installs only. An update or uninstall acts on a copy that is already
// somewhere, so with no scope known it is refused. Scope words are compared exactly, so "Machine"
// is refused and not lowered to "machine".
TEST_F(PowerShellFixture, AnActionWithoutAUsableScopeOrWithAnOptionLikeRepositoryIsRefused) {
    const auto manager = Ready();
    const struct {
        const char* Name;
        std::string Line;
        OperationType Operation;
        std::string OptionScope;
    } cases[] = {
        {"an update without a scope", "Az\t1.0\tPSGallery", OperationType::Update, ""},
        {"an uninstall without a scope", "Az\t1.0\tPSGallery", OperationType::Uninstall, ""},
        {"a scope written with a capital letter", "Az\t1.0\tPSGallery", OperationType::Install, "Machine"},
        {"a repository name that reads as a parameter", "Az\t1.0\t-Force", OperationType::Install, ""},
    };
    for (const auto& c : cases) {
        InstallOptions options;
        options.Set(InstallOptions::Text::InstallationScope, c.OptionScope);
        // The lines themselves parse, even the one with "-Force" as repository; the refusal comes
        // while the parameters are built, before a process could start.
        EXPECT_THROW(manager->OperationHelper()->GetParameters(Row(manager, c.Line), options, c.Operation),
                     Lumapak::Core::InvalidOperationError)
            << c.Name;
    }
}

// Exit code 0 is a success whatever the output says. Otherwise an error id in the output picks a
// retry, and the override which that retry sets also bars it from being picked again, so a chain
// of retries must end. For example, noScope with PS_NoScope already true gives Failure.
TEST_F(PowerShellFixture, RetriesOnlyAfterAFailedRunAndEachKindOnceChangingTheCommand) {
    const auto manager = Ready();
    const std::string admin =
        "Install-Module : Administrator rights are required. AdminPrivilegeRequired,Install-Module";
    const std::string noScope = "Update-Module : A parameter cannot be found that matches parameter name 'Scope'. "
                                "NamedParameterNotFound,Update-Module";
    const std::string clobber = "PackageManagement\\Install-Package : CommandAlreadyAvailable,Install-Package";
    // Used in two columns: Already is the retry a package has behind it, Sets is the one this
    // result must switch on.
    enum Retry { None, Admin, NoScope, Clobber };
    const struct {
        const char* Name;
        OperationType Operation;
        std::string Output;
        int ExitCode;
        bool Prohibited;
        Retry Already;
        OperationVeredict Expected;
        Retry Sets;
    } cases[] = {
        {"missing rights retry elevated", OperationType::Install, admin, 1, false, None, OperationVeredict::AutoRetry,
         Admin},
        {"a success that mentions them is a success", OperationType::Install, admin, 0, false, None,
         OperationVeredict::Success, None},
        {"elevation prohibited falls through to a failure", OperationType::Install, admin, 1, true, None,
         OperationVeredict::Failure, None},
        {"an elevated run that still lacks rights fails", OperationType::Install, admin, 1, false, Admin,
         OperationVeredict::Failure, None},
        {"a refused scope parameter retries without it", OperationType::Update, noScope, 1, false, None,
         OperationVeredict::AutoRetry, NoScope},
        {"the scope retry happens once", OperationType::Update, noScope, 1, false, NoScope, OperationVeredict::Failure,
         None},
        {"a command conflict on install retries allowing it", OperationType::Install, clobber, 1, false, None,
         OperationVeredict::AutoRetry, Clobber},
        {"a command conflict on update is a failure", OperationType::Update, clobber, 1, false, None,
         OperationVeredict::Failure, None},
        {"a plain failure", OperationType::Uninstall, "No match was found", 1, false, None, OperationVeredict::Failure,
         None},
    };
    for (const auto& c : cases) {
        // Written for every case, since settings outlive the loop's turn; the value is put back to
        // false after the loop.
        Settings::Set(Settings::K::ProhibitElevation, c.Prohibited);
        const auto package = Row(manager, "Pester\t5.5.0\tPSGallery\tC:\\Program Files\\x");
        // A reference into the package: GetResult changes these overrides in place, which is why
        // the state before the call is copied below.
        auto& overrides = package->Overrides();
        // Left unset rather than false, because an empty optional and one holding false compare as
        // different.
        overrides.RunAsAdministrator = c.Already == Admin ? std::optional<bool>(true) : std::nullopt;
        overrides.PS_NoScope = c.Already == NoScope;
        overrides.PS_AllowClobber = c.Already == Clobber;
        const auto before = overrides;
        // The telling text is the second output line, so a result that looked only at the first
        // line would miss it.
        EXPECT_EQ(manager->OperationHelper()->GetResult(package, c.Operation, {"line one", c.Output}, c.ExitCode,
                                                        InstallOptions(), false),
                  c.Expected)
            << c.Name;
        // Builds the full expected state from the copy and changes only the field named by Sets.
        // Comparing whole overrides also catches a retry that touches a field it should leave
        // alone.
        auto expected = before;
        if (c.Sets == Admin) {
            expected.RunAsAdministrator = true;
        }
        expected.PS_NoScope = before.PS_NoScope || c.Sets == NoScope;
        expected.PS_AllowClobber = before.PS_AllowClobber || c.Sets == Clobber;
        EXPECT_EQ(overrides, expected) << c.Name;
    }
    Settings::Set(Settings::K::ProhibitElevation, false);

    // The switches a retry set reach the helper script, so the retried command differs.
    const auto package = Row(manager, "Pester\t5.5.0\tPSGallery\tC:\\Program Files\\x");
    package->Overrides().PS_NoScope = true;
    package->Overrides().PS_AllowClobber = true;
    const auto parameters =
        manager->OperationHelper()->GetParameters(package, InstallOptions(), OperationType::Install);
    // Both switches follow the named arguments, in this order. The operation test depends on that
    // too, as its second key is the first one plus " -NoScope".
    EXPECT_EQ(Strings(parameters.end() - 2, parameters.end()), (Strings{"-NoScope", "-AllowClobber"}));
}

// The first run exits with 1 and names NamedParameterNotFound, which sets PS_NoScope and asks for
// a retry; the second run carries the extra switch and succeeds. -Scope machine stays in both
// commands: the switch tells the script to leave the scope out.
TEST_F(PowerShellFixture, AnOperationRunsTheHelperScriptAndItsRetryRunsWithoutTheScope) {
    const std::string first = "-Name Pester -Action Update -Scope machine -InstalledVersion 5.5.0 -Version 5.6.1 "
                              "-Repository PSGallery";
    // The two runs have different keys, so each gets its own answer. Were the retry to repeat the
    // first command unchanged, it would meet this failure again.
    standin.Add({.Key = first,
                 .Output = "Update-Module : A parameter cannot be found that matches parameter name 'Scope'.\r\n"
                           "NamedParameterNotFound,Update-Module\r\n",
                 .ExitCode = 1});
    standin.Add({.Key = first + " -NoScope", .Output = "Updated\r\n"});
    // Gives the new version, 5.6.1, to whoever asks for the installed modules while the operation
    // runs.
    standin.Add({.Key = std::string(PowerShell::ListingScript),
                 .Output = "Pester\t5.6.1\tPSGallery\tC:\\Program Files\\WindowsPowerShell\\Modules\\Pester\r\n"});
    const auto manager = Ready();
    const auto installed =
        Row(manager, "Pester\t5.5.0\tPSGallery\tC:\\Program Files\\WindowsPowerShell\\Modules\\Pester");
    // The row is built by hand because it needs a target version, 5.6.1. It takes over the parsed
    // row's overrides, which is how "-Scope machine" gets into the command.
    const auto row = std::make_shared<Packages::Package>("Pester", "Pester", "5.5.0", "5.6.1", installed->Source(),
                                                         manager, installed->Overrides());
    const auto update = std::make_shared<Operations::UpdatePackageOperation>(row, InstallOptions{});
    // Waits for the operation to end, automatic retry included, so the status and the call log are
    // final below.
    update->MainThread().Get();
    EXPECT_EQ(update->Status(), Enums::OperationStatus::Succeeded);
    Strings scriptRuns;
    for (const auto& call : standin.Calls()) {
        // The version probe and the listing run through -Command and have no script, so this
        // leaves just the helper script's runs. The exact comparison after the loop then rules out
        // a third one.
        if (!call.Script.empty()) {
            EXPECT_EQ(call.Script, manager->Status()->ExecutableCallArgv.at(4));
            scriptRuns.push_back(call.Key);
        }
    }
    EXPECT_EQ(scriptRuns, (Strings{first, first + " -NoScope"}));
}

// A command conflict on a plain update is a failure, as the table above shows. With
// PS_UpdateThroughInstall set, the update ran as an install, where allowing the conflict can help,
// so the same output leads to a retry.
TEST_F(PowerShellFixture, AnUpdateRunThroughAnInstallMayRetryACommandConflictOnce) {
    const auto manager = Ready();
    const auto package = Row(manager, "Pester\t5.5.0\tPSGallery\tC:\\Program Files\\x");
    package->Overrides().PS_UpdateThroughInstall = true;
    EXPECT_EQ(manager->OperationHelper()->GetResult(package, OperationType::Update, {"CommandAlreadyAvailable"}, 1,
                                                    InstallOptions(), false),
              OperationVeredict::AutoRetry);
    // Asking for the retry uses the flag up, so it describes the run just judged and is not
    // carried along into the next.
    EXPECT_FALSE(package->Overrides().PS_UpdateThroughInstall);
    EXPECT_TRUE(package->Overrides().PS_AllowClobber);
}

// A file path such as C:\Modules\Share is no feed address, so its row is dropped with one log line
// and the others are kept. Addresses stay as written: one ends in a slash, the other does not.
TEST_F(PowerShellFixture, ReadsTheRepositoryTableAndDropsLocationsThatAreNoAddress) {
    standin.Add({.Key = std::string(PowerShell::RepositoryCommand), .Output = Fixture("repositories.txt")});
    const auto manager = Ready();
    Strings sources;
    for (const auto& source : manager->SourcesHelper()->GetSources()) {
        sources.push_back(source->Name() + " " + source->Url());
    }
    EXPECT_EQ(sources, (Strings{"PSGallery https://www.powershellgallery.com/api/v2",
                                "ContosoFeed https://nuget.contoso.test/api/v2/"}));
    EXPECT_EQ(NuGetTest::CountLogs("Could not read the location \"C:\\Modules\\Share\" of the PowerShell repository "
                                   "LocalModules"),
              1);
}

// The module search goes to the repository's v2 feed by id substring: one request, whose OData
// expression the feed must receive escaped, finds the module.
TEST_F(PowerShellFixture, SearchesTheRepositorysV2FeedByIdSubstringInOneRequest) {
    NuGetTest::LoopbackFeed feed;
    // Gives the same two entries to every request on this path, whatever its filter, so the query
    // itself has to be checked from the recorded request.
    feed.ServeBy("/api/v2/Packages()", [](const auto&) {
        return std::pair{200,
                         std::string(R"(<feed xmlns="http://www.w3.org/2005/Atom" )"
                                     R"(xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" )"
                                     R"(xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">)") +
                             NuGetTest::GalleryEntry("Az.Accounts", "2.13.2") +
                             NuGetTest::GalleryEntry("Az", "11.1.0") + "</feed>"};
    });
    // Points PSGallery at the loopback feed, so the search stays on this machine. "PSGallery " is
    // ten characters wide, which puts the address right below SourceLocation.
    standin.Add({.Key = std::string(PowerShell::RepositoryCommand),
                 .Output = "\r\nName      SourceLocation\r\n----      --------------\r\nPSGallery " +
                           feed.Url("/api/v2") + "\r\n\r\n"});
    const auto manager = Ready();
    bool incomplete = true;
    const auto found = manager->FindPackages("Az", incomplete);
    EXPECT_FALSE(incomplete);
    // The feed's order is kept: Az.Accounts stays ahead of the exact match Az.
    EXPECT_EQ(Rows(found), (Strings{"Az.Accounts 2.13.2 @PSGallery -", "Az 11.1.0 @PSGallery -"}));
    const auto requests = feed.Requests();
    // Stops the test on another count, since the next check reads the first request.
    ASSERT_EQ(requests.size(), 1u);
    // Spaces inside the expression must be sent as %20, while quotes, brackets and the $ signs
    // stay as they are. The request asks for the first 50 entries, most downloaded first.
    EXPECT_EQ(requests[0].Target, "/api/v2/Packages()?$filter=substringof('Az',Id)%20and%20IsLatestVersion%20eq%20true"
                                  "&$orderby=DownloadCount%20desc&$skip=0&$top=50");
}

TEST_F(PowerShellFixture, TheRepositoryTableNeedsItsUnderlineAndBothColumns) {
    const auto manager = Ready();
    const struct {
        const char* Name;
        Strings Lines;
        Strings Expected;
    } cases[] = {
        {"no underline, no rows", {"Name SourceLocation", "A    https://a.test/"}, {}},
        {"a row without a location", {"Name SourceLocation", "---- --------------", "Lonely"}, {}},
        {"a short location column",
         {"Name SourceLocation", "---- ---", "A    https://a.test/v2"},
         {"A https://a.test/v2"}},
    };
    for (const auto& c : cases) {
        Strings sources;
        for (const auto& source :
             Lumapak::PackageEngine::PowerShell::PowerShellRepositoryTable::Read(c.Lines, *manager)) {
            sources.push_back(source->Name() + " " + source->Url());
        }
        EXPECT_EQ(sources, c.Expected) << c.Name;
    }
}

// Both scripts run what they are given as parameters of one command, so no word that reaches them
// can become code: they build no command text and evaluate none.
TEST(PowerShellScripts, BindTheirWordsAsParametersAndNeverRunTextAsCode) {
    // Reads the scripts from the installation's own Assets folder, so a changed or absent script
    // shows up here without PowerShell being run.
    const fs::path utilities = Lumapak::Core::Data::AppPaths::InstallationDirectory() / "Assets" / "Utilities";
    // "@arguments" and "@named" are splatting: PowerShell binds a table's entries to parameters by
    // name, and each value stays a value. Required texts must match exactly, spacing and case
    // included, so reformatting a script can fail this test.
    const struct {
        const char* Script;
        Strings Required;
    } cases[] = {
        {"VkzPowerShellModuleOperation.ps1",
         {"param(", "[string]$Name", "[string]$Action", "[string]$Scope", "[string]$InstalledVersion",
          "[string]$Version", "[string]$Repository", "[switch]$NoScope", "[switch]$AllowClobber", "$arguments = @{",
          "Install-Module @arguments", "Update-Module @arguments", "$found | Uninstall-Module @arguments",
          "$arguments.AllowClobber", "if (-not $NoScope)", "FullyQualifiedErrorId", "exit 1"}},
        {"lumapak_ps_operation.ps1",
         {"$named = @{}", "& $command @positional @named", "Lumapak: the operation was denied access to a path."}},
    };
    // Plain substrings, searched without regard to case because PowerShell ignores it in command
    // names. "-Command" therefore also bars Get-Command, and "iex " keeps its space so that longer
    // words holding those letters do not match.
    const Strings forbidden = {"Invoke-Expression", "iex ",      "]::Create(",   "-Command",      "Invoke-Command",
                               "Start-Process",     "AddScript", "InvokeScript", "NewScriptBlock"};
    for (const auto& c : cases) {
        // What runs: the text without its comment lines.
        std::string code;
        // Only lines that begin with # are left out. A remark after code on the same line, or
        // inside a block comment, still counts as code, so a forbidden word there fails the test.
        for (const auto& line : Lumapak::Core::Text::Split(VkzTest::ReadFile(utilities / c.Script), '\n')) {
            if (!Lumapak::Core::Text::Trim(line).starts_with("#")) {
                code += line + "\n";
            }
        }
        for (const auto& text : c.Required) {
            EXPECT_NE(code.find(text), std::string::npos) << c.Script << " lacks " << text;
        }
        for (const auto& text : forbidden) {
            EXPECT_FALSE(Lumapak::Core::Text::ContainsIgnoreCase(code, text)) << c.Script << " holds " << text;
        }
    }
}

} // namespace

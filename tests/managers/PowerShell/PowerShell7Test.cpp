// The PowerShell 7 resource manager through the pwsh.exe stand-in: detection with and without the
// operation launcher, the two-scope listing, the resource commands' arguments and scope rules, the
// verdicts with their elevation rules, the repositories, and repository names that try to break
// out of the command.

#include "Lumapak/PackageEngine/PowerShell/PowerShell7.h"
#include "Lumapak/PackageEngine/PowerShell/PowerShell7Helpers.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "FakeTool.h"
#include "NuGet/NuGetTestSupport.h"
#include "PowerShell/PowerShellStandin.h"
#include "SecureSettingsGrants.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine;
using Enums::OperationType;
using Enums::OperationVeredict;
using Lumapak::Core::SettingsEngine::Settings;
using Packages::InstallOptions;
using PowerShell::PowerShell7;
using PowerShell::PowerShell7PkgOperationHelper;
using Strings = std::vector<std::string>;

const std::string LauncherProbe = "plain Write-Output LUMAPAK_LAUNCHER_OK";

std::string Fixture(const std::string& name) { return VkzTest::ReadFile(VkzTest::FixturePath("powershell/" + name)); }

// Turns each package into one line of id, version, source and scope, so that a whole listing can
// be compared at once, order included. A package without a scope override shows a dash.
Strings Rows(const Interfaces::PackageList& packages) {
    Strings rows;
    for (const auto& package : packages) {
        rows.push_back(package->Id() + " " + package->Version() + " @" + package->Source()->Name() + " " +
                       package->Overrides().Scope.value_or("-"));
    }
    return rows;
}

// Token facts of the program for the object's lifetime: an ordinary user unless told otherwise.
struct TokenFacts {
    explicit TokenFacts(bool administrator = false) {
        Lumapak::Platform::FakeTokenFacts facts;
        facts.Administrator = administrator;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    // Removes the fake facts altogether and does not bring back earlier ones. With two nested
    // objects, the end of the inner one would also end the effect of the outer one.
    ~TokenFacts() { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }
    // A copy's destructor would remove the fake facts while the first object is still in use.
    TokenFacts(const TokenFacts&) = delete;
    TokenFacts& operator=(const TokenFacts&) = delete;
};

// The stand-in as the only pwsh.exe on the search path, answering the version probe and, unless a
// test says otherwise, the launcher probe.
struct PowerShell7Fixture : testing::Test {
    VkzTest::PowerShellStandin standin{"pwsh.exe"};
    VkzTest::ScopedEnv path{"PATH", standin.ProgramFolder().string()};
    VkzTest::SecureSettingsGrants grants;

    // Registers the version answer before a test body runs, so that a manager made there can be
    // detected.
    void SetUp() override { standin.Add({.Key = "-Version", .Output = "PowerShell 7.4.1\r\n"}); }
    // Gives an initialised manager. The launcher's answer has to be registered before Initialize,
    // because that is when the probe runs. With false the manager must still become ready, only
    // without the launcher.
    std::shared_ptr<PowerShell7> Ready(bool launcherWorks = true) {
        if (launcherWorks) {
            standin.Add({.Key = LauncherProbe, .Output = "LUMAPAK_LAUNCHER_OK\r\n"});
        }
        auto manager = std::make_shared<PowerShell7>();
        manager->Initialize();
        EXPECT_TRUE(manager->IsReady());
        return manager;
    }
    // Builds a package through the real parser, so its source and scope come from a marker and a
    // tab-separated row as in a true listing. If the parser gives no row, the count is reported
    // and at() then throws instead of reading past the end.
    static Interfaces::PackagePtr Row(const std::shared_ptr<PowerShell7>& manager, const std::string& scope,
                                      const std::string& line) {
        const auto rows = manager->ParseInstalledPackages({"##SCOPE:" + scope + "##", line});
        EXPECT_EQ(rows.size(), 1u) << line;
        return rows.at(0);
    }
};

TEST_F(PowerShell7Fixture, DetectsPwshAndRunsOperationsThroughTheLauncherWhenItWorks) {
    const auto manager = Ready();
    const auto status = manager->Status();
    EXPECT_EQ(fs::path(status->ExecutablePath), standin.Program());
    EXPECT_EQ(status->Version, "PowerShell 7.4.1");
    // The text form stays the plain -Command call even when the launcher works. The list below is
    // the launcher form: its last word, plain, is the first argument that the script receives.
    EXPECT_EQ(status->ExecutableCallArgs, " -NoProfile -Command");
    const auto launcher = fs::absolute(Lumapak::Core::Data::CoreData::PowerShellOperationLauncher()).string();
    EXPECT_EQ(status->ExecutableCallArgv,
              (Strings{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", launcher, "plain"}));
    EXPECT_TRUE(manager->UsesOperationLauncher());
}

TEST_F(PowerShell7Fixture, ALauncherThatDoesNotAnswerFallsBackToCommandLines) {
    const auto manager = Ready(false);
    // An empty argument list is the sign that there is no launcher form, so operations use the
    // command line text.
    EXPECT_TRUE(manager->Status()->ExecutableCallArgv.empty());
    EXPECT_FALSE(manager->UsesOperationLauncher());
    EXPECT_EQ(NuGetTest::CountLogs("Not using the PowerShell operation launcher at "), 1);
}

TEST(PowerShell7, WithoutPwshOnTheSearchPathTheManagerIsNotFound) {
    VkzTest::TempDir empty;
    VkzTest::ScopedEnv path{"PATH", empty.Path().string()};
    auto manager = std::make_shared<PowerShell7>();
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_FALSE(manager->Status()->Found);
}

TEST_F(PowerShell7Fixture, AHangingVersionProbeIsKilledAfterItsBudget) {
    VkzTest::PowerShellStandin hanging{"pwsh.exe"};
    VkzTest::ScopedEnv onlyHanging{"PATH", hanging.ProgramFolder().string()};
    hanging.Add({.Key = "-Version", .Hang = true});
    PowerShell7::Options options;
    // Keeps the test short; the hanging probe would otherwise last as long as the default budget
    // allows.
    options.ToolTimeout = std::chrono::milliseconds(300);
    auto manager = std::make_shared<PowerShell7>(options);
    manager->Initialize();
    EXPECT_FALSE(manager->IsReady());
    EXPECT_GE(NuGetTest::CountLogs("PowerShell7 run -NoProfile -Version did not complete"), 1);
}

TEST_F(PowerShell7Fixture, ListsBothScopesAfterTheirMarkers) {
    // The command text depends on the listing scope that is active when it is built. The key
    // therefore has to be built under the same scope as the manager's own call, here outside a
    // listing-only scope.
    standin.Add({.Key = PowerShell7::InstalledListingCommand(), .Output = Fixture("pwsh-installed.txt")});
    const auto manager = Ready();
    // Starts as true, so the check below proves that a complete listing sets it to false.
    bool incomplete = true;
    EXPECT_EQ(
        Rows(manager->GetInstalledPackages(incomplete)),
        (Strings{"Pester 5.5.0 @PSGallery machine", "Microsoft.PowerShell.SecretManagement 1.1.2 @PSGallery machine",
                 "PSReadLine 2.3.5 @PSGallery user", "ContosoScript 0.9.1-beta @ContosoFeed user"}));
    EXPECT_FALSE(incomplete);
    EXPECT_FALSE(PowerShell7::InstalledListingCommand().starts_with("$ErrorActionPreference"));
    // Needs a name, so that the scope is still active when the next line builds the command. The
    // text is made anew on each call, which is why the same function now returns the stricter
    // start.
    const auto listingOnly = Listing::PackageListingScope::EnterListingOnly();
    EXPECT_TRUE(PowerShell7::InstalledListingCommand().starts_with("$ErrorActionPreference = 'Stop'; $Error.Clear();"));
}

TEST_F(PowerShell7Fixture, MarkersAndShortRowsAreReadAsTheListingWritesThem) {
    const auto manager = Ready();
    // All users is the default, and only a CurrentUser marker in its exact case switches to user.
    // Blanks and a carriage return after the marker are tolerated.
    const struct {
        const char* Name;
        Strings Lines;
        Strings Expected;
    } cases[] = {
        {"rows before any marker are all users'", {"Az\t1.0\tPSGallery"}, {"Az 1.0 @PSGallery machine"}},
        {"the current user's marker in lower case is not the current user",
         {"##SCOPE:currentuser##", "Az\t1.0\tPSGallery"},
         {"Az 1.0 @PSGallery machine"}},
        {"a marker with blanks around it",
         {"##SCOPE:CurrentUser##  \r", "Az\t1.0\tPSGallery"},
         {"Az 1.0 @PSGallery user"}},
        {"a blank name is skipped", {"\t1.0\tPSGallery"}, {}},
        {"a line without a tab is skipped", {"WARNING: something"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rows(manager->ParseInstalledPackages(c.Lines)), c.Expected) << c.Name;
    }
}

TEST_F(PowerShell7Fixture, ARowMissingColumnsMarksTheListingIncompleteAndKeepsTheOthers) {
    // The Az row has no repository column. It is dropped and not given a default source, while the
    // Pester row after it is still read.
    standin.Add({.Key = PowerShell7::InstalledListingCommand(),
                 .Output = "##SCOPE:AllUsers##\nAz\t11.0.0\n##SCOPE:CurrentUser##\nPester\t5.5.0\tPSGallery\n"});
    const auto manager = Ready();
    bool incomplete = false;
    EXPECT_EQ(Rows(manager->GetInstalledPackages(incomplete)), Strings{"Pester 5.5.0 @PSGallery user"});
    EXPECT_TRUE(incomplete);
    EXPECT_GE(NuGetTest::CountLogs("A PowerShell 7 package row is missing columns."), 1);
}

TEST_F(PowerShell7Fixture, AFailedListingFailsTheListing) {
    // The output holds a well-formed row, but exit code 1 discards it: the list comes back empty
    // and is marked incomplete, so it cannot pass for a full listing.
    standin.Add({.Key = PowerShell7::InstalledListingCommand(),
                 .Output = "##SCOPE:AllUsers##\nAz\t11.0.0\tPSGallery\n",
                 .Error = "Get-InstalledPSResource: The term 'Get-InstalledPSResource' is not recognized",
                 .ExitCode = 1});
    const auto manager = Ready();
    bool incomplete = false;
    EXPECT_TRUE(manager->GetInstalledPackages(incomplete).empty());
    EXPECT_TRUE(incomplete);
}

TEST(PowerShell7Scope, AScopeParameterIsTwoOrMoreLettersOfScope) {
    const struct {
        const char* Entry;
        bool Expected;
    } cases[] = {
        {"-Scope", true}, {"-scope", true}, {"-SC", true},      {"-sco:AllUsers", true}, {"-Scope:CurrentUser", true},
        {"-S", false},    {"Scope", false}, {"-Scopes", false}, {"-Sx", false},          {"-", false},
    };
    for (const auto& c : cases) {
        // An entry counts when a dash is followed by two or more letters that begin the word
        // scope, in any case and with an optional value after a colon. So -SC is accepted, -S is
        // too short, -Scopes is longer than the word, and -Sx does not begin it.
        EXPECT_EQ(PowerShell7PkgOperationHelper::IsScopeParameter(c.Entry), c.Expected) << c.Entry;
    }
}

TEST_F(PowerShell7Fixture, ResourceCommandsCarryTheirVersionRepositoryAndScope) {
    // Two of the cases below pass custom arguments, so the grant is given before any manager or
    // command exists.
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);
    const auto manager = Ready();
    const struct {
        const char* Name;
        // The scope under which the row was listed. It applies when the options name no scope, so
        // CurrentUser here with empty options gives -Scope CurrentUser.
        std::string Scope;
        OperationType Operation;
        // The scope from the options, which wins over the row's for an install: machine gives
        // -Scope AllUsers even though the row belongs to the current user.
        std::string OptionScope;
        std::string Version;
        bool PreRelease;
        // A scope parameter among these words suppresses the generated -Scope pair, so the command
        // never carries two scopes. This holds for the joined form -Scope:AllUsers and for the
        // short form -sc with its value as a separate word.
        Strings Custom;
        Strings Expected;
    } cases[] = {
        {"an install without a version",
         "CurrentUser",
         OperationType::Install,
         "",
         "",
         false,
         {},
         {"Install-PSResource", "-Name", "Pester", "-Confirm:$false", "-Repository", "PSGallery", "-TrustRepository",
          "-AcceptLicense", "-Scope", "CurrentUser"}},
        {"an install for all users with a version and pre-releases",
         "CurrentUser",
         OperationType::Install,
         "machine",
         "6.0.0-alpha1",
         true,
         {},
         {"Install-PSResource", "-Name", "Pester", "-Confirm:$false", "-Version", "6.0.0-alpha1", "-Repository",
          "PSGallery", "-TrustRepository", "-AcceptLicense", "-Prerelease", "-Scope", "AllUsers"}},
        {"an update never carries a version",
         "AllUsers",
         OperationType::Update,
         "",
         "",
         false,
         {},
         {"Update-PSResource", "-Name", "Pester", "-Confirm:$false", "-Force", "-Repository", "PSGallery",
          "-TrustRepository", "-AcceptLicense", "-Scope", "AllUsers"}},
        {"an uninstall names its installed version and keeps the row's scope",
         "CurrentUser",
         OperationType::Uninstall,
         "machine",
         "",
         false,
         {},
         {"Uninstall-PSResource", "-Name", "Pester", "-Confirm:$false", "-Version", "5.5.0", "-Scope", "CurrentUser"}},
        {"a custom scope joined by a colon replaces the generated one",
         "CurrentUser",
         OperationType::Install,
         "",
         "",
         false,
         {"-Scope:AllUsers"},
         {"Install-PSResource", "-Name", "Pester", "-Confirm:$false", "-Repository", "PSGallery", "-TrustRepository",
          "-AcceptLicense", "-Scope:AllUsers"}},
        {"a two-letter custom scope with a separate value replaces it too",
         "CurrentUser",
         OperationType::Install,
         "",
         "",
         false,
         {"-sc", "AllUsers"},
         {"Install-PSResource", "-Name", "Pester", "-Confirm:$false", "-Repository", "PSGallery", "-TrustRepository",
          "-AcceptLicense", "-sc", "AllUsers"}},
    };
    for (const auto& c : cases) {
        InstallOptions options;
        options.Set(InstallOptions::Text::InstallationScope, c.OptionScope);
        options.Set(InstallOptions::Text::Version, c.Version);
        // The version counts as the user's own choice only when the case gives one.
        options.VersionIsExplicit = !c.Version.empty();
        options.Set(InstallOptions::Flag::PreRelease, c.PreRelease);
        // Puts the words into the list that belongs to the operation being tested.
        options.Set(InstallOptions::CustomParametersOf(c.Operation), c.Custom);
        const auto row = Row(manager, c.Scope, "Pester\t5.5.0\tPSGallery");
        if (c.Operation == OperationType::Uninstall && c.OptionScope == "machine") {
            // An uninstall of an existing row never asks for another scope; the row's own decides.
            options.Set(InstallOptions::Text::InstallationScope, "");
        }
        EXPECT_EQ(manager->OperationHelper()->GetParameters(row, options, c.Operation), c.Expected) << c.Name;
    }
    // An uninstall names the installed version in its command. This one contains blanks and
    // brackets, so building the command throws, although the row itself was listed without
    // trouble.
    const auto odd = Row(manager, "CurrentUser", "Pester\t5.5.0 (local)\tPSGallery");
    EXPECT_THROW(manager->OperationHelper()->GetParameters(odd, InstallOptions(), OperationType::Uninstall),
                 Lumapak::Core::InvalidOperationError);
}

TEST_F(PowerShell7Fixture, VerdictsRetryElevatedOnlyAfterAFailedRunThatCanStillElevate) {
    // One case relies on a custom scope, so the grant must be there before the verdicts are made.
    grants.Grant(Lumapak::Core::Security::SecureSettings::K::AllowCLIArguments);
    const auto manager = Ready();
    const std::string admin = "Install-PSResource: Administrator rights are required. AdminPrivilegeRequired";
    // This text leads to an elevated retry only when the run is for all users, whether by the
    // row's scope or by a custom -Scope. For the current user the same text is a plain failure.
    const std::string denied = "Lumapak: the operation was denied access to a path.";
    // Both messages concern what belongs to Pester itself: its module folder and its script
    // metadata file. A removal that failed on nothing else counts as done, despite exit code 1.
    const std::string leftovers = "Parent directory 'C:\\Users\\Ada\\Documents\\PowerShell\\Modules\\Pester\\' "
                                  "could not be deleted\nScript metadata file 'C:\\x\\Pester_InstalledScriptInfo.xml' "
                                  "could not be deleted";
    // Bears the package's name too, but it is the script itself and not its metadata, so the
    // package is still there and the removal has failed.
    const std::string script = "Script 'C:\\Program Files\\PowerShell\\Scripts\\Pester.ps1' could not be deleted";
    // Names the folder of another module. Added to the leftovers above, this single line is enough
    // to keep the removal from counting as done.
    const std::string otherFolder = "Parent directory 'C:\\Program Files\\PowerShell\\Modules\\Other' could not be "
                                    "deleted";
    const struct {
        const char* Name;
        OperationType Operation;
        std::string Scope;
        std::string Output;
        // A zero ends the matter before the text is judged: the same message about missing rights
        // gives AutoRetry with 1 and Success with 0.
        int ExitCode;
        Strings Custom;
        // Each of these three flags rules out an elevated retry on its own. The third to fifth
        // cases repeat the first one with a single flag set, and AutoRetry becomes Failure each
        // time.
        bool Administrator;
        bool Prohibited;
        bool AlreadyElevated;
        OperationVeredict Expected;
    } cases[] = {
        {"missing rights retry elevated",
         OperationType::Install,
         "CurrentUser",
         admin,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::AutoRetry},
        {"a success that mentions them is a success",
         OperationType::Install,
         "CurrentUser",
         admin,
         0,
         {},
         false,
         false,
         false,
         OperationVeredict::Success},
        {"an administrator's failure is a plain failure",
         OperationType::Install,
         "CurrentUser",
         admin,
         1,
         {},
         true,
         false,
         false,
         OperationVeredict::Failure},
        {"prohibited elevation is a plain failure",
         OperationType::Install,
         "CurrentUser",
         admin,
         1,
         {},
         false,
         true,
         false,
         OperationVeredict::Failure},
        {"an elevated run's failure is final",
         OperationType::Install,
         "CurrentUser",
         admin,
         1,
         {},
         false,
         false,
         true,
         OperationVeredict::Failure},
        {"a denied path for all users retries elevated",
         OperationType::Update,
         "AllUsers",
         denied,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::AutoRetry},
        {"a denied path for the current user fails",
         OperationType::Install,
         "CurrentUser",
         denied,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::Failure},
        {"a custom all-users scope counts",
         OperationType::Install,
         "CurrentUser",
         denied,
         1,
         {"-Scope", "allusers"},
         false,
         false,
         false,
         OperationVeredict::AutoRetry},
        {"only leftovers of its own make a failed removal done",
         OperationType::Uninstall,
         "CurrentUser",
         leftovers,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::Success},
        {"a script that stayed is no leftover",
         OperationType::Uninstall,
         "CurrentUser",
         script,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::Failure},
        {"another folder that stayed for all users retries elevated",
         OperationType::Uninstall,
         "AllUsers",
         leftovers + "\n" + otherFolder,
         1,
         {},
         false,
         false,
         false,
         OperationVeredict::AutoRetry},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so the rights of one case do not carry over into the next.
        TokenFacts token(c.Administrator);
        Settings::Set(Settings::K::ProhibitElevation, c.Prohibited);
        const auto row = Row(manager, c.Scope, "Pester\t5.5.0\tPSGallery");
        // Marks the row as if its run had already been elevated, which is what keeps a second
        // failure from asking for yet another retry.
        if (c.AlreadyElevated) {
            row->Overrides().RunAsAdministrator = true;
        }
        InstallOptions options;
        options.Set(InstallOptions::CustomParametersOf(c.Operation), c.Custom);
        const auto verdict = manager->OperationHelper()->GetResult(
            row, c.Operation, Lumapak::Core::Text::Split(c.Output, '\n'), c.ExitCode, options, false);
        EXPECT_EQ(verdict, c.Expected) << c.Name;
        // The verdict also changes the row: AutoRetry sets RunAsAdministrator so that the next run
        // is elevated. With any other verdict the flag must stay as the case set it.
        EXPECT_EQ(row->Overrides().RunAsAdministrator == true,
                  c.AlreadyElevated || c.Expected == OperationVeredict::AutoRetry)
            << c.Name;
    }
    // Settings outlive the loop, so the value is put back for whatever runs afterwards.
    Settings::Set(Settings::K::ProhibitElevation, false);
}

TEST_F(PowerShell7Fixture, ReadsTheResourceRepositoryTable) {
    standin.Add({.Key = std::string(PowerShell7::RepositoryCommand), .Output = Fixture("pwsh-repositories.txt")});
    const auto manager = Ready();
    Strings sources;
    for (const auto& source : manager->SourcesHelper()->GetSources()) {
        sources.push_back(source->Name() + " " + source->Url());
    }
    // The sources keep the order of the table, and a file address is taken over as it is, just
    // like the web ones.
    EXPECT_EQ(sources,
              (Strings{"PSGallery https://www.powershellgallery.com/api/v2",
                       "ContosoFeed https://nuget.contoso.test/v3/index.json", "Share file:///C:/Modules/Share"}));
}

TEST_F(PowerShell7Fixture, AHangingRepositoryTableIsKilledAfterItsBudgetAndGivesNoSources) {
    // Done by hand because Ready builds its manager without options, and this test needs a short
    // budget.
    standin.Add({.Key = LauncherProbe, .Output = "LUMAPAK_LAUNCHER_OK\r\n"});
    // The header is printed before the tool hangs, so some output has already arrived when the run
    // is stopped.
    standin.Add({.Key = std::string(PowerShell7::RepositoryCommand), .Output = "Name Uri\n", .Hang = true});
    PowerShell7::Options options;
    options.ToolTimeout = std::chrono::milliseconds(300);
    auto manager = std::make_shared<PowerShell7>(options);
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());
    EXPECT_TRUE(manager->SourcesHelper()->GetSources().empty());
    EXPECT_GE(NuGetTest::CountLogs("PowerShell7 run -NoProfile -Command if (Get-Command"), 1);
}

// A repository name comes from the tool's own output. Whether PowerShell reads the operation as one
// command text (no launcher) or the launcher binds its words, the name stays one value, exactly as
// listed, and adds no command.
TEST_F(PowerShell7Fixture, HostileRepositoryNamesStayOneValueOfTheCommand) {
    // Each name holds characters that mean something to PowerShell, such as a separator, a
    // subexpression, a quote, a backtick or a splat sign. Curly quotes are included because
    // PowerShell accepts them as quotes. That literal is split because the c of curly is a hex
    // digit and would join the escape before it.
    const Strings hostile = {"My;Repo",
                             "$(Remove-Item -Recurse C:\\)",
                             "it's",
                             "back`tick",
                             "x' ; Write-Host 'pwned",
                             "\xE2\x80\x98"
                             "curly"
                             "\xE2\x80\x99 ; calc",
                             "two  blanks & more",
                             "@splat"};
    // The elevated run goes through an elevation tool that starts what it is given as it is.
    const EngineTest::FakeTool elevationTool("elevate.sh");
    elevationTool.RunsItsArguments(EngineTest::FakeTool::AnyCall);
    // The path applies to the whole program and not only to this test, so it is cleared again
    // before the final count.
    Lumapak::Core::Data::CoreData::SetElevationToolPath(elevationTool.Path().string());
    // Without administrator rights, a run marked as elevated has to go through the elevation tool,
    // and the count at the end depends on that.
    TokenFacts ordinaryUser;
    int elevatedRuns = 0;
    for (const bool launcher : {false, true}) {
        VkzTest::PowerShellStandin pwsh{"pwsh.exe"};
        VkzTest::ScopedEnv onlyThis{"PATH", pwsh.ProgramFolder().string()};
        pwsh.Add({.Key = "-Version", .Output = "PowerShell 7.4.1\r\n"});
        if (launcher) {
            pwsh.Add({.Key = LauncherProbe, .Output = "LUMAPAK_LAUNCHER_OK\r\n"});
        }
        auto manager = std::make_shared<PowerShell7>();
        manager->Initialize();
        ASSERT_EQ(manager->UsesOperationLauncher(), launcher);
        for (const bool elevated : {false, true}) {
            for (const auto& name : hostile) {
                SCOPED_TRACE(name + (launcher ? " through the launcher" : " as a command line") +
                             (elevated ? ", elevated" : ""));
                const auto row = Row(manager, "CurrentUser", "Az\t11.0.0\t" + name);
                // The parser has to keep the name exactly as listed. Otherwise a later mismatch
                // could not be traced to the way the command is built.
                ASSERT_EQ(row->Source()->Name(), name);
                if (elevated) {
                    row->Overrides().RunAsAdministrator = true;
                    ++elevatedRuns;
                }
                // Taken before the operation runs, so the check below proves that an install
                // starts exactly one process and that calls.back() is that one.
                const auto callsBefore = pwsh.Calls().size();
                const auto install = std::make_shared<Operations::InstallPackageOperation>(row, InstallOptions{});
                install->MainThread().Get();
                const auto calls = pwsh.Calls();
                ASSERT_EQ(calls.size(), callsBefore + 1);
                const auto& call = calls.back();
                const Strings expected = {
                    "Install-PSResource", "-Name",          "Az",     "-Confirm:$false", "-Repository", name,
                    "-TrustRepository",   "-AcceptLicense", "-Scope", "CurrentUser"};
                if (launcher) {
                    // Skips the six words that start the launcher: -NoProfile, -ExecutionPolicy,
                    // Bypass, -File, the script's path and plain. What remains is the operation,
                    // with the name as a single argument.
                    const Strings words(call.Arguments.begin() + 6, call.Arguments.end());
                    EXPECT_EQ(words, expected);
                } else {
                    EXPECT_EQ((Strings(call.Arguments.begin(), call.Arguments.begin() + 2)),
                              (Strings{"-NoProfile", "-Command"}));
                    EXPECT_EQ(call.Words, expected) << call.Reading;
                }
            }
        }
    }
    Lumapak::Core::Data::CoreData::SetElevationToolPath("");
    // Eight names in two launcher modes make 16 elevated runs. An elevated run that missed the
    // tool, or an ordinary one that used it, would change the count.
    EXPECT_EQ(elevationTool.Calls().size(), static_cast<std::size_t>(elevatedRuns));
}

TEST_F(PowerShell7Fixture, RepositoryNamesThatCannotStayOneValueAreRefused) {
    const auto manager = Ready(false);
    // Two of these start like a parameter or a switch, and one contains double quotes. They are
    // refused with an error and not altered to fit.
    for (const std::string name : {"-Force", "say \"hi\"", "/c"}) {
        // The listing still accepts such a name. The refusal comes only when GetParameters builds
        // a command from it, so no operation has to be started here.
        const auto row = Row(manager, "CurrentUser", "Az\t11.0.0\t" + name);
        EXPECT_THROW(manager->OperationHelper()->GetParameters(row, InstallOptions(), OperationType::Install),
                     Lumapak::Core::InvalidOperationError)
            << name;
    }
}

} // namespace

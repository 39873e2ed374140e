// The Chocolatey manager through the choco.exe stand-in: detection and version, the two listings
// with their false positives, versions and sources, the proxy items and the budget of every run,
// and the clean-up of a stale ChocolateyInstall variable.

#include "Lumapak/PackageEngine/Chocolatey/Chocolatey.h"
#include "Lumapak/PackageEngine/Chocolatey/ChocolateyDetailsHelper.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/CredentialVault.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessEnvironment.h"
#include "Lumapak/Platform/StoredEnvironment.h"

#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"
#include "WingetStandin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine;
using Chocolatey::Chocolatey;
using Lumapak::Core::SettingsEngine::Settings;
using Strings = std::vector<std::string>;

Strings FixtureLines(const std::string& name) {
    Strings lines;
    for (auto& line : Lumapak::Core::Text::Split(VkzTest::ReadFile(VkzTest::FixturePath("choco/" + name)), '\n')) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string Fixture(const std::string& name) { return VkzTest::ReadFile(VkzTest::FixturePath("choco/" + name)); }

std::vector<std::string> Rows(const Interfaces::PackageList& packages) {
    std::vector<std::string> rows;
    for (const auto& package : packages) {
        rows.push_back(package->Id() + " " + package->Version() + ">" + package->NewVersion() + " @" +
                       package->Source()->Name() + (package->OffersUpdate() ? " update" : ""));
    }
    return rows;
}

// Failures reported to the current flow's tracker, by message.
struct ReportedFailures {
    Strings Messages;
    Listing::PackageListingScope::RestoreTracking Tracking =
        Listing::PackageListingScope::TrackFailures([this](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                Messages.emplace_back(failure.what());
            }
        });
};

VkzTest::WingetCase Case(Strings arguments, std::string output, int exitCode = 0, std::string error = "") {
    VkzTest::WingetCase answer;
    answer.Arguments = std::move(arguments);
    answer.Output = std::move(output);
    answer.ExitCode = exitCode;
    answer.Error = std::move(error);
    return answer;
}

// The machine's program data folder of this case alone: the sandbox points the variable at one on
// Linux, but Windows reads the shell's folder, which every case running at once shares.
struct ProgramDataOfItsOwn {
    VkzTest::TempDir folder;
    ProgramDataOfItsOwn() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramData, folder.Path());
    }
    ~ProgramDataOfItsOwn() {
        Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::ProgramData, std::nullopt);
    }
    ProgramDataOfItsOwn(const ProgramDataOfItsOwn&) = delete;
    ProgramDataOfItsOwn& operator=(const ProgramDataOfItsOwn&) = delete;
};

// The stand-in installed as the machine-wide choco.exe, its own folder on the search path too.
struct ChocoFixture : testing::Test {
    ProgramDataOfItsOwn programData;
    VkzTest::ChocoStandin standin;
    fs::path machineWide =
        Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::ProgramData) / "chocolatey/bin/choco.exe";
    VkzTest::ScopedEnv path{"PATH", machineWide.parent_path().string() + ";" + standin.ProgramFolder().string()};
    VkzTest::ScopedEnv installVariable{"chocolateyinstall", std::nullopt};

    void SetUp() override {
        standin.InstallCopy(machineWide);
        standin.Add(Case({"--version"}, "2.2.2\r\n"));
    }
    std::shared_ptr<Chocolatey> Ready(Chocolatey::Options options = {}) {
        auto choco = std::make_shared<Chocolatey>(options);
        choco->Initialize();
        EXPECT_TRUE(choco->IsReady());
        return choco;
    }
};

TEST_F(ChocoFixture, DetectsTheMachineWideToolOnceAndPointsChocolateyInstallAboveBin) {
    const auto choco = Ready();
    EXPECT_EQ(choco->Status()->Version, "2.2.2");
    EXPECT_EQ(fs::path(choco->Status()->ExecutablePath), machineWide);
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("ChocolateyInstall"), machineWide.parent_path().parent_path());
    EXPECT_EQ(choco->Status()->ExecutableCallArgv, Strings{});
    EXPECT_EQ(choco->ExecutionContext().Scope(), "machine");
    EXPECT_EQ(standin.Calls().front(), Strings{"--version"});
}

TEST_F(ChocoFixture, ListsInstalledPackagesAndUpdatesWithoutFalsePositives) {
    standin.Add(Case({"list"}, Fixture("list-v2.txt")));
    standin.Add(Case({"outdated"}, Fixture("outdated.txt"), 2));
    const auto choco = Ready();
    bool incomplete = true;
    EXPECT_EQ(Rows(choco->GetInstalledPackages(incomplete)),
              (Strings{"chocolatey 2.2.2>2.2.2 @community", "7zip 23.1.0>23.1.0 @community"}));
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(Rows(choco->GetAvailableUpdates(incomplete)), (Strings{"git 2.42.0>2.43.0 @community update"}));
    EXPECT_FALSE(incomplete);
}

TEST_F(ChocoFixture, AFailedListingReportsItsLastLinesAndKeepsItsRows) {
    standin.Add(Case({"list"}, "7zip 23.1.0\n\nfirst\nsecond\n  \nthird\n", 1));
    const auto choco = Ready();
    bool incomplete = false;
    EXPECT_EQ(Rows(choco->GetInstalledPackages(incomplete)), (Strings{"7zip 23.1.0>23.1.0 @community"}));
    EXPECT_TRUE(incomplete);
    EXPECT_GE(NuGetTest::CountLogs("Chocolatey exited with code 1 while listing packages: first second third"), 1);
}

TEST_F(ChocoFixture, ListsVersionsAndSourcesAndLogsTheArgumentVectors) {
    standin.Add(Case({"search", "git", "--exact", "--all-versions"}, Fixture("search-all-versions.txt")));
    standin.Add(Case({"source", "list"}, Fixture("source-list.txt")));
    const auto choco = Ready();
    const auto row =
        std::make_shared<Packages::Package>("Git", "git", "2.42.0", "2.42.0", choco->Properties().DefaultSource, choco);
    EXPECT_EQ(choco->DetailsHelper()->GetVersions(row), (Strings{"2.43.0", "2.42.0.2", "2.42.0"}));
    std::vector<std::string> sources;
    for (const auto& source : choco->SourcesHelper()->GetSources()) {
        sources.push_back(source->Name() + " " + source->Url());
    }
    EXPECT_EQ(sources, (Strings{"community https://community.chocolatey.org/api/v2/",
                                "internal [Disabled] https://nuget.example.invalid/api/v2/",
                                "community https://community.chocolatey.org/api/v2/"}));
    bool searched = false;
    for (const auto& call : standin.Calls()) {
        searched = searched || call == Strings{"search", "git", "--exact", "--all-versions"};
    }
    EXPECT_TRUE(searched);
}

TEST_F(ChocoFixture, AHangingToolIsKilledAtTheEndOfItsBudget) {
    VkzTest::WingetCase hang = Case({"source", "list"}, "");
    hang.Hang = true;
    standin.Add(hang);
    Chocolatey::Options options;
    options.ToolTimeout = std::chrono::milliseconds(300);
    const auto choco = Ready(options);
    EXPECT_THROW(choco->RunTool(std::nullopt, {"source", "list"}), Lumapak::Core::TimeoutError);
    EXPECT_GE(NuGetTest::CountLogs("choco.exe source did not complete"), 1);
}

struct ProxyCase {
    const char* Name;
    bool Enabled;
    bool Authenticated;
    Strings Expected;
};

TEST_F(ChocoFixture, EveryRunEndsWithTheProxyButNeverItsPassword) {
    auto vault = std::make_shared<Lumapak::Platform::FakeCredentialVault>();
    vault->Add(std::string(Settings::ProxyCredentialResource), "proxy user", "s3cret pass");
    Lumapak::Platform::SetCredentialVault(vault);
    Settings::SetValue(Settings::K::ProxyURL, "http://proxy.invalid:3128/");
    Settings::SetValue(Settings::K::ProxyUsername, "proxy user");
    const ProxyCase cases[] = {
        {"no proxy", false, false, {}},
        {"plain proxy", true, false, {"--proxy", "http://proxy.invalid:3128/"}},
        {"with credentials", true, true, {"--proxy=http://proxy.invalid:3128/", "--proxy-user=proxy user"}},
    };
    for (const auto& c : cases) {
        Settings::Set(Settings::K::EnableProxy, c.Enabled);
        Settings::Set(Settings::K::EnableProxyAuth, c.Authenticated);
        EXPECT_EQ(Chocolatey::GetProxyArguments(), c.Expected) << c.Name;
    }
    // Credentials written into the address never reach the command line either.
    Settings::SetValue(Settings::K::ProxyURL, "http://someone:hunter2@proxy.invalid:3128/");
    Settings::Set(Settings::K::EnableProxyAuth, false);
    EXPECT_EQ(Chocolatey::GetProxyArguments(), (Strings{"--proxy", "http://proxy.invalid:3128/"}));
    Settings::SetValue(Settings::K::ProxyURL, "http://proxy.invalid:3128/");
    Settings::Set(Settings::K::EnableProxyAuth, true);
    Strings list{"list"};
    list.insert(list.end(), cases[2].Expected.begin(), cases[2].Expected.end());
    standin.Add(Case(list, "7zip 23.1.0\n"));
    const auto choco = Ready();
    EXPECT_EQ(choco->GetInstalledPackages().size(), 1u);
    for (const auto& call : standin.Calls()) {
        for (const auto& item : call) {
            EXPECT_EQ(item.find("s3cret"), std::string::npos);
        }
    }
    EXPECT_GE(NuGetTest::CountLogs("uses the proxy without the password"), 1);
    Settings::Set(Settings::K::EnableProxy, false);
    Settings::Set(Settings::K::EnableProxyAuth, false);
}

TEST(ChocolateyOutput, ReadsRowsAndLeavesOutFalsePositivesPinsAndEqualVersions) {
    const auto choco = std::make_shared<Chocolatey>();
    EXPECT_EQ(Rows(choco->ParseInstalledPackages(FixtureLines("list-v2.txt"))),
              (Strings{"chocolatey 2.2.2>2.2.2 @community", "7zip 23.1.0>23.1.0 @community"}));
    ReportedFailures reported;
    EXPECT_EQ(Rows(choco->ParseAvailableUpdates(
                  {"Chocolatey v2.2.2", " Output is package name | current version | available version | pinned?",
                   "git|2.42.0|2.43.0|false", "pinned|1.0|2.0|True", "same|1.0|1.0|false", "short|1.0", "Error|1.0|2.0",
                   "no pipes here"})),
              (Strings{"git 2.42.0>2.43.0 @community update"}));
    EXPECT_EQ(reported.Messages, Strings{"A Chocolatey update row is missing columns."});
    choco->ThrowIfListingFailed(2, "", {"anything"});
    choco->ThrowIfListingFailed(1, " access refused \n", {"ignored"});
    ASSERT_EQ(reported.Messages.size(), 2u);
    EXPECT_EQ(reported.Messages[1], "Chocolatey exited with code 1 while listing packages: access refused");
}

TEST(ChocolateyOutput, ReadsVersionsOnlyFromApprovedLines) {
    using Lumapak::PackageEngine::Chocolatey::ChocolateyDetailsHelper;
    EXPECT_EQ(ChocolateyDetailsHelper::ParseInstallableVersions(FixtureLines("search-all-versions.txt")),
              (Strings{"2.43.0", "2.42.0.2", "2.42.0"}));
    EXPECT_THROW(ChocolateyDetailsHelper::ParseInstallableVersions({"[Approved]"}), Lumapak::Core::InvalidDataError);
}

struct StaleVariableFixture : testing::Test {
    VkzTest::TempDir store;
    VkzTest::ScopedEnv environmentStore{"VKZ_ENVIRONMENT_STORE", store.Path().string()};
    VkzTest::ScopedEnv process{"ChocolateyInstall", std::nullopt};
    std::string legacy = (Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::LocalApplicationData) /
                          "Programs/Dornwell/choco-cli")
                             .string();
    void SetUp() override { Chocolatey::ResetProcessRefreshForTesting(); }
    static void StoreUser(const std::string& value) {
        ASSERT_FALSE(Lumapak::Platform::WriteStoredEnvironment(Lumapak::Platform::EnvironmentHive::User,
                                                               {{"ChocolateyInstall", {}, value}, {"Other", {}, "x"}}));
    }
};

TEST_F(StaleVariableFixture, TellsLegacyFoldersInAnySpelling) {
    VkzTest::ScopedEnv localData{
        "LOCALDATA_FOR_TEST",
        Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::LocalApplicationData).string()};
    const struct {
        std::string Value;
        bool Legacy;
    } cases[] = {
        {legacy, true},
        {"\"" + legacy + "/\"", true},
        {"%LOCALDATA_FOR_TEST%\\Programs\\Dornwell\\choco-cli\\", true},
        {legacy + "/lib/x", true},
        {legacy + "-other", false},
        {"/opt/chocolatey", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Chocolatey::IsLegacyBundledChocolateyRoot(c.Value), c.Legacy) << c.Value;
    }
    EXPECT_EQ(Chocolatey::PlanStaleLegacyInstallVariableRemoval(legacy, "/opt/machine", legacy + "/bin"),
              (Chocolatey::RemovalPlan{true, true, "/opt/machine"}));
    EXPECT_EQ(Chocolatey::PlanStaleLegacyInstallVariableRemoval("/opt/user", "/opt/machine", "/opt/user"),
              (Chocolatey::RemovalPlan{false, false, "/opt/user"}));
    EXPECT_EQ(Chocolatey::PlanStaleLegacyInstallVariableRemoval(" ", "", legacy),
              (Chocolatey::RemovalPlan{false, true, std::nullopt}));
}

TEST_F(StaleVariableFixture, RemovesTheUserValueAndRefreshesTheProcessValueOnce) {
    StoreUser(legacy);
    Lumapak::Platform::SetProcessVariable("ChocolateyInstall", legacy);
    Chocolatey::RemoveStaleLegacyInstallVariable();
    const auto user = Lumapak::Platform::ReadStoredEnvironment(Lumapak::Platform::EnvironmentHive::User).Values;
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].Name, "Other");
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("ChocolateyInstall"), std::nullopt);
    // A second initialisation removes a user value again but leaves the process value alone.
    StoreUser(legacy);
    Lumapak::Platform::SetProcessVariable("ChocolateyInstall", legacy);
    Chocolatey::RemoveStaleLegacyInstallVariable();
    EXPECT_EQ(Lumapak::Platform::ReadStoredEnvironment(Lumapak::Platform::EnvironmentHive::User).Values.size(), 1u);
    EXPECT_EQ(Lumapak::Platform::GetProcessVariable("ChocolateyInstall"), legacy);
}

} // namespace

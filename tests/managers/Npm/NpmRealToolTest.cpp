// The manager against the real npm, with a registry of the test's own on the loopback interface and
// a throwaway global prefix: listing, updates (npm outdated's exit code 1 with its JSON object is a
// complete listing), search, show and versions, and installing, updating and removing through the
// operation engine.

#include "NpmRegistry.h"
#include "NpmTestSupport.h"

#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace NpmTest;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Operations::InstallPackageOperation;
using Lumapak::PackageEngine::Operations::UninstallPackageOperation;
using Lumapak::PackageEngine::Operations::UpdatePackageOperation;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using OperationStatus = Lumapak::PackageEngine::Enums::OperationStatus;
namespace fs = std::filesystem;

// What npm printed in the manager's task logs, for a failure's message.
std::string ToolOutput(const Npm& npm) {
    std::string text;
    for (const auto& run : npm.TaskLogger()->Operations()) {
        // Only process loggers carry output lines, so operations logged in another form add
        // nothing to the text.
        if (const auto* process = dynamic_cast<const Lumapak::PackageEngine::Logging::ProcessTaskLogger*>(run.get())) {
            // A run's stdout lines all come before its stderr lines, so the order in which npm
            // mixed the two is not kept.
            for (const auto& line : process->StdOutLines()) {
                text += line + "\n";
            }
            for (const auto& line : process->StdErrLines()) {
                text += line + "\n";
            }
        }
    }
    return text;
}

// "id version>newVersion" per row, sorted.
std::vector<std::string> Rows(const PackageList& rows) {
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        // A row without an update shows one version on both sides, as in "demo-tool 1.0.0>1.0.0",
        // while an update row shows two, as in "demo-tool 1.0.0>1.1.0".
        texts.push_back(row->Id() + " " + row->Version() + ">" + row->NewVersion());
    }
    // Sorting makes the comparisons independent of npm's listing order. '@' sorts before letters,
    // so the scoped package stands first in the expected lists.
    std::sort(texts.begin(), texts.end());
    return texts;
}

class NpmRealToolTest : public NpmFixture {
protected:
    // Both packages leave the latest tag empty, so the registry takes their last version: 1.1.0
    // for demo-tool and 2.0.0 for the scoped one. The 1.1.0 entry needs the R"j( delimiter because
    // its homepage contains )" and would end a plain raw string there.
    NpmRealToolTest()
        : registry_({
              {"demo-tool",
               {{"1.0.0", R"("description": "A demo", "license": "MIT", "homepage": "https://example.invalid/demo")"},
                {"1.1.0", R"j("description": "A better demo", "license": "ISC", "homepage": "javascript:alert(1)")j"}},
               ""},
              {"@vkz/scoped-util", {{"2.0.0", R"("description": "Scoped")"}}, ""},
          }),
          sandbox_(registry_.Url()) {}

    // The fixture's constructor has already set the sandbox's environment when a test body calls
    // this, so npm starts with the test's prefix and registry. EXPECT_TRUE is used because the
    // ASSERT macros cannot stand in a function that returns a value.
    std::shared_ptr<Npm> Ready(Npm::Options options = {}) {
        auto npm = std::make_shared<Npm>(std::move(options));
        npm->Initialize();
        EXPECT_TRUE(npm->IsReady()) << "npm must be installed (scripts/setup installs it)";
        return npm;
    }
    // Builds a row by hand, without a listing. An empty newVersion repeats the version, so such a
    // row describes no update, and the scope is set to "machine" as the listed rows have it.
    static PackagePtr Row(const std::shared_ptr<Npm>& npm, const std::string& id, const std::string& version,
                          const std::string& newVersion = "") {
        return std::make_shared<Package>("Row", id, version, newVersion.empty() ? version : newVersion,
                                         npm->Properties().DefaultSource, npm,
                                         OverridenInstallationOptions(std::string("machine")));
    }
    // The status is read only after MainThread().Get() has returned, so the tests compare the
    // outcome of the operation and can check the prefix right afterwards.
    template <class Operation> static OperationStatus Run(const PackagePtr& row, const InstallOptions& options = {}) {
        const auto operation = std::make_shared<Operation>(row, options);
        operation->MainThread().Get();
        return operation->Status();
    }
    // Returns nullptr when no row has the id, so callers assert on the result before they
    // dereference it.
    static PackagePtr Find(const PackageList& rows, const std::string& id) {
        for (const auto& row : rows) {
            if (row->Id() == id) {
                return row;
            }
        }
        return nullptr;
    }

    // Members are built in declaration order, and sandbox_ needs the address of a registry that is
    // already listening. On destruction the environment is restored before the server goes away.
    NpmRegistry registry_;
    NpmSandbox sandbox_;
};

// The steps build on each other in one prefix: install an old version, list it, update it, list
// again, remove it. A changed step shifts the rows expected by the later ones.
TEST_F(NpmRealToolTest, PackagesAreInstalledListedUpdatedAndRemovedInTheGlobalPrefix) {
    const auto npm = Ready();
    EXPECT_FALSE(npm->Status()->Version.empty());
    // Starts as the opposite of the expected value, so the check below fails if the listing never
    // writes the flag.
    bool incomplete = true;
    EXPECT_TRUE(npm->GetInstalledPackages(incomplete).empty());
    EXPECT_FALSE(incomplete);

    // The row names 1.1.0 but the options ask for 1.0.0. The listing below must show 1.0.0, which
    // proves that the explicit version wins and leaves an update to find.
    InstallOptions older;
    older.Set(InstallOptions::Text::Version, "1.0.0");
    older.VersionIsExplicit = true;
    EXPECT_EQ(Run<InstallPackageOperation>(Row(npm, "demo-tool", "1.1.0"), older), OperationStatus::Succeeded);
    EXPECT_EQ(Run<InstallPackageOperation>(Row(npm, "@vkz/scoped-util", "2.0.0")), OperationStatus::Succeeded);
    EXPECT_TRUE(fs::exists(sandbox_.Prefix() / "lib" / "node_modules" / "demo-tool" / "package.json"));

    auto installed = npm->GetInstalledPackages(incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(Rows(installed), (std::vector<std::string>{"@vkz/scoped-util 2.0.0>2.0.0", "demo-tool 1.0.0>1.0.0"}));
    const auto demo = Find(installed, "demo-tool");
    ASSERT_NE(demo, nullptr);
    // This row comes from the manager's own listing and not from Row(), so the scope checked here
    // is the one the manager assigned.
    EXPECT_EQ(demo->Overrides().Scope, "machine");
    EXPECT_FALSE(demo->OffersUpdate());

    // npm outdated ends with exit code 1 when it lists anything: still a complete listing.
    const auto updates = npm->GetAvailableUpdates(incomplete);
    EXPECT_FALSE(incomplete);
    // An assertion, because updates[0] is used next. The scoped package is absent since its
    // installed 2.0.0 is already the latest.
    ASSERT_EQ(Rows(updates), std::vector<std::string>{"demo-tool 1.0.0>1.1.0"});

    EXPECT_EQ(Run<UpdatePackageOperation>(updates[0]), OperationStatus::Succeeded);
    installed = npm->GetInstalledPackages(incomplete);
    EXPECT_EQ(Rows(installed), (std::vector<std::string>{"@vkz/scoped-util 2.0.0>2.0.0", "demo-tool 1.1.0>1.1.0"}));
    // An empty list alone could also mean a failed query, so the flag is checked with it.
    EXPECT_TRUE(npm->GetAvailableUpdates(incomplete).empty());
    EXPECT_FALSE(incomplete);

    const auto updated = Find(installed, "demo-tool");
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(Run<UninstallPackageOperation>(updated), OperationStatus::Succeeded);
    // The other package must survive the removal, which shows that only the named one was taken
    // out.
    EXPECT_EQ(Rows(npm->GetInstalledPackages(incomplete)), std::vector<std::string>{"@vkz/scoped-util 2.0.0>2.0.0"});
    EXPECT_FALSE(fs::exists(sandbox_.Prefix() / "lib" / "node_modules" / "demo-tool"));
}

TEST_F(NpmRealToolTest, AnUpdatesListingThatCannotReachTheRegistryIsIncomplete) {
    const auto npm = Ready();
    // The install has to come before the overrides below, since it still needs the working
    // registry. It also gives the update check a package to ask about.
    EXPECT_EQ(Run<InstallPackageOperation>(Row(npm, "demo-tool", "1.0.0")), OperationStatus::Succeeded);
    // Replaces the sandbox's registry address until the end of the test. Being a local, it is
    // undone before the sandbox restores its own values.
    const VkzTest::ScopedEnv unreachable("npm_config_registry", "http://127.0.0.1:9/");
    // Without this npm would repeat the failed fetch after waiting, which only slows the test.
    const VkzTest::ScopedEnv noRetries("npm_config_fetch_retries", "0");
    bool incomplete = false;
    // The exit code is 1 here just as it is when updates are found, so the manager must tell the
    // two cases apart by more than the code.
    EXPECT_TRUE(npm->GetAvailableUpdates(incomplete).empty());
    EXPECT_TRUE(incomplete);
    EXPECT_GE(CountLogs("Npm exited with code 1 while listing packages: ", Lumapak::Core::Logging::LevelWarn), 1);
}

TEST_F(NpmRealToolTest, TheSearchFindsThePackagesOfTheRegistry) {
    const auto npm = Ready();
    bool incomplete = true;
    // "demo" is part of "demo-tool" but not of "@vkz/scoped-util", so one row is expected, with
    // the latest version on both sides.
    const auto found = npm->FindPackages("demo", incomplete);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(Rows(found), std::vector<std::string>{"demo-tool 1.1.0>1.1.0"}) << ToolOutput(*npm);
    ASSERT_EQ(found.size(), 1u);
    // The registry's answer holds only the id "demo-tool", so the manager derives this display
    // name from it.
    EXPECT_EQ(found[0]->Name(), "Demo Tool");
    const auto targets = registry_.Targets();
    // rfind with position 0 tests for a prefix, so further query parameters that npm appends do
    // not matter.
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [](const std::string& t) { return t.rfind("/-/v1/search?text=demo", 0) == 0; }));
}

// A registry whose search answers 404: the search fails with the registry's reason instead of
// finding nothing.
TEST_F(NpmRealToolTest, ASearchTheRegistryRefusesIsAFailedSearchWithItsReason) {
    const auto npm = Ready();
    registry_.DisableSearch();
    const VkzTest::ScopedEnv noRetries("npm_config_fetch_retries", "0");
    // Starts false because this test expects the search to set it to true.
    bool incomplete = false;
    EXPECT_TRUE(npm->FindPackages("demo", incomplete).empty());
    EXPECT_TRUE(incomplete);
    // The reason is the registry's own: its summary names the address and the server's text.
    EXPECT_GE(CountLogs("Npm exited with code 1 while searching for packages: Not Found - GET " + registry_.Url() +
                            "-/v1/search?text=demo",
                        Lumapak::Core::Logging::LevelWarn),
              1)
        << ToolOutput(*npm);
    // Checked apart from the address because npm's own query parameters stand between the two. The
    // text is the "error" member of the registry's 404 answer.
    EXPECT_GE(CountLogs(" - Search is not available here", Lumapak::Core::Logging::LevelWarn), 1);
}

TEST_F(NpmRealToolTest, ShowGivesTheDetailsAndTheVersionsOfThePackageOrOfAnAliasTarget) {
    Npm::Options options;
    // Changes the addresses shown to the user, such as the source and the package pages. Packages
    // still come from the loopback registry, as the InstallerUrl check shows.
    options.WebSiteAddress = "https://npm.example.invalid/";
    const auto npm = Ready(options);
    EXPECT_EQ(npm->Properties().DefaultSource->Url(), "https://npm.example.invalid/");

    // The row holds 1.0.0, yet the details below are those of 1.1.0: they describe the latest
    // version, not the row's.
    const auto row = Row(npm, "demo-tool", "1.0.0");
    npm->DetailsHelper()->GetDetails(row->Details());
    const auto& details = row->Details();
    EXPECT_EQ(details.AvailableVersion, "1.1.0");
    EXPECT_EQ(details.Description, "A better demo");
    EXPECT_EQ(details.License, "ISC");
    // A script address is no homepage.
    EXPECT_EQ(details.HomepageUrl, std::nullopt);
    EXPECT_EQ(details.InstallerType, "Tarball");
    // Url() already ends with a slash, so the path is added without one. The result equals the
    // tarball address the registry puts in the version's "dist" member.
    EXPECT_EQ(details.InstallerUrl, registry_.Url() + "demo-tool/-/demo-tool-1.1.0.tgz");
    EXPECT_EQ(details.ManifestUrl, "https://npm.example.invalid/package/demo-tool");
    EXPECT_EQ(details.ReleaseNotesUrl, "https://npm.example.invalid/package/demo-tool?activeTab=versions");
    // 1.1.0 is the second published version, and the registry dates versions by month in their
    // order, hence February.
    EXPECT_EQ(details.UpdateDate, "2024-02-01T00:00:00.000Z");
    // Compared unsorted, so the order from oldest to newest is part of the check.
    EXPECT_EQ(npm->DetailsHelper()->GetVersions(row), (std::vector<std::string>{"1.0.0", "1.1.0"}));

    // An alias id has the form name:target@version. The lookups must use "@vkz/scoped-util",
    // without "mine" and "@2.0.0", because the registry has no package called "mine".
    const auto alias = Row(npm, "mine:@vkz/scoped-util@2.0.0", "2.0.0");
    npm->DetailsHelper()->GetDetails(alias->Details());
    EXPECT_EQ(alias->Details().ManifestUrl, "https://npm.example.invalid/package/@vkz/scoped-util");
    EXPECT_EQ(alias->Details().AvailableVersion, "2.0.0");
    EXPECT_EQ(npm->DetailsHelper()->GetVersions(alias), std::vector<std::string>{"2.0.0"});
}

} // namespace

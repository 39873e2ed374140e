// The .NET tool manager through the dotnet.exe stand-in: construction, detection, the global and
// manifest listings, the operations' argument items and verdicts, the sources with their mapping,
// and the feed credentials each instance publishes.

#include "Lumapak/PackageEngine/DotNet/DotNet.h"
#include "Lumapak/PackageEngine/DotNet/DotNetSourceHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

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
using DotNet::DotNet;
using Enums::OperationType;
using Enums::OperationVeredict;
using Lumapak::PackageEngine::DotNet::DotNetSourceHelper;
using NuGet::NuGetConfiguredSource;
using Packages::InstallOptions;
using Strings = std::vector<std::string>;

const Strings ListSources = {"nuget", "list", "source", "--format", "Detailed"};
const Strings ConfigPaths = {"nuget", "config", "paths"};

std::string Fixture(const std::string& name) { return VkzTest::ReadFile(VkzTest::FixturePath("dotnet/" + name)); }

std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& replacements) {
    for (const auto& [from, to] : replacements) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

VkzTest::WingetCase Case(Strings arguments, std::string output, int exitCode = 0, std::string error = "") {
    VkzTest::WingetCase answer;
    answer.Arguments = std::move(arguments);
    answer.Output = std::move(output);
    answer.ExitCode = exitCode;
    answer.Error = std::move(error);
    return answer;
}

Strings Rows(const Interfaces::PackageList& packages) {
    Strings rows;
    for (const auto& package : packages) {
        rows.push_back(package->Id() + " " + package->Version() + " @" + package->Source()->Name() + " " +
                       package->Overrides().Scope.value_or("-") + (package->OffersUpdate() ? " update" : ""));
    }
    return rows;
}

std::optional<std::string> AuthorizationFor(std::string_view feed) {
    Lumapak::Core::Net::HttpRequestHeaders headers;
    NuGet::NuGetFeedCredentials::ApplyTo(
        headers, *Lumapak::Core::Net::Uri::TryCreate(feed, Lumapak::Core::Net::UriKind::Absolute), feed);
    for (const auto& [name, value] : headers) {
        if (Lumapak::Core::Text::EqualsIgnoreCase(name, "Authorization")) {
            return value;
        }
    }
    return std::nullopt;
}

// The stand-in as the only dotnet.exe on the search path, answering the help and version probes;
// a project folder with its manifest; a feed credential table of the test's own.
struct DotNetFixture : testing::Test {
    VkzTest::DotNetStandin standin;
    VkzTest::ScopedEnv path{"PATH", standin.ProgramFolder().string()};
    VkzTest::TempDir project;
    fs::path manifest = project / ".config" / "dotnet-tools.json";
    NuGet::FeedCredentialTable table;
    NuGet::ScopedFeedCredentialTableOverride useTable{table};

    void SetUp() override {
        standin.Add(Case({"tool", "-h"}, "Usage: dotnet tool [options] [command]\n"));
        standin.Add(Case({"--version"}, "8.0.100\r\n"));
        VkzTest::WriteFile(manifest, R"({"version": 1, "isRoot": true, "tools": {}})");
    }
    // The configured sources (the gallery and one private feed) and no configuration files.
    void ConfigureSources(const std::string& privateFeed = "https://private.test/v3/index.json") {
        standin.Add(Case(ListSources, Replaced(Fixture("list-source-detailed.txt"), {{"@PRIVATE@", privateFeed}})));
        standin.Add(Case(ConfigPaths, ""));
    }
    std::shared_ptr<DotNet> Ready(std::optional<fs::path> projectFolder = std::nullopt) {
        auto dotnet = std::make_shared<DotNet>(projectFolder);
        dotnet->Initialize();
        EXPECT_TRUE(dotnet->IsReady());
        return dotnet;
    }
    bool Called(const Strings& arguments) const {
        const auto calls = standin.Calls();
        return std::find(calls.begin(), calls.end(), arguments) != calls.end();
    }
};

TEST_F(DotNetFixture, AManifestInstanceDefaultsToTheProjectsConfigFolderAndRefusesAnotherFileName) {
    const DotNet instance(project.Path());
    EXPECT_EQ(instance.ManifestPath(), manifest.string());
    EXPECT_EQ(instance.ProjectDirectory(), project.Path().string());
    EXPECT_EQ(instance.ExecutionContext(),
              Packages::InstallationContext("user", "", "", project.Path().string(), manifest.string(), ""));
    EXPECT_EQ(DotNet().ExecutionContext().Scope(), "machine");
    EXPECT_FALSE(DotNet().ManifestPath());
    for (const char* name : {"Dotnet-Tools.json", "tools.json"}) {
        EXPECT_THROW(DotNet(project.Path(), project / name), Lumapak::Core::InvalidDataError) << name;
    }
}

TEST_F(DotNetFixture, DetectsDotnetThroughItsToolHelpAndReadsTheVersion) {
    ConfigureSources();
    const auto dotnet = Ready();
    EXPECT_EQ(dotnet->Status()->Version, "8.0.100");
    EXPECT_EQ(dotnet->Status()->ExecutableCallArgv, Strings{"tool"});
    EXPECT_EQ(fs::path(dotnet->Status()->ExecutablePath), standin.Program());
    const auto calls = standin.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Strings{"tool", "-h"}));
    EXPECT_EQ(calls[1], Strings{"--version"});
}

TEST_F(DotNetFixture, ARuntimeWithoutToolCommandsIsNotFound) {
    VkzTest::DotNetStandin runtimeOnly;
    VkzTest::ScopedEnv onlyRuntime{"PATH", runtimeOnly.ProgramFolder().string()};
    runtimeOnly.Add(
        Case({"tool", "-h"}, "", 1, "Could not execute because the specified command or file was not found."));
    auto dotnet = std::make_shared<DotNet>();
    dotnet->Initialize();
    EXPECT_FALSE(dotnet->IsReady());
    EXPECT_FALSE(dotnet->Status()->Found);
}

TEST_F(DotNetFixture, AHangingHelpRunIsKilledAfterItsBudget) {
    VkzTest::DotNetStandin hanging;
    VkzTest::ScopedEnv onlyHanging{"PATH", hanging.ProgramFolder().string()};
    auto answer = Case({"tool", "-h"}, "");
    answer.Hang = true;
    hanging.Add(answer);
    DotNet::Options options;
    options.ToolTimeout = std::chrono::milliseconds(300);
    auto dotnet = std::make_shared<DotNet>(std::nullopt, std::nullopt, options);
    dotnet->Initialize();
    EXPECT_FALSE(dotnet->IsReady());
    EXPECT_GE(NuGetTest::CountLogs("dotnet tool -h did not complete"), 1);
}

TEST_F(DotNetFixture, TheGlobalInstanceListsItsTableInTheProfileFolderWithScopeMachine) {
    ConfigureSources();
    standin.Add(Case({"tool", "list", "--global"}, Fixture("list-global.txt")));
    const auto dotnet = Ready();
    bool incomplete = true;
    EXPECT_EQ(Rows(dotnet->GetInstalledPackages(incomplete)),
              (Strings{"dotnetsay 2.1.4 @nuget.org machine", "dotnet-ef 8.0.0 @nuget.org machine"}));
    EXPECT_FALSE(incomplete);
}

TEST_F(DotNetFixture, TheGlobalTableNeedsItsSeparatorAndReadsWideGaps) {
    ConfigureSources();
    const auto dotnet = Ready();
    const auto source = dotnet->Properties().DefaultSource;
    const struct {
        const char* Name;
        Strings Lines;
        Strings Expected;
    } cases[] = {
        {"no separator", {"Package Id   Version   Commands", "dotnetsay   2.1.4   dotnetsay"}, {}},
        {"wide gaps and a blank line",
         {"Package Id   Version", "------------", "dotnetsay      2.1.4         dotnetsay", "", "lonely"},
         {"dotnetsay 2.1.4 @nuget.org machine"}},
        {"a row starting with a blank has no identifier", {"-----", " indented 1.0 x"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rows(dotnet->ParseInstalledPackages(c.Lines, source)), c.Expected) << c.Name;
    }
}

TEST_F(DotNetFixture, AManifestInstanceListsOnlyItsOwnManifestsToolsWithScopeUser) {
    ConfigureSources();
    // dotnet may spell this manifest's path in another case and with a trailing separator.
    std::string spelled = manifest.string();
    spelled.replace(spelled.find(".config"), 7, ".CONFIG");
    const std::string listing =
        Replaced(Fixture("list-local.json"),
                 {{"@MANIFEST@", spelled + "/"}, {"@OTHER@", "/elsewhere/.config/dotnet-tools.json"}});
    standin.Add(Case({"tool", "list", "--local", "--format", "json"}, listing));
    const auto dotnet = Ready(project.Path());
    bool incomplete = true;
    EXPECT_EQ(Rows(dotnet->GetInstalledPackages(incomplete)), (Strings{"dotnet-ef 8.0.0 @nuget.org user"}));
    EXPECT_FALSE(incomplete);

    const auto source = dotnet->Properties().DefaultSource;
    const std::string own = manifest.string();
    for (const char* broken :
         {"not json", R"({"version":1})", R"({"data":{}})", R"({"data":[{"packageId":"x","manifest":"@M@"}]})"}) {
        EXPECT_THROW(dotnet->ParseManifestListing(Replaced(broken, {{"@M@", own}}), source),
                     Lumapak::Core::InvalidDataError)
            << broken;
    }
    // An entry of another manifest needs nothing of its own.
    EXPECT_TRUE(dotnet->ParseManifestListing(R"({"data":[{"manifest":null}]})", source).empty());
}

TEST_F(DotNetFixture, AManifestInstanceListingFailsWhenTheManifestIsGoneOrDotnetFails) {
    ConfigureSources();
    standin.Add(Case({"tool", "list", "--local", "--format", "json"}, "", 1, "Cannot find a manifest file."));
    const auto dotnet = Ready(project.Path());
    bool incomplete = false;
    EXPECT_TRUE(dotnet->GetInstalledPackages(incomplete).empty());
    EXPECT_TRUE(incomplete);
    EXPECT_GE(NuGetTest::CountLogs("dotnet tool list failed: Cannot find a manifest file."), 1);

    fs::remove(manifest);
    const auto listings = standin.Calls().size();
    dotnet->InvalidateInstalledPackages();
    EXPECT_TRUE(dotnet->GetInstalledPackages(incomplete).empty());
    EXPECT_TRUE(incomplete);
    EXPECT_EQ(standin.Calls().size(), listings) << "nothing runs without the manifest";
}

TEST_F(DotNetFixture, BuildsTheArgumentItemsOfEachOperation) {
    ConfigureSources();
    const auto global = Ready();
    const auto local = Ready(project.Path());
    const auto row = [](const std::shared_ptr<DotNet>& manager) {
        return std::make_shared<Packages::Package>("Dotnet Ef", "dotnet-ef", "8.0.0", "8.0.0",
                                                   manager->Properties().DefaultSource, manager,
                                                   manager->ListedOverrides());
    };
    InstallOptions plain;
    InstallOptions everything;
    everything.Set(InstallOptions::Text::Architecture, "arm64");
    everything.Set(InstallOptions::Text::Version, "8.0.1");
    everything.VersionIsExplicit = true;
    InstallOptions capitals;
    capitals.Set(InstallOptions::Text::Architecture, "ARM64");
    InstallOptions located;
    located.Set(InstallOptions::Text::CustomInstallLocation, project.Path().string() + "/my tools");
    const std::string own = manifest.string();
    const struct {
        const char* Name;
        std::shared_ptr<DotNet> Manager;
        OperationType Operation;
        const InstallOptions& Options;
        Strings Expected;
    } cases[] = {
        {"global update", global, OperationType::Update, plain, {"update", "dotnet-ef", "--global"}},
        {"global install with architecture and version",
         global,
         OperationType::Install,
         everything,
         {"install", "dotnet-ef", "--global", "--arch", "arm64", "--version", "8.0.1"}},
        {"architecture in capitals adds nothing",
         global,
         OperationType::Install,
         capitals,
         {"install", "dotnet-ef", "--global"}},
        {"local update",
         local,
         OperationType::Update,
         plain,
         {"update", "dotnet-ef", "--local", "--tool-manifest", own}},
        {"local uninstall keeps no install option",
         local,
         OperationType::Uninstall,
         everything,
         {"uninstall", "dotnet-ef", "--local", "--tool-manifest", own}},
        {"a tool folder replaces the scope",
         global,
         OperationType::Install,
         located,
         {"install", "dotnet-ef", "--tool-path", project.Path().string() + "/my tools"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Manager->OperationHelper()->GetParameters(row(c.Manager), c.Options, c.Operation), c.Expected)
            << c.Name;
    }

    fs::remove(manifest);
    EXPECT_THROW(local->OperationHelper()->GetParameters(row(local), plain, OperationType::Update),
                 Lumapak::Core::FileNotFoundError);
}

TEST_F(DotNetFixture, OperationsRunDotnetToolWithTheirItemsAndSucceedByExitCode) {
    ConfigureSources();
    standin.Add(Case({"tool", "update", "dotnet-ef", "--global"}, "error: printed, but the run succeeded\n"));
    standin.Add(
        Case({"tool", "list", "--global"}, "Package Id   Version   Commands\n-----\ndotnet-ef   8.0.1   dotnet-ef\n"));
    standin.Add(Case({"tool", "uninstall", "dotnet-ef", "--local", "--tool-manifest", manifest.string()}, "", 1,
                     "A tool with the package Id 'dotnet-ef' could not be found."));
    const auto global = Ready();
    const auto local = Ready(project.Path());
    const auto row = [](const std::shared_ptr<DotNet>& manager) {
        return std::make_shared<Packages::Package>("Dotnet Ef", "dotnet-ef", "8.0.0", "8.0.1",
                                                   manager->Properties().DefaultSource, manager,
                                                   manager->ListedOverrides());
    };
    const auto update = std::make_shared<Operations::UpdatePackageOperation>(row(global), InstallOptions{});
    update->MainThread().Get();
    EXPECT_EQ(update->Status(), Enums::OperationStatus::Succeeded);
    const auto uninstall = std::make_shared<Operations::UninstallPackageOperation>(row(local), InstallOptions{});
    uninstall->MainThread().Get();
    EXPECT_EQ(uninstall->Status(), Enums::OperationStatus::Failed);
    EXPECT_TRUE(Called({"tool", "update", "dotnet-ef", "--global"}));
    EXPECT_TRUE(Called({"tool", "uninstall", "dotnet-ef", "--local", "--tool-manifest", manifest.string()}));
}

TEST_F(DotNetFixture, TheVerdictIsTheExitCodeAlone) {
    ConfigureSources();
    const auto dotnet = Ready();
    const auto row = std::make_shared<Packages::Package>("X", "x", "1.0", "1.0", dotnet->Properties().DefaultSource,
                                                         dotnet, dotnet->ListedOverrides());
    const auto helper = dotnet->OperationHelper();
    EXPECT_EQ(helper->GetResult(row, OperationType::Install, {"error NU1101: Unable to find package"}, 0, {}, false),
              OperationVeredict::Success);
    EXPECT_EQ(helper->GetResult(row, OperationType::Update, {"Tool 'x' was successfully updated."}, 1, {}, false),
              OperationVeredict::Failure);
}

TEST_F(DotNetFixture, SearchFindsOnlyToolPackagesOfTheConfiguredFolderFeed) {
    VkzTest::TempDir feed;
    const std::string toolType = R"(<packageTypes><packageType name="DotnetTool" /></packageTypes>)";
    NuGetTest::MakePackage(feed / "contoso.tool.1.0.0.nupkg", "Contoso.Tool", "1.0.0", toolType);
    NuGetTest::MakePackage(feed / "contoso.tool.1.2.0.nupkg", "Contoso.Tool", "1.2.0", toolType);
    NuGetTest::MakePackage(feed / "contoso.library.2.0.0.nupkg", "Contoso.Library", "2.0.0");
    standin.Add(Case(ListSources, "  1.  Folder [Enabled]\n      " + feed.Path().string() + "\n"));
    standin.Add(Case(ConfigPaths, ""));
    const auto dotnet = Ready();
    bool incomplete = true;
    Strings found;
    for (const auto& package : dotnet->FindPackages("Contoso", incomplete)) {
        found.push_back(package->Id() + " " + package->Version() + " @" + package->Source()->Name());
    }
    EXPECT_EQ(found, Strings{"Contoso.Tool 1.2.0 @Folder"});
    EXPECT_FALSE(incomplete);
}

TEST_F(DotNetFixture, UpdatesAreLookedForInEveryConfiguredSourceNotOnlyTheInstalledToolsOne) {
    VkzTest::TempDir first;
    VkzTest::TempDir second;
    const std::string toolType = R"(<packageTypes><packageType name="DotnetTool" /></packageTypes>)";
    NuGetTest::MakePackage(second / "contoso.tool.1.2.0.nupkg", "Contoso.Tool", "1.2.0", toolType);
    standin.Add(Case(ListSources, "  1.  First [Enabled]\n      " + first.Path().string() +
                                      "\n  2.  Second [Enabled]\n      " + second.Path().string() + "\n"));
    standin.Add(Case(ConfigPaths, ""));
    standin.Add(Case({"tool", "list", "--global"},
                     "Package Id   Version   Commands\n-----------\nContoso.Tool   1.0.0   ct\n"));
    const auto dotnet = Ready();
    bool incomplete = true;
    EXPECT_EQ(Rows(dotnet->GetInstalledPackages(incomplete)), Strings{"Contoso.Tool 1.0.0 @First machine"});
    Strings updates;
    for (const auto& package : dotnet->GetAvailableUpdates(incomplete)) {
        updates.push_back(package->Id() + " " + package->Version() + ">" + package->NewVersion() + " @" +
                          package->Source()->Name());
    }
    EXPECT_EQ(updates, Strings{"Contoso.Tool 1.0.0>1.2.0 @Second"});
    EXPECT_FALSE(incomplete);
}

TEST(DotNetSources, ReadOnlyEnabledSourcesWithAValidAddress) {
    const struct {
        const char* Name;
        Strings Lines;
        std::optional<std::vector<NuGetConfiguredSource>> Expected;
    } cases[] = {
        {"enabled, disabled and a folder",
         {"Registered Sources:", "  1.  nuget.org [Enabled]", "      https://api.nuget.org/v3/index.json",
          "  2.  Off [Disabled]", "      https://off.test/", "  3.  Local feed [Enabled]", "      C:\\feeds"},
         std::vector<NuGetConfiguredSource>{{"nuget.org", "https://api.nuget.org/v3/index.json"},
                                            {"Local feed", "file:///C:/feeds"}}},
        {"an address that does not parse leaves its source out",
         {"  1.  broken [Enabled]", "      not an address", "      https://late.test/"},
         std::vector<NuGetConfiguredSource>{}},
        {"a header in another language is not the expected form",
         {"  1.  nuget.org [Aktiviert]", "      https://api.nuget.org/v3/index.json"},
         std::nullopt},
        {"no sources at all", {"No sources found."}, std::vector<NuGetConfiguredSource>{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DotNetSourceHelper::ParseSources(c.Lines), c.Expected) << c.Name;
    }
}

TEST_F(DotNetFixture, InstalledToolsTakeTheFirstPrivateSourceOnlyWhenTheGalleryIsNotConfigured) {
    standin.Add(Case(ListSources, "  1.  First [Enabled]\n      https://first.test/v3/index.json\n"
                                  "  2.  Second [Enabled]\n      https://second.test/v3/index.json\n"));
    standin.Add(Case(ConfigPaths, ""));
    const auto privateOnly = Ready();
    EXPECT_EQ(privateOnly->GetInstalledPackagesSource()->Name(), "First");

    const auto withGallery = Ready();
    const auto helper = std::dynamic_pointer_cast<DotNetSourceHelper>(withGallery->SourcesHelper());
    const auto sources = helper->ToManagerSources({{"gallery", std::string(DotNet::DefaultGalleryIndex)},
                                                   {"again", std::string(DotNet::DefaultGalleryIndex)},
                                                   {"mirror", "https://mirror.test/"},
                                                   {"mirror2", "https://mirror.test/"}});
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0],
              std::static_pointer_cast<Interfaces::IManagerSource>(withGallery->Properties().DefaultSource));
    EXPECT_EQ(sources[1]->Name(), "mirror");
    EXPECT_EQ(sources[2]->Name(), "mirror2");
}

TEST_F(DotNetFixture, AFailedSourceListingFallsBackToTheGalleryAndIsAskedAgain) {
    standin.Add(Case(ListSources, "", 1, "error"));
    const auto dotnet = Ready();
    const auto sources = dotnet->SourcesHelper()->GetSources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->Url(), DotNet::DefaultGalleryIndex);
    EXPECT_GE(NuGetTest::CountLogs("Could not read the NuGet sources of .NET Tool, falling back to nuget.org"), 1);
    const auto runs = standin.Calls().size();
    (void)std::dynamic_pointer_cast<DotNetSourceHelper>(dotnet->SourcesHelper())->GetConfiguration();
    EXPECT_GT(standin.Calls().size(), runs) << "a fallback is never reused";
    EXPECT_FALSE(Called(ConfigPaths));
}

// The configuration files dotnet names: the mapping decides which source may resolve a tool, and
// each instance's credentials reach only its own feeds.
struct DotNetConfigurationFixture : DotNetFixture {
    VkzTest::TempDir configs;

    fs::path WriteConfig(const std::string& name, const std::string& feed, const std::string& user,
                         const std::string& password) {
        const fs::path file = configs / name;
        VkzTest::WriteFile(
            file, Replaced(Fixture("nuget.config"), {{"@PRIVATE@", feed}, {"@USER@", user}, {"@PASSWORD@", password}}));
        return file;
    }
};

TEST_F(DotNetConfigurationFixture, TheMappingOfTheConfigurationDecidesWhichSourceResolvesATool) {
    const std::string feed = "https://private.test/v3/index.json";
    const auto config = WriteConfig("nuget.config", feed, "alice", "secret");
    standin.Add(Case(ListSources, Replaced(Fixture("list-source-detailed.txt"), {{"@PRIVATE@", feed}})));
    standin.Add(Case(ConfigPaths, "  " + config.string() + "  \n" + (configs / "missing.config").string() + "\n"));
    const auto dotnet = Ready();
    const auto sources = dotnet->GetUpdateSources(nullptr);
    ASSERT_EQ(sources.size(), 2u);
    const auto& gallery = *sources[0];
    const auto& own = *sources[1];
    EXPECT_EQ(own.Name(), "Private");
    EXPECT_TRUE(dotnet->CanResolveFromSource("Contoso.Tool", own));
    EXPECT_FALSE(dotnet->CanResolveFromSource("Contoso.Tool", gallery));
    EXPECT_FALSE(dotnet->CanResolveFromSource("dotnetsay", own));
    EXPECT_EQ(dotnet->GetInstalledPackagesSource()->Name(), "nuget.org");
}

TEST_F(DotNetConfigurationFixture, EachInstancePublishesItsOwnFeedsCredentialsAndAFailedPathListingNothing) {
    const std::string globalFeed = "https://global.test/v3/index.json";
    const std::string projectFeed = "https://project.test/v3/index.json";
    const auto globalConfig = WriteConfig("global.config", globalFeed, "g", "global-secret");
    const auto projectConfig = WriteConfig("project.config", projectFeed, "p", "project-secret");

    // Both instances run the same stand-in; each load takes the next answer of its kind.
    standin.Add(Case(ListSources, Replaced(Fixture("list-source-detailed.txt"), {{"@PRIVATE@", globalFeed}})));
    standin.Add(Case(ConfigPaths, globalConfig.string() + "\n"));
    const auto global = Ready();
    ASSERT_TRUE(AuthorizationFor(globalFeed));
    const auto globalValue = AuthorizationFor(globalFeed);

    VkzTest::DotNetStandin projectTool;
    VkzTest::ScopedEnv onlyProjectTool{"PATH", projectTool.ProgramFolder().string()};
    projectTool.Add(Case({"tool", "-h"}, ""));
    projectTool.Add(Case({"--version"}, "8.0.100\n"));
    projectTool.Add(Case(ListSources, Replaced(Fixture("list-source-detailed.txt"), {{"@PRIVATE@", projectFeed}})));
    projectTool.Add(Case(ConfigPaths, projectConfig.string() + "\n"));
    const auto local = Ready(project.Path());
    EXPECT_TRUE(AuthorizationFor(projectFeed));
    EXPECT_EQ(AuthorizationFor(globalFeed), globalValue) << "the project's load keeps the global instance's share";

    // A reload whose configuration file listing fails publishes nothing and keeps no snapshot.
    VkzTest::DotNetStandin failing;
    VkzTest::ScopedEnv onlyFailing{"PATH", failing.ProgramFolder().string()};
    failing.Add(Case({"tool", "-h"}, ""));
    failing.Add(Case({"--version"}, "8.0.100\n"));
    failing.Add(Case(ListSources, Replaced(Fixture("list-source-detailed.txt"), {{"@PRIVATE@", projectFeed}})));
    failing.Add(Case(ConfigPaths, "", 1, "error: no configuration"));
    const auto again = Ready(project.Path());
    EXPECT_TRUE(AuthorizationFor(projectFeed));
    EXPECT_EQ(AuthorizationFor(globalFeed), globalValue);
    const auto helper = std::dynamic_pointer_cast<DotNetSourceHelper>(again->SourcesHelper());
    EXPECT_FALSE(helper->GetConfiguration()->ReadFromTool());
    (void)global;
    (void)local;
}

} // namespace

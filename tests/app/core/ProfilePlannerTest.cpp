// The profile planner: the option checks in their order, version and option binding, the export's
// portable labels and the plan's matching, de-duplication and exact-version check.

#include "VKZ/UpdateManager/Core/ProfilePlanner.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Packages/InstallationContext.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
using Core::InventoryRow;
using Core::ProfilePackage;
using Core::ProfilePlanEntry;
using Core::ProfilePlanner;
using Core::SoftwareProfile;
using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Interfaces::PackagePtr;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using ModelTest::FakeManager;
using ModelTest::FakeSource;
using TextKey = InstallOptions::Text;

// Answers a fixed version list and counts the questions.
class VersionsHelper : public Lumapak::PackageEngine::Interfaces::IPackageDetailsHelper {
public:
    explicit VersionsHelper(std::vector<std::string> versions) : versions_(std::move(versions)) {}
    void GetDetails(Lumapak::PackageEngine::Packages::PackageDetails&) override {}
    std::vector<std::string> GetVersions(const PackagePtr&) override {
        ++calls;
        return versions_;
    }
    int calls = 0;

private:
    std::vector<std::string> versions_;
};

// A manager of that Id with its own source, in a context of that scope (and manifest, if given).
struct Env {
    std::shared_ptr<FakeManager> manager;
    std::shared_ptr<FakeSource> source;
    std::shared_ptr<VersionsHelper> versions = std::make_shared<VersionsHelper>(std::vector<std::string>{"2.0", "1.5"});

    explicit Env(const std::string& id, std::optional<std::string> scope = "user",
                 std::optional<std::string> manifest = std::nullopt,
                 std::string url = "https://feed.example/v3/index.json")
        : manager(std::make_shared<FakeManager>(id, id)),
          source(std::make_shared<FakeSource>(*manager, "main", std::move(url))) {
        manager->SetContext(InstallationContext(std::move(scope), std::nullopt, std::nullopt, std::nullopt,
                                                std::move(manifest), std::optional<std::string>("x64")));
        manager->SetDetailsHelper(versions);
    }
    InventoryRow Row(const std::string& id, const std::string& version, const std::string& newVersion = "",
                     std::optional<OverridenInstallationOptions> overrides = std::nullopt) const {
        return InventoryRow(std::make_shared<Package>(id, id, version, newVersion, source, manager, overrides),
                            "Windows");
    }
};

InstallOptions Options(const std::string& scope, const std::string& architecture, const std::string& version) {
    InstallOptions options;
    options.Set(TextKey::InstallationScope, scope);
    options.Set(TextKey::Architecture, architecture);
    options.Set(TextKey::Version, version);
    return options;
}

template <class F> std::string RefusalOf(F&& call) {
    try {
        call();
    } catch (const InvalidDataError& error) {
        return error.what();
    }
    return "";
}

constexpr auto UnknownScope = "Unbekannter Installationsbereich.";
constexpr auto ScopeNotSupported = "Dieser Paketmanager unterstützt den gewählten Installationsbereich nicht.";
constexpr auto BadArchitecture = "Diese Architektur wird vom Paketmanager nicht unterstützt.";
constexpr auto BadVersion = "Die exakte Zielversion wird nicht unterstützt oder ist ungültig.";
constexpr auto NotNewer = "Die gewählte Updateversion muss neuer als die installierte Version sein.";
constexpr auto NoUninstall = "Dieser Paketmanager unterstützt keine Entfernung.";
constexpr auto ScopeChange = "Der Installationsbereich eines bestehenden Pakets darf nicht gewechselt werden.";
constexpr auto ArchitectureChange = "Die Architektur einer bestehenden Installation darf nicht gewechselt werden.";
constexpr auto DotnetScope = "Lokale und globale .NET-Tools benötigen jeweils ihre eigene ausgewählte Umgebung.";

struct ValidateCase {
    const char* name;
    std::string scope, architecture, version;
    OperationType action;
    bool customScopes, customArchitectures, customVersions, exactUpdates, canUninstall;
    std::string managerId;
    std::string expected; // empty: accepted
};

// Every check with the first that refuses; the manager's own context is "user" and "x64", the row's
// installed version 1.5.
TEST(ProfilePlannerValidate, EachCheckRefusesWithItsText) {
    constexpr auto I = OperationType::Install;
    constexpr auto U = OperationType::Update;
    constexpr auto R = OperationType::Uninstall;
    const std::vector<ValidateCase> cases{
        {"nothing asked", "", "", "", I, false, false, false, false, true, "winget", ""},
        {"capital scope", "Machine", "", "", I, true, false, false, false, true, "winget", UnknownScope},
        {"scope choice allowed", "machine", "", "", I, true, false, false, false, true, "winget", ""},
        {"own context's scope", "user", "", "", I, false, false, false, false, true, "winget", ""},
        {"other scope, no choice", "machine", "", "", I, false, false, false, false, true, "winget", ScopeNotSupported},
        {"architecture offered", "", "arm64", "", I, false, true, false, false, true, "winget", ""},
        {"architecture not offered", "", "x86", "", I, false, true, false, false, true, "winget", BadArchitecture},
        {"no architecture choice", "", "arm64", "", I, false, false, false, false, true, "winget", BadArchitecture},
        {"install version", "", "", "1.0", I, false, false, true, false, true, "winget", ""},
        {"no custom versions", "", "", "1.0", I, false, false, false, false, true, "winget", BadVersion},
        {"option-like version", "", "", "-1.0", I, false, false, true, false, true, "winget", BadVersion},
        {"blank in version", "", "", "1 0", I, false, false, true, false, true, "winget", BadVersion},
        {"update, no exact updates", "", "", "2.0", U, false, false, true, false, true, "winget", BadVersion},
        {"update to newer", "", "", "2.0", U, false, false, true, true, true, "winget", ""},
        {"update to installed", "", "", "1.5", U, false, false, true, true, true, "winget", NotNewer},
        {"update to older", "", "", "1.0", U, false, false, true, true, true, "winget", NotNewer},
        {"version on uninstall", "", "", "1.0", R, false, false, true, true, true, "winget", BadVersion},
        {"no uninstall", "", "", "", R, false, false, false, false, false, "winget", NoUninstall},
        {"update changes scope", "machine", "", "", U, true, false, false, false, true, "winget", ScopeChange},
        {"uninstall changes arch", "", "arm64", "", R, false, true, false, false, true, "winget", ArchitectureChange},
        {"install new arch", "", "arm64", "", I, false, true, false, false, true, "winget", ""},
        {"dotnet scope move", "machine", "", "", U, true, false, false, false, true, "dotnet-tool", DotnetScope},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env(c.managerId);
        auto& caps = env.manager->MutableCapabilities();
        caps.SupportsCustomScopes = c.customScopes;
        caps.SupportsCustomArchitectures = c.customArchitectures;
        caps.SupportedCustomArchitectures = {"x64", "arm64"};
        caps.SupportsCustomVersions = c.customVersions;
        caps.SupportsUninstall = c.canUninstall;
        env.manager->SetCanUpdateToExactVersion(c.exactUpdates);
        const auto row = env.Row("App", "1.5", c.action == U ? "2.0" : "");
        const auto options = Options(c.scope, c.architecture, c.version);
        EXPECT_EQ(RefusalOf([&] { ProfilePlanner::ValidateOptions(row, options, c.action); }), c.expected);
    }
}

// An install bound to a version carries it as both versions and offers no update; an update keeps
// the installed version and offers the requested one; no version leaves the row as it is.
TEST(ProfilePlannerBind, VersionBindingPerAction) {
    Env env("winget");
    env.manager->MutableCapabilities().SupportsCustomVersions = true;
    env.manager->SetCanUpdateToExactVersion(true);

    const auto install =
        ProfilePlanner::BindVersion(env.Row("App", "1.5"), Options("", "", "1.0"), OperationType::Install);
    EXPECT_EQ(install.Package()->Version(), "1.0");
    EXPECT_EQ(install.Package()->NewVersion(), "1.0");
    EXPECT_FALSE(install.Package()->OffersUpdate());
    EXPECT_FALSE(install.Package()->IsUpdateMajor());

    const auto update = env.Row("App", "1.5", "3.0");
    const auto bound = ProfilePlanner::BindVersion(update, Options("", "", "2.0"), OperationType::Update);
    EXPECT_EQ(bound.Package()->Version(), "1.5");
    EXPECT_EQ(bound.Package()->NewVersion(), "2.0");
    EXPECT_EQ(bound.PolicyKey(), update.PolicyKey());

    const auto same = ProfilePlanner::BindVersion(update, Options("", "", ""), OperationType::Update);
    EXPECT_EQ(same.Package(), update.Package());
}

// On install the bound row takes the new architecture (and scope), so its keys change; existing
// installations keep theirs.
TEST(ProfilePlannerBind, InstallTakesNewArchitectureAndKeys) {
    Env env("winget");
    const auto row = env.Row("App", "1.5");
    const auto bound = ProfilePlanner::BindOptions(row, "machine", "arm64", OperationType::Install);
    EXPECT_EQ(bound.Package()->Identity().Context().Architecture(), "arm64");
    EXPECT_EQ(bound.Package()->Identity().Context().Scope(), "machine");
    EXPECT_NE(bound.PolicyKey(), row.PolicyKey());
    EXPECT_FALSE(bound.Package()->OffersUpdate());

    const auto kept = ProfilePlanner::BindOptions(row, "", "", OperationType::Install);
    EXPECT_EQ(kept.PolicyKey(), row.PolicyKey()) << "empty texts keep the row's own scope and architecture";
    EXPECT_EQ(ProfilePlanner::BindOptions(row, "user", "x64", OperationType::Update).Package(), row.Package());
}

// WinGet, then two pip environments, then a project tool manager: the labels number the distinct
// manager instances as the manager set lists them, the source is reduced and versions and
// architectures appear only where the manager installs a chosen one.
TEST(ProfilePlannerExport, LabelsNumberTheDistinctManagers) {
    Env winget("winget", "machine", std::nullopt, "https://user:secret@feed.example:443/v3/?q=1#top");
    winget.manager->MutableCapabilities().SupportsCustomVersions = true;
    winget.manager->MutableCapabilities().SupportsCustomArchitectures = true;
    Env pip1("pip");
    Env pip2("pip");
    Env tools("dotnet-tool", "user", "/work/project/.config/dotnet-tools.json");

    const auto profile = ProfilePlanner::FromInventory("PC", {winget.Row("Editor", "1.5"), pip1.Row("requests", "2.0"),
                                                              winget.Row("Shell", "7.0"), pip2.Row("numpy", "1.0"),
                                                              tools.Row("dotnet-ef", "8.0")});

    EXPECT_EQ(profile.Name, "PC");
    ASSERT_EQ(profile.Packages.size(), 5U);
    EXPECT_EQ(profile.Packages[0],
              (ProfilePackage{"winget", "https://feed.example/v3", "Editor", "1.5", "machine", "", "x64"}));
    EXPECT_EQ(profile.Packages[1].Environment, "Python 2");
    EXPECT_EQ(profile.Packages[1].Version, "") << "pip here installs no chosen version";
    EXPECT_EQ(profile.Packages[1].Architecture, "");
    EXPECT_EQ(profile.Packages[2].Environment, "");
    EXPECT_EQ(profile.Packages[3].Environment, "Python 3");
    EXPECT_EQ(profile.Packages[4].Environment, "Projekt 4");
    EXPECT_NO_THROW((void)Core::StateStore::ExportProfile(profile)) << "the export is a valid profile";
}

// A finder over fixed rows that records what it was asked.
struct Finder {
    explicit Finder(std::vector<InventoryRow> candidates) : rows(std::move(candidates)) {}
    std::vector<InventoryRow> rows;
    std::vector<std::string> asked;
    ProfilePlanner::CandidateFinder Get() {
        return [this](std::string id, std::string manager) {
            asked.push_back(id + "@" + manager);
            return Runtime::FromResult(rows);
        };
    }
};

SoftwareProfile ProfileOf(std::vector<ProfilePackage> packages) {
    SoftwareProfile profile;
    profile.Packages = std::move(packages);
    return profile;
}

std::string RefusalOfPlan(const SoftwareProfile& profile, Finder& finder, ProfilePlanner::EnvironmentMapping mapping) {
    return RefusalOf([&] { (void)ProfilePlanner::BuildAsync(profile, finder.Get(), std::move(mapping)).Get(); });
}

// A mapped entry binds only the mapped instance's candidate, with the profile's version checked
// against the manager's list and carried in both the row and the options.
TEST(ProfilePlannerBuild, BindsTheMappedCandidateWithItsVersion) {
    Env pip1("pip");
    Env pip2("pip");
    pip1.manager->MutableCapabilities().SupportsCustomVersions = true;
    pip2.manager->MutableCapabilities().SupportsCustomVersions = true;
    Finder finder{{pip1.Row("requests", "1.0"), pip2.Row("requests", "1.0")}};
    const ProfilePackage entry{"pip", "https://feed.example/v3/index.json", "Requests", "1.5", "user", "Python 2", ""};

    const auto plan =
        ProfilePlanner::BuildAsync(ProfileOf({entry}), finder.Get(), {{"pip:Python 2", pip2.manager}}).Get();

    ASSERT_EQ(plan.size(), 1U);
    EXPECT_EQ(finder.asked, (std::vector<std::string>{"Requests@pip"}));
    EXPECT_EQ(plan[0].Request, entry);
    EXPECT_EQ(plan[0].Target.Package()->Manager(), pip2.manager);
    EXPECT_EQ(plan[0].Target.Package()->Version(), "1.5");
    EXPECT_EQ(plan[0].Target.Package()->NewVersion(), "1.5");
    EXPECT_EQ(plan[0].Options->Version(), "1.5");
    EXPECT_TRUE(plan[0].Options->VersionIsExplicit);
    EXPECT_EQ(plan[0].Options->Get(TextKey::InstallationScope), "user");
    EXPECT_EQ(pip2.versions->calls, 1);
    EXPECT_EQ(pip1.versions->calls, 0);
}

// The plan's refusals, each naming the entry, for a table of profiles.
TEST(ProfilePlannerBuild, RefusesUnmappedMissingDuplicateAndUnofferedEntries) {
    Env winget("winget");
    winget.manager->MutableCapabilities().SupportsCustomVersions = true;
    Env pip("pip");
    const std::string url = "https://feed.example/v3/index.json";
    Finder finder{{winget.Row("Editor", "1.0"), winget.Row("Other", "1.0"), pip.Row("requests", "1.0")}};
    const ProfilePackage editor{"winget", url, "Editor", "", "user", "", ""};

    struct Case {
        const char* name;
        std::vector<ProfilePackage> packages;
        ProfilePlanner::EnvironmentMapping mapping;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"pip without mapping, empty environment",
         {{"pip", url, "requests", "", "user", "", ""}},
         {},
         "requests: Die Profilumgebung muss einem konkreten Ziel zugeordnet werden."},
        {"environment label without mapping",
         {{"winget", url, "Editor", "", "user", "Projekt 1", ""}},
         {},
         "Editor: Die Profilumgebung muss einem konkreten Ziel zugeordnet werden."},
        {"other source",
         {{"winget", "https://other.example/v3/index.json", "Editor", "", "user", "", ""}},
         {},
         "Editor: Paket, Quelle oder Umgebung fehlt oder ist mehrdeutig."},
        {"mapped to a manager without the package",
         {{"pip", url, "Editor", "", "user", "", ""}},
         {{"pip:", pip.manager}},
         "Editor: Paket, Quelle oder Umgebung fehlt oder ist mehrdeutig."},
        {"two entries, one installation",
         {editor, {"winget", url, "EDITOR", "", "user", "", ""}},
         {},
         "EDITOR: Mehrere Profileinträge zeigen auf dieselbe Installation. Bitte die Umgebungszuordnung prüfen."},
        {"version not offered",
         {{"winget", url, "Editor", "3.0", "user", "", ""}},
         {},
         "Editor: Die exakte Zielversion 3.0 ist nicht verfügbar."},
        {"invalid profile",
         {{"unknown", url, "Editor", "", "user", "", ""}},
         {},
         "Das Profil enthält einen unbekannten Manager oder eine leere Paket-ID."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RefusalOfPlan(ProfileOf(c.packages), finder, c.mapping), c.expected);
    }

    // The same package once per architecture is two installations, so both are planned.
    winget.manager->MutableCapabilities().SupportsCustomArchitectures = true;
    winget.manager->MutableCapabilities().SupportedCustomArchitectures = {"x64", "arm64"};
    const auto plan = ProfilePlanner::BuildAsync(
                          ProfileOf({editor, {"winget", url, "Editor", "", "user", "", "arm64"}}), finder.Get(), {})
                          .Get();
    ASSERT_EQ(plan.size(), 2U);
    EXPECT_NE(plan[0].Target.PolicyKey(), plan[1].Target.PolicyKey());
}

// A cancelled token ends the plan before the finder is asked.
TEST(ProfilePlannerBuild, ACancelledTokenEndsThePlan) {
    Env winget("winget");
    Finder finder{{winget.Row("Editor", "1.0")}};
    Runtime::CancellationTokenSource cancel;
    cancel.Cancel();
    auto plan = ProfilePlanner::BuildAsync(
        ProfileOf({{"winget", "https://feed.example/v3/index.json", "Editor", "", "user", "", ""}}), finder.Get(), {},
        cancel.Token());
    EXPECT_THROW((void)plan.Get(), Lumapak::Core::OperationCanceledError);
    EXPECT_TRUE(finder.asked.empty());
}

// A plan entry prints its members in order; without options nothing follows "Options = ".
TEST(ProfilePlannerRecords, APlanEntryPrintsItsMembers) {
    Env pip("pip");
    const ProfilePackage request{"pip", "https://feed.example/v3/index.json", "requests", "1.5", "user", "Python 1",
                                 "x64"};
    ProfilePlanEntry entry{request, pip.Row("requests", "1.0"), nullptr};
    EXPECT_EQ(entry.ToString(), "ProfilePlanEntry { Request = ProfilePackage { ManagerId = pip, Source = "
                                "https://feed.example/v3/index.json, PackageId = requests, Version = 1.5, Scope = "
                                "user, Environment = Python 1, Architecture = x64 }, Target = " +
                                    entry.Target.ToString() + ", Options =  }");
    entry.Options = std::make_shared<const InstallOptions>(Options("user", "x64", "1.5"));
    EXPECT_NE(entry.ToString().find(", Options = " + entry.Options->ToString() + " }"), std::string::npos);
}

} // namespace

// The in-memory Windows Package Manager server that the COM back end's tests run against: its
// fixture's catalogs, scripts per call, searches, versions and installed entries.

#include "FakePackageDeployment.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace {

namespace Platform = Lumapak::Platform;
namespace D = Lumapak::Platform::Deployment;
using VkzTest::FakeDeploymentServer;

std::shared_ptr<FakeDeploymentServer> TwoCatalogs() {
    return FakeDeploymentServer::FromFile(VkzTest::FixturePath("winget/deployment/two-catalogs.json"));
}

// Declared ahead because Catalogs uses it before its definition.
std::int32_t CallError(const std::function<void()>& call);

// The fixture's catalog references, past the scripted failure of the first listing.
std::vector<std::shared_ptr<D::IPackageCatalogReference>> Catalogs() {
    const auto manager = TwoCatalogs()->Manager();
    // The first listing is scripted to fail, so it is used up here; the second call then returns
    // the references. Each call of this helper builds a new server, so scripted calls start from
    // the beginning for every test.
    EXPECT_EQ(CallError([&] { manager->GetPackageCatalogs(); }), Platform::ComResult::RpcServerUnavailable);
    return manager->GetPackageCatalogs();
}

// Runs the call and turns a raised COM error into its code, or gives 0 when nothing was raised, so
// a comparison with a failure code also fails if the call succeeds. A wrong error category is
// reported without stopping the test, and exceptions of other types pass through.
std::int32_t CallError(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), Platform::ComResultCategory());
        return e.code().value();
    }
    return 0;
}

// Retries past scripted statuses: the fixture's first catalog answers CatalogError, then Ok, so
// the second attempt returns. Stopping at the first Ok matters, since that catalog's third call
// raises, and nothing here catches it. Null after three attempts, so callers assert before using
// the result.
std::shared_ptr<D::IPackageCatalog> Connected(const std::shared_ptr<D::IPackageCatalogReference>& reference) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto result = reference->Connect();
        if (result.Status == D::ConnectResultStatus::Ok) {
            return result.PackageCatalog;
        }
    }
    return nullptr;
}

// Keeps the order of the matches, so comparing with a list also checks the order in which packages
// are returned.
std::vector<std::string> Ids(const D::FindPackagesResult& result) {
    std::vector<std::string> ids;
    for (const auto& match : result.Matches) {
        ids.push_back(match.CatalogPackage->Id());
    }
    return ids;
}

TEST(FakeDeploymentServer, ListsCatalogsInFixtureOrderAfterTheScriptedFailure) {
    const auto manager = TwoCatalogs()->Manager();
    EXPECT_EQ(CallError([&] { manager->GetPackageCatalogs(); }), Platform::ComResult::RpcServerUnavailable);
    const auto catalogs = manager->GetPackageCatalogs();
    ASSERT_EQ(catalogs.size(), 2u);
    EXPECT_EQ(catalogs[0]->Info(),
              (D::PackageCatalogInfo{"Microsoft.Winget.Source_8wekyb3d8bbwe", "winget", "Microsoft.PreIndexed.Package",
                                     "https://cdn.example.test/cache", 638400000000000000}));
    EXPECT_EQ(catalogs[1]->Info(),
              (D::PackageCatalogInfo{"contoso", "contoso-rest", "Microsoft.Rest", "https://rest.example.test/api", 0}));
    EXPECT_FALSE(catalogs[0]->AcceptSourceAgreements());
    // The setting is kept on the reference itself, as the next line reads it back.
    catalogs[0]->SetAcceptSourceAgreements(true);
    EXPECT_TRUE(catalogs[0]->AcceptSourceAgreements());
    EXPECT_FALSE(catalogs[0]->IsComposite());
}

TEST(FakeDeploymentServer, ConnectsAsScriptedPerCall) {
    const auto catalogs = Catalogs();
    // The steps below depend on their order, because each Connect takes the next scripted answer:
    // CatalogError, Ok, a raised AccessDenied, then Ok again.
    const auto& reference = catalogs[0];
    const auto first = reference->Connect();
    EXPECT_EQ(first.Status, D::ConnectResultStatus::CatalogError);
    EXPECT_EQ(first.PackageCatalog, nullptr);
    const auto second = reference->Connect();
    EXPECT_EQ(second.Status, D::ConnectResultStatus::Ok);
    ASSERT_NE(second.PackageCatalog, nullptr);
    EXPECT_EQ(second.PackageCatalog->Info().Name, "winget");
    // The scripted failure of the third call raises and takes no status.
    EXPECT_EQ(CallError([&] { reference->Connect(); }), Platform::ComResult::AccessDenied);
    // Past both lists: the last status again, no failure.
    EXPECT_EQ(reference->Connect().Status, D::ConnectResultStatus::Ok);
    // A catalog without scripts always connects.
    EXPECT_EQ(catalogs[1]->Connect().Status, D::ConnectResultStatus::Ok);
}

TEST(FakeDeploymentServer, SearchesMatchFieldsAndOptionsForReal) {
    const auto catalog = Connected(Catalogs()[0]);
    ASSERT_NE(catalog, nullptr);
    // The first search is scripted to fail. It has to come before the table, whose rows all expect
    // an Ok status from the same catalog.
    const auto failed = catalog->FindPackages({});
    EXPECT_EQ(failed.Status, D::FindPackagesResultStatus::CatalogError);
    EXPECT_EQ(failed.ExtendedErrorCode, Platform::ComResult::Code(0x8A15000F));
    EXPECT_TRUE(failed.Matches.empty());

    using F = D::PackageMatchField;
    using O = D::PackageFieldMatchOption;
    struct Case {
        const char* name;
        // The first list holds the selectors, the second the filters, and the number limits the
        // matches; with 0 there is no limit.
        D::FindPackagesOptions options;
        std::vector<std::string> ids;
        // True only when more packages match than the limit lets through. The "limit" row gets two
        // of the catalog's three packages and sets it; the "limit not reached" row has one match
        // under a limit of one and leaves it clear.
        bool limitExceeded;
    };
    // The two equality rows search the same lower-case id: the exact one finds nothing, the other
    // finds Vendor.Editor. The text "edt" does not occur in Vendor.EditorTools, so that row is
    // answered by a field other than the id.
    const Case cases[] = {
        {"no filter lists all", {}, {"Vendor.Editor", "Vendor.EditorTools", "Other.Player"}, false},
        {"contains ignoring case",
         {{}, {{F::Name, O::ContainsCaseInsensitive, "EDITOR"}}, 0},
         {"Vendor.Editor", "Vendor.EditorTools"},
         false},
        {"equals is exact", {{}, {{F::Id, O::Equals, "vendor.editor"}}, 0}, {}, false},
        {"equals ignoring case",
         {{}, {{F::Id, O::EqualsCaseInsensitive, "vendor.editor"}}, 0},
         {"Vendor.Editor"},
         false},
        {"starts with",
         {{}, {{F::Id, O::StartsWithCaseInsensitive, "vendor."}}, 0},
         {"Vendor.Editor", "Vendor.EditorTools"},
         false},
        {"moniker", {{}, {{F::Moniker, O::EqualsCaseInsensitive, "PLAYER"}}, 0}, {"Other.Player"}, false},
        {"catalog default reads id, name and moniker",
         {{{F::CatalogDefault, O::ContainsCaseInsensitive, "edt"}}, {}, 0},
         {"Vendor.EditorTools"},
         false},
        {"selector and filter both hold",
         {{{F::Id, O::StartsWithCaseInsensitive, "Vendor"}}, {{F::Name, O::ContainsCaseInsensitive, "tools"}}, 0},
         {"Vendor.EditorTools"},
         false},
        {"limit",
         {{{F::CatalogDefault, O::ContainsCaseInsensitive, ""}}, {}, 2},
         {"Vendor.Editor", "Vendor.EditorTools"},
         true},
        {"limit not reached", {{}, {{F::Id, O::StartsWithCaseInsensitive, "Other"}}, 1}, {"Other.Player"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = catalog->FindPackages(c.options);
        EXPECT_EQ(result.Status, D::FindPackagesResultStatus::Ok);
        EXPECT_EQ(Ids(result), c.ids);
        EXPECT_EQ(result.WasLimitExceeded, c.limitExceeded);
    }
}

TEST(FakeDeploymentServer, OffersVersionsPerChannelAndTheirInstallers) {
    const auto catalog = Connected(Catalogs()[0]);
    ASSERT_NE(catalog, nullptr);
    // Uses up the scripted search failure; without this call the search below would return it and
    // have no matches.
    catalog->FindPackages({});
    const auto result = catalog->FindPackages(
        {{}, {{D::PackageMatchField::Id, D::PackageFieldMatchOption::Equals, "Vendor.Editor"}}, 0});
    ASSERT_EQ(result.Matches.size(), 1u);
    const auto package = result.Matches[0].CatalogPackage;
    EXPECT_EQ(result.Matches[0].MatchCriteria.Value, "Vendor.Editor");
    EXPECT_EQ(package->Name(), "Editor");
    // The package was found through its source catalog alone, so there is no installed version and
    // therefore no update to offer.
    EXPECT_EQ(package->InstalledVersion(), nullptr);
    EXPECT_FALSE(package->IsUpdateAvailable());
    // The order is part of the check, and the first entry is used again below to ask for the beta
    // version.
    const std::vector<D::PackageVersionId> versions = {{"Microsoft.Winget.Source_8wekyb3d8bbwe", "3.0-beta", "beta"},
                                                       {"Microsoft.Winget.Source_8wekyb3d8bbwe", "2.0", ""},
                                                       {"Microsoft.Winget.Source_8wekyb3d8bbwe", "1.0", ""}};
    EXPECT_EQ(package->AvailableVersions(), versions);
    // The list starts with 3.0-beta, yet the default is 2.0, the first version without a channel.
    const auto stable = package->DefaultInstallVersion();
    ASSERT_NE(stable, nullptr);
    EXPECT_EQ(stable->Version(), "2.0");
    EXPECT_EQ(stable->Publisher(), "Vendor");
    const auto beta = package->GetPackageVersionInfo(versions[0]);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->Channel(), "beta");
    // Version and channel are looked up as a pair. 2.0 is not listed under beta, so the answer is
    // null and not the stable 2.0.
    EXPECT_EQ(package->GetPackageVersionInfo({"", "2.0", "beta"}), nullptr);

    using S = D::PackageInstallScope;
    using A = D::ProcessorArchitecture;
    struct Case {
        S scope;
        std::vector<A> architectures;
        // Empty when no installer fits the request.
        std::optional<D::PackageInstallerType> type;
    };
    // Scope and architecture must both fit one installer. The Msi is given for System and for X86
    // under any scope, but User together with X86 gives nothing. The last row names two
    // architectures, and a fit for one of them is enough.
    const Case cases[] = {
        {S::Any, {}, D::PackageInstallerType::Exe},
        {S::System, {}, D::PackageInstallerType::Msi},
        {S::Any, {A::X86}, D::PackageInstallerType::Msi},
        {S::User, {A::X86}, std::nullopt},
        {S::UserOrUnknown, {A::Arm64, A::X64}, D::PackageInstallerType::Exe},
    };
    for (const auto& c : cases) {
        const auto installer = stable->GetApplicableInstaller({c.scope, c.architectures});
        // Only the type is taken out, and only when an installer was found, so a missing one
        // compares equal to an empty expectation.
        EXPECT_EQ(installer ? std::optional(installer->InstallerType) : std::nullopt, c.type)
            << static_cast<int>(c.scope);
    }
    // The beta version yields no installer even with default options.
    EXPECT_EQ(beta->GetApplicableInstaller({}), std::nullopt);
}

TEST(FakeDeploymentServer, InstalledEntriesFormTheLocalCatalog) {
    const auto manager = TwoCatalogs()->Manager();
    const auto local = manager->GetLocalPackageCatalog(D::LocalPackageCatalog::InstalledPackages);
    EXPECT_EQ(local->Info().Type, "Microsoft.Predefined.InstalledSource");
    const auto catalog = Connected(local);
    ASSERT_NE(catalog, nullptr);
    const auto all = catalog->FindPackages(
        {{}, {{D::PackageMatchField::Id, D::PackageFieldMatchOption::StartsWithCaseInsensitive, ""}}, 0});
    EXPECT_EQ(Ids(all), (std::vector<std::string>{"Vendor.Editor", "MSIX\\Vendor.App_1.0.0.0_x64__abc"}));
    // The first match is Vendor.Editor, as the id list above fixes the order.
    const auto installed = all.Matches[0].CatalogPackage->InstalledVersion();
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->Version(), "1.0");
    EXPECT_EQ(installed->Publisher(), "Vendor");
    EXPECT_EQ(installed->ProductCodes(), std::vector<std::string>{"{11111111-2222-3333-4444-555555555555}"});
    EXPECT_EQ(all.Matches[1].CatalogPackage->InstalledVersion()->PackageFamilyNames(),
              std::vector<std::string>{"Vendor.App_abc"});
    // The family name is matched ignoring case, and the match still carries the entry's own id,
    // not the family name searched for.
    const auto byFamily =
        catalog->FindPackages({{},
                               {{D::PackageMatchField::PackageFamilyName,
                                 D::PackageFieldMatchOption::EqualsCaseInsensitive, "vendor.app_ABC"}},
                               0});
    EXPECT_EQ(Ids(byFamily), std::vector<std::string>{"MSIX\\Vendor.App_1.0.0.0_x64__abc"});
    // The other local catalog raises an error instead of coming back empty.
    EXPECT_EQ(CallError([&] { manager->GetLocalPackageCatalog(D::LocalPackageCatalog::InstallingPackages); }),
              Platform::ComResult::Code(0x80004001));
    // Only the local search behaviour is served.
    EXPECT_EQ(CallError([&] { manager->CreateCompositePackageCatalog({}); }), Platform::ComResult::Code(0x80004001));
}

TEST(FakeDeploymentServer, LocalCompositeJoinsInstalledEntriesWithTheirCatalogPackages) {
    // The raw string needs its own delimiter because "Tool (local)" contains a parenthesis
    // followed by a quote, which would end a plain one. Backslashes stay doubled in the raw text
    // and become single when the JSON is read. Ids and names of the two Tool entries differ; what
    // they share is the product code, {AAA} against {aaa}, so the join has to ignore case.
    const auto server = FakeDeploymentServer::FromJson(R"json({
        "catalogs": [{"name": "winget", "id": "W", "packages": [
            {"id": "Vendor.Tool", "name": "Tool", "versions": [
                {"version": "2.0", "productCodes": ["{AAA}"]}]}]}],
        "installed": [{"id": "ARP\\Machine\\X64\\{aaa}", "name": "Tool (local)", "version": "1.0",
                       "productCodes": ["{aaa}"]},
                      {"id": "ARP\\Machine\\X64\\Other", "name": "Other", "version": "3.0"}]})json");
    const auto manager = server->Manager();
    const auto composite = manager->CreateCompositePackageCatalog(
        {manager->GetPackageCatalogs(), D::CompositeSearchBehavior::LocalCatalogs});
    const auto catalog = Connected(composite);
    ASSERT_NE(catalog, nullptr);
    const auto all = catalog->FindPackages(
        {{}, {{D::PackageMatchField::Id, D::PackageFieldMatchOption::StartsWithCaseInsensitive, ""}}, 0});
    // The joined package goes by its catalog id, while Other has no counterpart and keeps its
    // installed id.
    EXPECT_EQ(Ids(all), (std::vector<std::string>{"Vendor.Tool", "ARP\\Machine\\X64\\Other"}));
    const auto& tool = *all.Matches[0].CatalogPackage;
    // The installed side of the joined package keeps its own id, so both ids remain reachable.
    EXPECT_EQ(tool.InstalledVersion()->Id(), "ARP\\Machine\\X64\\{aaa}");
    // Installed 1.0 against 2.0 in the catalog.
    EXPECT_TRUE(tool.IsUpdateAvailable());
    EXPECT_EQ(tool.DefaultInstallVersion()->PackageCatalog()->Info().Name, "winget");
    EXPECT_FALSE(all.Matches[1].CatalogPackage->IsUpdateAvailable());
    EXPECT_TRUE(all.Matches[1].CatalogPackage->AvailableVersions().empty());
    // The single search above leaves one record, holding the names of the catalogs it was joined
    // with.
    EXPECT_EQ(server->LocalSearches(), (std::vector<std::vector<std::string>>{{"winget"}}));
}

TEST(FakeDeploymentServer, AnswersActivationsAsScriptedPerAttempt) {
    // Each activation takes the next entry: an error code, success without an object, success with
    // the manager, then access denied.
    const auto server = FakeDeploymentServer::FromJson(
        R"({"activation": ["0x80040154", "noObject", 0, "0x80070005"], "server": "/srv/server.exe"})");
    const Platform::ComGuid clsid{1};
    const Platform::ComGuid iid{2};
    const auto first = server->CreateInstance(clsid, 4, iid);
    EXPECT_EQ(first.HResult, Platform::ComResult::ClassNotRegistered);
    EXPECT_EQ(first.Object, nullptr);
    const auto second = server->CreateInstance(clsid, 0x4000004, iid);
    EXPECT_EQ(second.HResult, Platform::ComResult::Ok);
    // Success alone does not promise an object, so a caller has to check both.
    EXPECT_EQ(second.Object, nullptr);
    EXPECT_EQ(server->CreateInstance(clsid, 4, iid).Object, server->Manager());
    // The first pass takes the fourth and last entry; the second is past the end and gets that
    // entry again.
    for (int repeat = 0; repeat < 2; ++repeat) {
        EXPECT_EQ(server->CreateInstance(clsid, 4, iid).HResult, Platform::ComResult::AccessDenied);
    }
    // One attempt for each of the first three calls and two from the loop, failed ones included.
    // The second is the only one made with the other context value, so it shows that arguments are
    // recorded per attempt.
    EXPECT_EQ(server->Attempts().size(), 5u);
    EXPECT_EQ(server->Attempts()[1], (VkzTest::FakeActivationAttempt{clsid, 0x4000004, iid}));
    EXPECT_EQ(server->LocalServerImage(clsid, 0x4000004), std::filesystem::path("/srv/server.exe"));
    // Replaces the path read from the fixture, after which no image is reported.
    server->SetServerImage(std::nullopt);
    EXPECT_EQ(server->LocalServerImage(clsid, 0x4000004), std::nullopt);
}

TEST(FakeDeploymentServer, RefusesFixturesThatDoNotRead) {
    // Each text breaks a different rule, among them an array at the top level, a boolean as an
    // activation entry, an unknown connect status and a number as a name. All must raise the same
    // exception type.
    for (const char* fixture : {"", "[]", R"({"activation": [true]})", R"({"catalogs": [{"connect": ["Maybe"]}]})",
                                R"({"catalogs": [{"name": 5}]})"}) {
        EXPECT_THROW(FakeDeploymentServer::FromJson(fixture), std::invalid_argument) << fixture;
    }
}

} // namespace

// The COM back end's installed and update listings: the shared local enumeration, reachable
// catalogs and search fallbacks, the update rules and the hand-over to the command line.

#include "FakeRegistry.h"
#include "ListingReports.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/WinGet/WinGetUpgradeBookkeeping.h"
#include "Lumapak/Platform/Registry.h"
#include "NativeWinGetSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace WinGetTest;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::NativeTaskLogger;
using Lumapak::PackageEngine::WinGet::WinGetUpgradeBookkeeping;
namespace Platform = Lumapak::Platform;
using Searches = std::vector<std::vector<std::string>>;

// Adds a short form for comparing listings by identifier to the shared fixture.
class NativeListingsTest : public NativeFixture {
protected:
    // Keeps order and duplicates, so a row listed twice or in the wrong place makes a comparison
    // fail.
    static std::vector<std::string> Ids(const Interfaces::PackageList& packages) {
        std::vector<std::string> ids;
        for (const auto& package : packages) {
            ids.push_back(package->Id());
        }
        return ids;
    }
};

// Installed entries are joined to catalog packages by product code. ARP\Tool shares {TOOL} with
// Vendor.Tool and is listed under the catalog's identifier, with an update from 1.0 to 2.0.
// ARP\Local has no counterpart and keeps its own identifier.
const std::string TwoSources = R"json({
  "catalogs": [
    {"name": "winget", "type": "Microsoft.PreIndexed.Package", "packages": [
      {"id": "Vendor.Tool", "name": "Tool", "versions": [{"version": "2.0", "productCodes": ["{TOOL}"]}]}]},
    {"name": "store", "type": "microsoft.rest", "packages": []}],
  "installed": [{"id": "ARP\\Tool", "name": "Tool", "version": "1.0", "productCodes": ["{TOOL}"]},
                {"id": "ARP\\Local", "name": "Local", "version": "1.0"}]
})json";

TEST_F(NativeListingsTest, ListingsShareOneEnumerationForFifteenSeconds) {
    // Time moves only through Advance, so the 15 seconds are tested without waiting and a slow
    // machine cannot let them run out.
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    Start(TwoSources);
    // A starting count, so that searches made before the first listing do not matter.
    const auto searchesBefore = server_->LocalSearches().size();
    EXPECT_EQ(Ids(helper_->GetInstalledPackages_UnSafe()), (std::vector<std::string>{"Vendor.Tool", "ARP\\Local"}));
    // Asks for the other kind of listing on purpose: installed packages and updates must draw on
    // the same enumeration, which the unchanged search count confirms.
    EXPECT_EQ(Ids(helper_->GetAvailableUpdates_UnSafe()), std::vector<std::string>{"Vendor.Tool"});
    EXPECT_EQ(server_->LocalSearches().size(), searchesBefore + 1);
    clock.Advance(std::chrono::seconds(10));
    helper_->GetInstalledPackages_UnSafe();
    EXPECT_EQ(server_->LocalSearches().size(), searchesBefore + 1) << "handed out again within 15 s";
    // The age is now 20 seconds since the enumeration but only 10 since its last use. A new search
    // here shows that handing the result out does not extend its life.
    clock.Advance(std::chrono::seconds(10));
    helper_->GetInstalledPackages_UnSafe();
    EXPECT_EQ(server_->LocalSearches().size(), searchesBefore + 2) << "enumerated again after 15 s";
    // The clock stands still from here on, so the third search can only come from the
    // invalidation.
    manager_->InvalidateInstalledPackages();
    helper_->GetInstalledPackages_UnSafe();
    EXPECT_EQ(server_->LocalSearches().size(), searchesBefore + 3) << "an invalidation forces a new enumeration";
    // A count that did not return to zero would mean an enumeration was started and never
    // accounted for as finished.
    EXPECT_EQ(helper_->ActiveLocalEnumerations(), 0);
    // The catalog's background update interval must have been set to zero; at() throws when none
    // was set at all.
    EXPECT_EQ(server_->BackgroundUpdateIntervals().at("winget"), std::chrono::nanoseconds::zero());
}

// The four listings may overlap or run one after another, depending on the scheduler. One search
// is right either way: an overlapping listing joins the running enumeration, and a late one finds
// a result of age zero, as the clock does not move.
TEST_F(NativeListingsTest, ListingsStartedTogetherAttachToOneEnumeration) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    Start(TwoSources);
    const auto before = server_->LocalSearches().size();
    std::vector<Lumapak::Core::Runtime::Task<Interfaces::PackageList>> listings;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value, because the loop variable has moved on by the time a
        // task runs.
        listings.push_back(Lumapak::Core::Runtime::Run([this, i] {
            return i % 2 ? helper_->GetAvailableUpdates_UnSafe() : helper_->GetInstalledPackages_UnSafe();
        }));
    }
    for (std::size_t i = 0; i < listings.size(); ++i) {
        // Odd listings ask for updates and get Vendor.Tool alone; even ones ask for installed
        // packages and get two rows.
        EXPECT_EQ(listings[i].Get().size(), i % 2 ? 1u : 2u);
    }
    EXPECT_EQ(server_->LocalSearches().size(), before + 1);
}

// A registry that records the value changes of the one it wraps.
class RecordingRegistry final : public Platform::IRegistry {
public:
    explicit RecordingRegistry(std::shared_ptr<Platform::IRegistry> inner) : inner_(std::move(inner)) {}
    // One line per change, in the order of the calls. A change is noted before it is passed on, so
    // it appears even if the wrapped registry refuses it.
    std::vector<std::string> changes;
    // This and the other reading methods pass straight through and leave no trace in changes, so a
    // test can demand an empty list although keys were looked up.
    bool KeyExists(Platform::RegistryHive hive, std::string_view path) const override {
        return inner_->KeyExists(hive, path);
    }
    std::optional<std::vector<std::string>> SubKeyNames(Platform::RegistryHive hive,
                                                        std::string_view path) const override {
        return inner_->SubKeyNames(hive, path);
    }
    std::optional<std::vector<std::string>> ValueNames(Platform::RegistryHive hive,
                                                       std::string_view path) const override {
        return inner_->ValueNames(hive, path);
    }
    std::optional<Platform::RegistryValue> GetValue(Platform::RegistryHive hive, std::string_view path,
                                                    std::string_view name) const override {
        return inner_->GetValue(hive, path, name);
    }
    bool SetNumber(Platform::RegistryHive hive, std::string_view path, std::string_view name,
                   std::uint32_t number) override {
        changes.push_back("set " + std::string(path) + "\\" + std::string(name) + "=" + std::to_string(number));
        return inner_->SetNumber(hive, path, name, number);
    }
    bool DeleteValue(Platform::RegistryHive hive, std::string_view path, std::string_view name) override {
        // Deleting a value and deleting a key use the same word; only the path tells them apart,
        // since here the value's name is appended to it.
        changes.push_back("delete " + std::string(path) + "\\" + std::string(name));
        return inner_->DeleteValue(hive, path, name);
    }
    bool CreateKey(Platform::RegistryHive hive, std::string_view path) override {
        changes.push_back("create " + std::string(path));
        return inner_->CreateKey(hive, path);
    }
    bool SetText(Platform::RegistryHive hive, std::string_view path, std::string_view name,
                 std::string_view text) override {
        changes.push_back("set " + std::string(path) + "\\" + std::string(name) + "=" + std::string(text));
        return inner_->SetText(hive, path, name, text);
    }
    bool DeleteKey(Platform::RegistryHive hive, std::string_view path) override {
        changes.push_back("delete " + std::string(path));
        return inner_->DeleteKey(hive, path);
    }

private:
    std::shared_ptr<Platform::IRegistry> inner_;
};

// The invalidation works by changing the per-user uninstall key: a value is written and removed at
// once, so the key has changed but nothing stays behind. Without that key the step is skipped with
// a note in the log, and the enumeration still succeeds.
TEST_F(NativeListingsTest, TheInstalledIndexIsInvalidatedByAValueWrittenAndDeleted) {
    Start(TwoSources);
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    for (const bool keyExists : {true, false}) {
        SCOPED_TRACE(keyExists);
        // The second registry has the Software key but no uninstall key below it, which is the
        // case where there is nothing to touch.
        auto registry = std::make_shared<RecordingRegistry>(
            VkzTest::FakeRegistry::FromText(keyExists ? "[HKCU\\" + key + "]\n" : "[HKCU\\Software]\n"));
        Platform::ScopedRegistryOverride useRegistry(registry);
        // Calls the enumeration itself and not a listing, since a listing may be handed an earlier
        // result and would then invalidate nothing.
        helper_->GetLocalWinGetPackages();
        const auto log = LastLog(LoggableTaskType::OtherTask);
        const auto info = log->InfoLines();
        const bool skipped = std::find(info.begin(), info.end(),
                                       "No per-user uninstall key found; skipping WinGet installed index "
                                       "invalidation") != info.end();
        EXPECT_EQ(skipped, !keyExists);
        if (keyExists) {
            const std::string value = key + "\\Lumapak.InstalledIndexInvalidation";
            // Compares the whole list, so the order is fixed as well: written first with the
            // current process id, then deleted, with no other change before, between or after.
            EXPECT_EQ(registry->changes,
                      (std::vector<std::string>{"set " + value + "=" + std::to_string(Platform::CurrentProcessId()),
                                                "delete " + value}));
            EXPECT_EQ(
                registry->GetValue(Platform::RegistryHive::CurrentUser, key, "Lumapak.InstalledIndexInvalidation"),
                std::nullopt);
        } else {
            // The missing key must not be created just to be able to write the value.
            EXPECT_TRUE(registry->changes.empty());
        }
        EXPECT_EQ(log->ReturnCode(), 0);
    }
}

// Follows the enumeration as catalogs drop out. A catalog that cannot be connected is skipped, a
// failed search is repeated without the online-only catalogs, and when no catalog can be reached
// or the search call itself fails, the listing comes from the command line.
TEST_F(NativeListingsTest, UnreachableCatalogsAndFailedSearchesNarrowTheEnumeration) {
    const std::string skippedWinget = "Skipping unavailable WinGet catalog winget while loading local packages";
    const std::string omittedOnline =
        "WinGet local package enumeration omitted online-only catalogs after a failed search.";
    struct Case {
        const char* name;
        // Fragments of the two catalogs, put into the fixture.
        std::string winget;
        // A fragment that is not empty must end with a comma, because the fixture puts it directly
        // in front of the next property.
        std::string store;
        // The same for the top level of the fixture, where a failure of the whole server is
        // scripted.
        std::string root;
        // The local searches of the listing; none: the listing came from the command line.
        std::optional<Searches> searches;
        // The messages expected in their order; an empty list demands that the listing reports
        // nothing.
        std::vector<std::string> reports;
        std::vector<std::string> installed;
    };
    // In the second case the first search covers both catalogs and fails because of store, so a
    // second one covers winget alone and the rows come out as if store had worked. In the third,
    // winget is gone before the search. Its package can no longer be joined to the installed
    // entry, so the row appears as ARP\Tool and not as Vendor.Tool.
    const Case cases[] = {
        {"all reachable", "", "", "", Searches{{"winget", "store"}}, {}, {"Vendor.Tool", "ARP\\Local"}},
        {"a failing online-only search is left out",
         "",
         R"("localFind": [{"status": "CatalogError", "extendedErrorCode": "0x8A15000F"}],)",
         "",
         Searches{{"winget", "store"}, {"winget"}},
         {omittedOnline},
         {"Vendor.Tool", "ARP\\Local"}},
        {"an unreachable catalog is skipped",
         R"("localConnect": ["CatalogError"],)",
         "",
         "",
         Searches{{"store"}},
         {skippedWinget},
         {"ARP\\Tool", "ARP\\Local"}},
        {"no catalog reachable: the command line",
         R"("localConnect": ["CatalogError"],)",
         R"("localConnect": ["CatalogError"],)",
         "",
         std::nullopt,
         {skippedWinget, "Skipping unavailable WinGet catalog store while loading local packages"},
         {"Cli.Row"}},
        {"a failing search call: the command line",
         "",
         "",
         R"("failures": {"LocalFindPackages": ["0x80004005"]},)",
         std::nullopt,
         {},
         {"Cli.Row"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(
            "{" + c.root + R"("catalogs": [{"name": "winget", )" + c.winget +
                R"( "packages": [{"id": "Vendor.Tool", "name": "Tool", "versions": [{"version": "2.0", "productCodes": ["{TOOL}"]}]}]},
                 {"name": "store", "type": "Microsoft.Rest", )" +
                c.store + R"( "packages": []}],
              "installed": [{"id": "ARP\\Tool", "name": "Tool", "version": "1.0", "productCodes": ["{TOOL}"]},
                            {"id": "ARP\\Local", "name": "Local", "version": "1.0"}]})",
            {}, [](ReferenceBackEnd& cli) {
                // The row has an identifier that the server's data does not contain, so its
                // appearance proves that the listing came from the command line.
                cli.Installed = {std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                    "Cli", "Cli.Row", "1", "1", cli.Manager().Properties().DefaultSource,
                    cli.Manager().shared_from_this())};
            });
        const auto before = server_->LocalSearches().size();
        Reports reports;
        const auto installed = helper_->GetInstalledPackages_UnSafe();
        EXPECT_EQ(Ids(installed), c.installed);
        EXPECT_EQ(reports.messages, c.reports);
        // Cases answered by the command line make no statement about local searches, so there is
        // nothing to compare.
        if (c.searches) {
            const auto all = server_->LocalSearches();
            // Compares only the searches made since the starting count, each as the list of
            // catalogs it covered.
            EXPECT_EQ(Searches(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), *c.searches);
        }
        // Each pass starts a back end of its own; the one just tested must not stay active for the
        // next.
        WinGet::SetActiveBackEnd(nullptr);
    }
}

// Here both stages fail. The search over the catalogs ends with InternalError, which leads to a
// second attempt on the installed packages alone, and that ends with CatalogError. The exception
// names the last status, while the first is kept in the log, so both causes can be found.
TEST_F(NativeListingsTest, AFinalFailedSearchIsAnErrorNotAFallback) {
    Start(R"({"installedFind": [{"status": "CatalogError"}],
              "catalogs": [{"name": "winget", "localFind": [{"status": "InternalError"}], "packages": []}],
              "installed": []})");
    try {
        helper_->GetInstalledPackages_UnSafe();
        // Reached only when nothing was thrown. It returns from the test and is not itself caught
        // below.
        FAIL() << "no error";
    } catch (const Lumapak::Core::InvalidOperationError& e) {
        // An exception of another type is not caught here and fails the test by itself.
        EXPECT_STREQ(e.what(), "WinGet could not list installed packages: CatalogError");
    }
    const auto log = LastLog(LoggableTaskType::OtherTask);
    EXPECT_EQ(log->ReturnCode(), 1);
    EXPECT_EQ(log->ErrorLines().front(), "WinGet could not search its catalogs for installed packages (InternalError); "
                                         "listing them again from the installed-packages catalog alone");
}

// One package per rule, joined to its installed entry by product code. Entries with
// updateAvailable false are the ones WinGet offers no update for. They can only be listed as
// updates that need a reinstall: Vendor.Beta qualifies through its 1.5, which has an installer and
// no channel, while Pinned.Pkg is pinned, Vendor.Channel has only a beta version and
// Vendor.NoInstaller has no installer.
const std::string UpdatesFixture = R"json({
  "catalogs": [{"name": "winget", "packages": [
    {"id": "Valve.TF2", "name": "TF2", "versions": [{"version": "2.0", "productCodes": ["{TF2}"]}]},
    {"id": "Vendor.Editor", "name": "Editor", "versions": [{"version": "2.0", "productCodes": ["{ED1}"]}]},
    {"id": "Vendor.Tool", "name": "Tool", "versions": [{"version": "2.0", "productCodes": ["{TOOL}"]}]},
    {"id": "Vendor.Old", "name": "Old", "versions": [{"version": "3.0", "productCodes": ["{OLD}"]}]},
    {"id": "Vendor.Stuck", "name": "Stuck", "versions": [{"version": "5.0", "productCodes": ["{STUCK}"]}]},
    {"id": "Vendor.Beta", "name": "Beta", "versions": [
      {"version": "2.0", "channel": "beta"},
      {"version": "1.5", "productCodes": ["{BETA}"], "installers": [{"type": "exe"}]}]},
    {"id": "Pinned.Pkg", "name": "Pinned", "versions": [
      {"version": "1.5", "productCodes": ["{PIN}"], "installers": [{"type": "exe"}]}]},
    {"id": "Vendor.Channel", "name": "Channel", "versions": [
      {"version": "2.0", "channel": "beta", "productCodes": ["{CH}"], "installers": [{"type": "exe"}]}]},
    {"id": "Vendor.NoInstaller", "name": "NoInstaller", "versions": [{"version": "1.5", "productCodes": ["{NI}"]}]}]}],
  "installed": [
    {"id": "ARP\\Machine\\X64\\Steam App 440", "name": "TF2", "version": "1.0", "productCodes": ["{TF2}"]},
    {"id": "ARP\\Editor1", "name": "Editor", "publisher": "Vendor", "version": "1.0", "productCodes": ["{ED1}"]},
    {"id": "ARP\\Editor2", "name": "editor", "publisher": "VENDOR", "version": "2.0"},
    {"id": "ARP\\Tool", "name": "Tool", "version": "1.0", "productCodes": ["{TOOL}"]},
    {"id": "ARP\\Old", "name": "Old", "version": "Unknown", "productCodes": ["{OLD}"]},
    {"id": "ARP\\Stuck", "name": "Stuck", "version": "4.0", "productCodes": ["{STUCK}"]},
    {"id": "ARP\\Beta", "name": "Beta", "version": "1.0", "productCodes": ["{BETA}"], "updateAvailable": false},
    {"id": "ARP\\Pinned", "name": "Pinned", "version": "1.0", "productCodes": ["{PIN}"], "updateAvailable": false},
    {"id": "ARP\\Channel", "name": "Channel", "version": "1.0", "productCodes": ["{CH}"], "updateAvailable": false},
    {"id": "ARP\\NoInst", "name": "NoInstaller", "version": "1.0", "productCodes": ["{NI}"], "updateAvailable": false}]
})json";

// Narrowed means that updates WinGet reports are left out: Valve.TF2 belongs to Steam,
// Vendor.Editor is already installed as 2.0 by a second entry, and Vendor.Stuck was tried too
// often. Widened means that Vendor.Beta is added although WinGet reports no update. The widening
// is given up when operations are brokered or the pins cannot be read; the narrowing applies in
// all three cases.
TEST_F(NativeListingsTest, UpdatesFollowWinGetNarrowedAndWidenedByTheRules) {
    struct Case {
        const char* name;
        bool brokered;
        bool pinsReadable;
        std::vector<std::string> updates;
        // The line that explains what the case did with Vendor.Beta: why it was listed, or why
        // such updates were not looked for.
        std::string logLine;
    };
    const Case cases[] = {
        {"every rule",
         false,
         true,
         {"Vendor.Tool", "Vendor.Old", "Vendor.Beta"},
         "Found package Beta Vendor.Beta on source winget, from version 1.0 to version 1.5, which needs a reinstall"},
        {"brokered operations list no reinstall-only updates",
         true,
         true,
         {"Vendor.Tool", "Vendor.Old"},
         "Updates that need a reinstall are not listed while operations go through the Vestrel Agent"},
        {"unreadable pins list no reinstall-only updates",
         false,
         false,
         {"Vendor.Tool", "Vendor.Old"},
         "Could not read the WinGet pins, so updates that need a reinstall are not listed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWinGetHelper::Options options;
        const bool readable = c.pinsReadable;
        // No value stands for pins that could not be read, which differs from an empty list:
        // without knowing the pins, a pinned package might be offered, so no reinstall is offered
        // at all.
        options.PinReader = [readable]() -> std::optional<std::vector<std::string>> {
            return readable ? std::optional(std::vector<std::string>{"Pinned.Pkg"}) : std::nullopt;
        };
        Start(UpdatesFixture, options);
        // Set on every pass, also to false, so that the brokered case does not carry over into the
        // one after it.
        Lumapak::Core::SettingsEngine::Settings::Set(Lumapak::Core::SettingsEngine::Settings::K::UseAgentBroker,
                                                     c.brokered);
        // The installed entry gives its version only as "Unknown". The version recorded here is
        // what the row shows in its place, and 2.5 is below the 3.0 on offer, so the update stays
        // listed.
        WinGetUpgradeBookkeeping::MarkUpgradeAsDone(*Row(manager_, "Vendor.Old"), false, "2.5");
        // Three recorded attempts at exactly the version on offer are enough to keep Vendor.Stuck,
        // still at 4.0, out of the list.
        for (int attempt = 0; attempt < 3; ++attempt) {
            WinGetUpgradeBookkeeping::RecordUpgradeAttempt("Vendor.Stuck", "5.0");
        }
        // This test uses the real clock, so an enumeration younger than 15 seconds could otherwise
        // be handed out again.
        manager_->InvalidateInstalledPackages();

        const auto updates = helper_->GetAvailableUpdates_UnSafe();
        EXPECT_EQ(Ids(updates), c.updates);
        for (const auto& update : updates) {
            // Checks the flag on every row, so a regular update wrongly marked as needing a
            // reinstall is found too.
            EXPECT_EQ(update->IsReinstallOnly(), update->Id() == "Vendor.Beta") << update->Id();
            EXPECT_EQ(update->VersionIsUnknown(), update->Id() == "Vendor.Old") << update->Id();
            // This belongs to the handler's state for the row's key and has nothing to do with the
            // WinGet pins above; Pinned.Pkg is not among these rows.
            EXPECT_TRUE(NativePackageHandler::StateOf(update->IdentityHash()).Pinned);
        }
        // The next checks read the second row, which is Vendor.Old in all three cases.
        ASSERT_GE(updates.size(), 2u);
        EXPECT_EQ(updates[1]->Version(), "2.5") << "the version last upgraded to stands in for an unknown one";
        EXPECT_EQ(updates[1]->NewVersion(), "3.0");
        const auto log = LastLog(LoggableTaskType::ListUpdates);
        // The expected lines may be information or errors, depending on the case, so both kinds
        // are searched together.
        auto lines = log->InfoLines();
        const auto errors = log->ErrorLines();
        lines.insert(lines.end(), errors.begin(), errors.end());
        // The lines about Steam and the editor are expected in every case, as neither the broker
        // nor the pins affect those rules. The editor is recognised although its second entry
        // spells name and publisher with different capitals.
        for (const std::string& expected :
             {c.logLine, std::string("Skipping the update of Valve.TF2, since it was installed by Steam"),
              std::string("Skipping the update of Vendor.Editor from 1.0 to 2.0, since editor 2.0 from VENDOR is "
                          "already installed")}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        }
        EXPECT_EQ(log->ReturnCode(), 0);
        WinGet::SetActiveBackEnd(nullptr);
    }
}

// One package whose reads fail (the server gone for that call, 0x800706BA) beside an update and an
// update that needs a reinstall, which are still listed.
std::string OneUnreadablePackage(const std::string& catalogPackage, const std::string& installedEntry) {
    // Both arguments are put after a comma at the end of a list, so each must be a complete object
    // without a comma of its own; an empty text would leave the JSON invalid.
    return R"json({"catalogs": [{"name": "winget", "packages": [
      {"id": "Vendor.Tool", "name": "Tool", "versions": [{"version": "2.0", "productCodes": ["{TOOL}"]}]},
      {"id": "Vendor.Beta", "name": "Beta", "versions": [
        {"version": "2.0", "channel": "beta"},
        {"version": "1.5", "productCodes": ["{BETA}"], "installers": [{"type": "exe"}]}]},
      )json" +
           catalogPackage + R"json(]}],
    "installed": [
      {"id": "ARP\\Tool", "name": "Tool", "version": "1.0", "productCodes": ["{TOOL}"], "updateAvailable": true},
      {"id": "ARP\\Beta", "name": "Beta", "version": "1.0", "productCodes": ["{BETA}"], "updateAvailable": false},
      )json" +
           installedEntry + "]}";
}

// Each case breaks one read of Broken.Pkg at a different stage of a listing. The rule is the same
// for all: the package is left out, the listing is marked incomplete once, the other two packages
// appear and the task still succeeds.
TEST_F(NativeListingsTest, APackageThatCannotBeReadIsSkippedInEveryPhaseAndTheOthersAreListed) {
    // Every call of the scripted kind fails, whichever phase makes it.
    const std::string gone = R"(["0x800706BA", "0x800706BA", "0x800706BA", "0x800706BA", "0x800706BA"])";
    // Left open on purpose: each case adds its updateAvailable value, any failures and the closing
    // brace. The product code {BRK} joins the entry to Broken.Pkg.
    const std::string brokenInstalled =
        R"({"id": "ARP\\Broken", "name": "Broken", "version": "1.0", "productCodes": ["{BRK}"], )";
    struct Case {
        const char* name;
        std::string catalogPackage;
        std::string installedEntry;
        // Chooses the listing to run, and with it the task log to look at: updates when true,
        // installed packages when false.
        bool updates;
        std::vector<std::string> listed;
        // The task log's error line of the skip; none where the phase reports on its own.
        std::optional<std::string> skipped;
        // The start of the log line of a phase that reports on its own.
        std::string logged = {};
    };
    // The last two cases differ only in when the version becomes unreadable. In the fourth, the
    // first read fails, so the package is lost in the filter. In the fifth, 0 lets the first read
    // succeed and the second fails, so the package passes the filter and is lost when its row is
    // made. Both must end in the same error line.
    const Case cases[] = {
        {"installed packages: the installed version's identifier",
         R"({"id": "Broken.Pkg", "name": "Broken", "versions": [{"version": "2.0", "productCodes": ["{BRK}"]}]})",
         brokenInstalled + R"("updateAvailable": true, "installedFailures": {"Id": )" + gone + "}}",
         false,
         {"Vendor.Tool", "Vendor.Beta"},
         "Skipping WinGet package while listing installed packages: Broken.Pkg"},
        {"updates: the version to install",
         R"({"id": "Broken.Pkg", "name": "Broken", "failures": {"DefaultInstallVersion": )" + gone +
             R"(}, "versions": [{"version": "2.0", "productCodes": ["{BRK}"]}]})",
         brokenInstalled + R"("updateAvailable": true})",
         true,
         {"Vendor.Tool", "Vendor.Beta"},
         "Skipping WinGet package while listing available updates: Broken.Pkg"},
        {"reinstall candidates: the installer check",
         R"({"id": "Broken.Pkg", "name": "Broken", "versions": [{"version": "1.5", "productCodes": ["{BRK}"],
              "installers": [{"type": "exe"}], "failures": {"GetApplicableInstaller": )" +
             gone + "}}]}",
         brokenInstalled + R"("updateAvailable": false})",
         true,
         {"Vendor.Tool", "Vendor.Beta"},
         std::nullopt,
         "Could not check whether Broken.Pkg has an update that needs a reinstall: "},
        {"superseded filter: the candidate's version",
         R"({"id": "Broken.Pkg", "name": "Broken", "versions": [{"version": "1.5", "productCodes": ["{BRK}"],
              "installers": [{"type": "exe"}], "failures": {"Version": )" +
             gone + "}}]}",
         brokenInstalled + R"("updateAvailable": false})",
         true,
         {"Vendor.Tool", "Vendor.Beta"},
         "Skipping WinGet package while listing updates that need a reinstall: Broken.Pkg"},
        {"updates that need a reinstall: the candidate's version once the filter read it",
         R"({"id": "Broken.Pkg", "name": "Broken", "versions": [{"version": "1.5", "productCodes": ["{BRK}"],
              "installers": [{"type": "exe"}], "failures": {"Version": [0, "0x800706BA"]}}]})",
         brokenInstalled + R"("updateAvailable": false})",
         true,
         {"Vendor.Tool", "Vendor.Beta"},
         "Skipping WinGet package while listing updates that need a reinstall: Broken.Pkg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeWinGetHelper::Options options;
        // An empty list says that the pins were read and there are none. No value would switch off
        // the updates that need a reinstall, and the last three cases would never reach the reads
        // they break.
        options.PinReader = [] { return std::optional(std::vector<std::string>{}); };
        Start(OneUnreadablePackage(c.catalogPackage, c.installedEntry), options);
        const std::size_t logBefore = Lumapak::Core::Logging::Logger::GetLogs().size();
        Reports reports;
        // Declared outside the assertion, because the macro runs its statement in a block of its
        // own and the checks below need the result.
        Interfaces::PackageList listed;
        ASSERT_NO_THROW(listed =
                            c.updates ? helper_->GetAvailableUpdates_UnSafe() : helper_->GetInstalledPackages_UnSafe());
        EXPECT_EQ(Ids(listed), c.listed);
        // Exactly one message, although the package may fail in more than one read.
        EXPECT_EQ(reports.messages.size(), 1u) << "the listing is marked incomplete once";
        const auto log = LastLog(c.updates ? LoggableTaskType::ListUpdates : LoggableTaskType::ListInstalledPackages);
        const auto errors = log->ErrorLines();
        // The installer check writes to the general log instead of the task log, so its case is
        // looked up there.
        if (c.skipped) {
            EXPECT_NE(std::find(errors.begin(), errors.end(), *c.skipped), errors.end());
        } else {
            const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
            // rfind with position 0 tests whether the entry starts with the text; the error that
            // follows it is left open. Entries from before the listing are passed over, so an
            // earlier test cannot satisfy the check.
            EXPECT_TRUE(std::any_of(logs.begin() + static_cast<std::ptrdiff_t>(logBefore), logs.end(),
                                    [&](const auto& entry) { return entry.Content.rfind(c.logged, 0) == 0; }))
                << c.logged;
        }
        // A skipped package does not make the task fail.
        EXPECT_EQ(log->ReturnCode(), 0);
        WinGet::SetActiveBackEnd(nullptr);
    }
}

// Uses the fixture of the update rules, but no rule removes a row here: ten installed entries give
// ten rows, pinned, superseded and stuck ones included.
TEST_F(NativeListingsTest, InstalledRowsNameTheirLauncherCatalogOrLocalSource) {
    Start(UpdatesFixture);
    const auto installed = helper_->GetInstalledPackages_UnSafe();
    // Collected by identifier, so these checks do not depend on the order of the rows.
    std::map<std::string, std::string> sources;
    for (const auto& package : installed) {
        sources[package->Id()] = package->Source()->Name();
        // Holds even for packages with a newer version in the catalog, since rows of this listing
        // describe what is installed.
        EXPECT_FALSE(package->OffersUpdate());
    }
    // The Steam entry has a match in winget through {TF2}, yet it keeps its local identifier and
    // names the launcher as its source.
    EXPECT_EQ(sources.at("ARP\\Machine\\X64\\Steam App 440"), "Steam");
    EXPECT_EQ(sources.at("Vendor.Tool"), "winget");
    // This entry has no product code and so no catalog package; its source is the local computer.
    EXPECT_EQ(sources.at("ARP\\Editor2"), "Local PC");
    EXPECT_EQ(installed.size(), 10u);
    const auto tool =
        std::find_if(installed.begin(), installed.end(), [](const auto& p) { return p->Id() == "Vendor.Tool"; });
    // The row shows the catalog's identifier, while the handler still knows the installed entry
    // behind it. The row is sure to be found here, because sources.at would have thrown above
    // without it.
    EXPECT_EQ(NativePackageHandler::GetLocalIdentifier(**tool), "ARP\\Tool");
}

// Decides by the kind of failure. A COM error counts in either form, as a ComError or as a
// system_error of the COM category. An InvalidOperationError counts only with the text about the
// composite catalog; the same type with another text does not, nor does a missing exception.
TEST_F(NativeListingsTest, ComFailuresOfTheSnapshotHandOverToTheCommandLine) {
    for (const auto& [failure, falls] : std::vector<std::pair<std::exception_ptr, bool>>{
             {std::make_exception_ptr(Lumapak::Core::ComError("gone", Platform::ComResult::RpcServerUnavailable)),
              true},
             {std::make_exception_ptr(
                  std::system_error(Platform::ComResult::RpcServerUnavailable, Platform::ComResultCategory())),
              true},
             {std::make_exception_ptr(
                  Lumapak::Core::InvalidOperationError("WinGet: Failed to connect to composite catalog.")),
              true},
             {std::make_exception_ptr(Lumapak::Core::InvalidOperationError("something else")), false},
             {std::make_exception_ptr(Lumapak::Core::ArgumentError("bad")), false},
             {nullptr, false}}) {
        // The failure is passed as an exception_ptr, so it can be judged after it was caught; a
        // null one must be answered with false and not rethrown.
        EXPECT_EQ(NativeWinGetHelper::ShouldFallbackToCli(failure), falls);
    }
}

} // namespace

namespace {

// Without a single catalog there is nothing to connect to, so both listings fail in the same way.
// Each must hand over by itself and leave one warning that names its own kind of listing.
TEST_F(NativeListingsTest, WithoutCatalogsBothListingsComeFromTheCommandLineWithTheirWarnings) {
    Start(R"({"catalogs": [], "installed": [{"id": "ARP\\Local", "name": "Local", "version": "1.0"}]})", {},
          [](ReferenceBackEnd& cli) {
              // One row serves both lists: version 1 is installed and 2 is on offer, so it is
              // valid as an update too.
              const auto row = std::make_shared<Lumapak::PackageEngine::Packages::Package>(
                  "Cli", "Cli.Row", "1", "2", cli.Manager().Properties().DefaultSource,
                  cli.Manager().shared_from_this());
              cli.Installed = {row};
              cli.Updates = {row};
          });
    const std::size_t logBefore = Lumapak::Core::Logging::Logger::GetLogs().size();
    // Goes through the manager and not the helper, so the path a normal caller takes is tested,
    // including the hand-over.
    EXPECT_EQ(Ids(manager_->GetInstalledPackages()), std::vector<std::string>{"Cli.Row"});
    EXPECT_EQ(Ids(manager_->GetAvailableUpdates()), std::vector<std::string>{"Cli.Row"});
    std::vector<std::string> warnings;
    const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
    for (std::size_t i = logBefore; i < logs.size(); ++i) {
        // Picks out the hand-over warnings by their closing sentence; other entries written
        // meanwhile are ignored.
        if (logs[i].Content.find("Falling back to system WinGet CLI.") != std::string::npos) {
            warnings.push_back(logs[i].Content);
        }
    }
    // Exactly two warnings in the order of the calls. The double full stop is expected: the error
    // text ends with one and the warning adds its own.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Native WinGet installed-package enumeration failed with InvalidOperationError: WinGet: "
                            "Failed to connect to composite catalog.. Falling back to system WinGet CLI.",
                            "Native WinGet update enumeration failed with InvalidOperationError: WinGet: Failed to "
                            "connect to composite catalog.. Falling back to system WinGet CLI."}));
}

} // namespace

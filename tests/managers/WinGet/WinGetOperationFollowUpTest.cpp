// The follow-ups of a finished WinGet run: the re-check of an upgrade winget called not
// applicable, and the record of the installer hosts of what was installed.

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/Platform/Registry.h"

#include "CatalogTestSupport.h"
#include "FakeRegistry.h"
#include "ReferenceManager.h"
#include "WinGetOperationSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace WinGetTest;
using Lumapak::Core::SettingsEngine::Settings;
namespace TamselCore = Vestrel::Tamsel::Core;
using Answer_ = WinGetOperationFollowUps::RecheckAnswer;

// Builds a listing row for one fixed installed package, so that only the offered version differs.
// Both std::nullopt and "" must be read as no upgrade; the NothingAndNoWarnings case lists one of
// each.
TamselCore::ListMatch Match(std::optional<std::string> available) {
    TamselCore::ListMatch match;
    match.Id = "Vendor.Tool";
    match.InstalledVersion = "1.0";
    match.AvailableVersion = std::move(available);
    return match;
}

// Matches and Warnings form the listing that the injected lookup returns, while Fails makes it
// throw instead. Warning is the complete text of the one new log line expected, and an empty one
// means that nothing may be logged.
struct RecheckCase {
    const char* Name;
    std::vector<TamselCore::ListMatch> Matches;
    Strings Warnings;
    bool Fails;
    Answer_ Expected;
    std::string Warning;
};

// Offered versions are weighed before warnings: StillOffered carries the warning "ignored" and
// still gives TransientFailure. NoUpgrade needs both no offered version and no warnings, since a
// source that went unread might have held the upgrade. A lookup that throws counts as
// SourcesIncomplete.
TEST_F(WinGetOperationFixture, TheRecheckKeepsTheUpdateUnlessTheCoreCleanlyFindsNone) {
    const RecheckCase cases[] = {
        {"StillOffered",
         {Match(std::nullopt), Match("2.0")},
         {"ignored"},
         false,
         Answer_::TransientFailure,
         "Tamsel found no upgrade for Vendor.Tool, but a second lookup still offers one; treating the failure as "
         "transient and keeping the update listed"},
        {"NothingAndNoWarnings", {Match(""), Match(std::nullopt)}, {}, false, Answer_::NoUpgrade, ""},
        {"NothingWithUnreadSources",
         {},
         {"winget: 503", "store: timeout"},
         false,
         Answer_::SourcesIncomplete,
         "Tamsel found no upgrade for Vendor.Tool and its sources could not be fully read (winget: 503; store: "
         "timeout); keeping the update listed"},
        {"TheListingFails",
         {},
         {},
         true,
         Answer_::SourcesIncomplete,
         "Could not check again whether Vendor.Tool has an upgrade: index locked; keeping the update listed"},
    };
    Start();
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    for (const auto& c : cases) {
        // The log keeps growing from case to case, so its length is taken first and only later
        // lines are compared. Without it, the line logged by StillOffered would be counted against
        // NothingAndNoWarnings, which expects none.
        const auto before = VkzTest::LogTexts(3).size();
        const auto answer = WinGetOperationFollowUps::RecheckUpgrade(row, [&](const TamselCore::ListQuery&) {
            if (c.Fails) {
                // RecheckUpgrade has to turn this exception into an answer rather than let it
                // through. Its text comes back inside the expected warning, after "has an
                // upgrade:".
                throw std::runtime_error("index locked");
            }
            TamselCore::ListResponse response;
            response.Matches = TamselCore::MakeList(c.Matches);
            response.Warnings = TamselCore::MakeList(c.Warnings);
            return response;
        });
        EXPECT_EQ(answer, c.Expected) << c.Name;
        const auto warnings = VkzTest::LogTexts(3);
        // The new lines are compared as a whole list, so a surplus warning fails the case just as
        // a missing one does.
        const Strings added(warnings.begin() + static_cast<std::ptrdiff_t>(before), warnings.end());
        EXPECT_EQ(added, c.Warning.empty() ? Strings{} : Strings{c.Warning}) << c.Name;
    }
}

TEST_F(WinGetOperationFixture, TheRecheckAsksForTheUpgradeAsTheUpdateSelectedIt) {
    Start();
    // The local identifier is known from the start, yet the first query must still use the catalog
    // identifier: knowing it changes nothing until WG_UseLocalId is set.
    targets_->LocalIds["Vendor.Tool"] = "ARP\\User\\X64\\Vendor Tool";
    const auto row = MakeRow("Vendor.Tool", "Vendor Tool", "1.0", "2.0");
    row->Overrides().Scope = "user";
    auto query = WinGetOperationFollowUps::CreateUpgradeRecheckQuery(*row);
    EXPECT_EQ(query.Id, "Vendor.Tool");
    EXPECT_EQ(query.Name, std::nullopt);
    EXPECT_TRUE(query.Exact);
    EXPECT_EQ(query.Source, "winget");
    EXPECT_EQ(query.InstallScope, "user");
    // The listing has to be as wide as the update itself, which passes --include-unknown; a
    // narrower one could miss the package and be taken for a clean "no upgrade".
    EXPECT_TRUE(query.UpgradeOnly && query.IncludeUnknown && query.IncludePinned);

    // Selected by its local identifier: exactly that, and no scope (dropped with the identifier).
    row->Overrides().WG_UseLocalId = true;
    // The row's scope override is still "user" here, so the empty InstallScope below shows that
    // the query leaves it out, not that the row lost it.
    query = WinGetOperationFollowUps::CreateUpgradeRecheckQuery(*row);
    EXPECT_EQ(query.Id, "ARP\\User\\X64\\Vendor Tool");
    EXPECT_TRUE(query.Exact);
    EXPECT_EQ(query.InstallScope, std::nullopt);
}

// Version is what the attempt asked for and may be absent. Hosts is the lookup's answer, where
// std::nullopt means none were found, and Fails makes the lookup throw.
struct HostCase {
    const char* Name;
    std::string Id;
    std::optional<std::string> Version;
    bool Disabled;
    std::optional<Strings> Hosts;
    bool Fails;
    // The entry's key and value, or none.
    std::optional<std::pair<std::string, std::string>> Entry;
};

// Runs the recorder with an injected lookup and then reads the setting back. The settings persist
// across the loop, so each case has its own package identifier and cannot see an entry left by an
// earlier one.
TEST(WinGetInstallerHostRecordTest, TheHostsOfTheInstalledVersionAreRecordedPerPackage) {
    const HostCase cases[] = {
        {"MixedCaseIdentifier", "Vendor.Tool", "2.0", false, Strings{"cdn.vendor.example", "dl.vendor.example"}, false,
         std::pair<std::string, std::string>{"vendor.tool", "cdn.vendor.example dl.vendor.example"}},
        {"UnknownVersion", "Vendor.Unknown", "Unknown", false, Strings{"cdn.vendor.example"}, false, std::nullopt},
        {"NoVersion", "Vendor.None", std::nullopt, false, Strings{"cdn.vendor.example"}, false, std::nullopt},
        {"WarningsDisabled", "Vendor.Quiet", "2.0", true, Strings{"cdn.vendor.example"}, false, std::nullopt},
        {"NoHostsFound", "Vendor.Nothing", "2.0", false, std::nullopt, false, std::nullopt},
        {"TheLookupFails", "Vendor.Broken", "2.0", false, std::nullopt, true, std::nullopt},
    };
    VkzTest::TempDir data;
    Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data.Path());
    const auto manager = std::make_shared<EngineTest::ReferenceManager>();
    for (const auto& c : cases) {
        // Written on every turn because the value outlives the case: the true of WarningsDisabled
        // would otherwise suppress the lookup that NoHostsFound expects.
        Settings::Set(Settings::K::DisableInstallerHostChangeWarning, c.Disabled);
        // The row says 1.0 while the trust passed below says 2.0, so the version check in the
        // lookup proves that the trust's version is used and not the row's.
        const auto row =
            std::make_shared<Package>(c.Id, c.Id, "1.0", "1.0", manager->Properties().DefaultSource, manager);
        int lookups = 0;
        WinGetOperationFollowUps::RecordTrustedInstallerHosts(
            row, {c.Version, "machine", "x64"},
            [&](const Interfaces::IPackage&, const std::string& version, const std::optional<std::string>& scope,
                const std::optional<std::string>& architecture) -> std::optional<Strings> {
                ++lookups;
                // Cases without a version should not get here at all. value_or merely avoids
                // dereferencing an empty optional if one does.
                EXPECT_EQ(version, c.Version.value_or(""));
                EXPECT_EQ(scope, "machine");
                EXPECT_EQ(architecture, "x64");
                if (c.Fails) {
                    throw std::runtime_error("no route");
                }
                return c.Hosts;
            });
        const auto hosts = Settings::getDictionary(Settings::K::WinGetTrustedInstallerHosts);
        // Entries are keyed by the lower-cased identifier: "Vendor.Tool" is stored under
        // "vendor.tool", with its hosts joined by a space.
        const auto key = Lumapak::Core::Text::ToLowerInvariant(c.Id);
        std::optional<std::pair<std::string, std::string>> entry;
        if (hosts && hosts->contains(key)) {
            entry.emplace(key, hosts->at(key));
        }
        EXPECT_EQ(entry, c.Entry) << c.Name;
        // The lookup is skipped when its result could not be used: no version, the version
        // "Unknown", or the warning disabled. NoHostsFound and TheLookupFails do ask once and
        // still leave no entry.
        const bool asks = c.Version && *c.Version != "Unknown" && !c.Disabled;
        EXPECT_EQ(lookups, asks ? 1 : 0) << c.Name;
    }
    // A failed lookup must not escape the recorder; it ends up as a warning with the package,
    // version and cause. The line is searched for, so other warnings may stand beside it.
    const auto warnings = VkzTest::LogTexts(3);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Could not record the installer hosts of Vendor.Broken 2.0: no route"),
              warnings.end());
    // The override is global and would leave later tests using this test's temporary directory.
    // Failed EXPECT checks do not end the test, so this is reached after them too.
    Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
}

// The default re-check opens the built-in core's repository itself: one pre-indexed source with
// its index already in place and, where the case says so, a second one that cannot be read.
struct CoreRecheckCase {
    const char* Name;
    // The version the index offers for a package installed as 1.0: "1.2.7" is an upgrade, "1.0" is
    // not.
    std::string Latest;
    bool UnreadableSecondSource;
    Answer_ Expected;
};

TEST(WinGetCoreRecheckTest, TheBuiltInCoresListingAnswersTheRecheck) {
    const CoreRecheckCase cases[] = {
        {"TheSourceStillOffersAnUpgrade", "1.2.7", false, Answer_::TransientFailure},
        {"TheSourceHasNothingNewer", "1.0", false, Answer_::NoUpgrade},
        {"ASourceCannotBeRead", "1.0", true, Answer_::SourcesIncomplete},
    };
    const auto manager = std::make_shared<EngineTest::ReferenceManager>();
    for (const auto& c : cases) {
        // A new root for each case keeps the index and sources.json of the previous case from
        // answering this one.
        VkzTest::TempDir root;
        VkzTest::ScopedEnv rootVariable("TAMSEL_APPROOT", root.Path().string());
        VkzTest::ScopedEnv modeVariable("TAMSEL_SOURCE_MODE", std::nullopt);
        VkzTest::ScopedEnv windowsFolder("VKZ_WINDOWS_FOLDER", std::nullopt);
        // The installed side of the comparison, Seven 1.0, comes from this registry text instead
        // of the machine running the test.
        Lumapak::Platform::ScopedRegistryOverride registry(VkzTest::FakeRegistry::FromText(
            "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\seven]\n"
            "DisplayName=sz:Seven\nDisplayVersion=sz:1.0\nPublisher=sz:Example Corp\n"));
        // The JSON is left open after the first source; "]}" is added when the file is written, so
        // a second entry can be appended in between.
        std::string sources =
            R"({"sources":[{"name":"winget","kind":"PreIndexed","arg":"https://main.example.invalid",)"
            R"("identifier":"Main.Id"})";
        // This case also has 1.0 as its latest version, so the unreadable source alone moves the
        // answer from NoUpgrade to SourcesIncomplete.
        if (c.UnreadableSecondSource) {
            sources += R"(,{"name":"other","kind":"PreIndexed","arg":"http://127.0.0.1:1/","identifier":"Other.Id"})";
        }
        VkzTest::WriteFile(root / "sources.json", sources + "]}");
        // Has to repeat the name, kind, argument and identifier given in sources.json, so that the
        // index is written for the very source the core will open.
        const TamselCore::SourceRecord main("winget", TamselCore::SourceKind::PreIndexed,
                                            "https://main.example.invalid", "Main.Id");
        VkzTest::Catalogs::WriteIndex(root.Path(), main,
                                      {{"Ex.Seven", "Seven", c.Latest, {"seven"}, {}, "", "", {{c.Latest, "", ""}}}});
        // Installed from the local PC's virtual source: every source is asked.
        const auto local =
            std::make_shared<Lumapak::PackageEngine::Managers::ManagerSource>(*manager, "Local PC", "", 0, "", true);
        // The row claims 1.2.7 in every case. TheSourceHasNothingNewer must still give NoUpgrade,
        // so the answer has to come from the listing.
        const auto row = std::make_shared<Package>("Seven", "Ex.Seven", "1.0", "1.2.7", local, manager);
        EXPECT_EQ(WinGetOperationFollowUps::RecheckUpgrade(row), c.Expected) << c.Name;
    }
}

} // namespace

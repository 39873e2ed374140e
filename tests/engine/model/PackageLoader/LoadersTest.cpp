/*
 * Exercises the discoverable, installed and upgradable package loaders, and the row operations and
 * identity rules they share, against scripted managers. A typical test scripts a manager's rows,
 * capabilities or settings, creates a loader, drives it by a reload, by AddForeign or by asking
 * IsPackageValid directly, and then checks rows, tags, logged lines and recorded queries. The
 * loaders influence one another through registered instances, so a row added to one can retag rows
 * held by another, and the order of creation and adding matters. Tests about waiting or age
 * replace the clock, while those about concurrency hold a manager's listing open until the test
 * releases it.
 */
#include "LoaderTestSupport.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/PackageLoader/DiscoverablePackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/InstalledPackagesLoader.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageIdentity.h"
#include "Lumapak/PackageEngine/PackageLoader/PackageRowOperations.h"
#include "Lumapak/PackageEngine/PackageLoader/UpgradablePackagesLoader.h"
#include "Lumapak/PackageEngine/Packages/InstallOptionsFactory.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace LoaderTest;
using namespace std::chrono;
using Enums::RowTag;
using PackageLoader::AbstractPackageLoader;
using PackageLoader::DiscoverablePackagesLoader;
using PackageLoader::InstalledPackagesLoader;
using PackageLoader::PackageIdentity;
using PackageLoader::PackageRowOperations;
using PackageLoader::UpgradablePackagesLoader;
using Packages::InstallOptions;
using Packages::InstallOptionsFactory;
using Settings = Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsDictionary;

// Common ground for the loader tests. googletest builds a new fixture object for each test, so the
// two managers below start without rows or recorded queries every time.
class LoadersTest : public LoaderFixture {
protected:
    // The update rules' information lines (other lines, such as the translations' load, are not).
    std::vector<std::string> RuleLines() const {
        std::vector<std::string> lines;
        // Picks the lines by their opening words, so the two prefixes must stay in step with the
        // messages the rules write. A rule message with another opening would go uncounted here,
        // and a check that nothing was logged would still pass.
        for (const auto& line : Lines(1)) {
            if (line.starts_with("Ignoring package ") || line.starts_with("Suppressing update ")) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Writes the ignore entry under the row's storage key, which is also how the rules look it up.
    // The tests use three kinds of value: "*" for every version, a plain version for that one
    // only, and "<" with a date for a pause until then.
    void Ignore(const PackagePtr& row, std::string value) {
        Settings::SetDictionaryItem(Settings::K::IgnoredPackageUpdates, row->StorageKey(), std::move(value));
    }
    // Stores the options under the path of the manager as a whole, not of one package, so they
    // apply to each row of that manager in these tests. A later call replaces the options of the
    // earlier one.
    void SetManagerOptions(const ScriptedManager& manager, const InstallOptions& options) {
        optionsCache.Store(InstallOptionsFactory::StoragePath::Get(manager), options);
    }
    std::shared_ptr<InstalledPackagesLoader> MakeInstalled(AbstractPackageLoader::ManagerList managers) {
        auto loader = std::make_shared<InstalledPackagesLoader>(std::move(managers));
        // Registration is what lets code that is not handed this loader find the installed rows,
        // such as the update rules, the waiting before a listing and PackageRowOperations. A
        // loader that is only constructed would leave those lookups without installed rows.
        InstalledPackagesLoader::SetInstance(loader);
        return loader;
    }
    // Makes rows that differ only in their number, from prefix0 up to prefix(count - 1), all at
    // version 1.0 without an offered version. The number in an id therefore tells the row's place
    // in the listing, which the tests of the row limit rely on.
    static PackageList Many(LoadersTest& test, const std::shared_ptr<ScriptedManager>& manager,
                            const std::shared_ptr<ModelTest::FakeSource>& source, std::string prefix, int count) {
        PackageList rows;
        for (int i = 0; i < count; ++i) {
            rows.push_back(test.Row(manager, prefix + std::to_string(i), "1.0", "", std::nullopt, source));
        }
        return rows;
    }

    // The base class is constructed before these members, so NewManager can already be used in
    // their initialisers.
    std::shared_ptr<ScriptedManager> winget = NewManager("Winget", "winget");
    std::shared_ptr<ScriptedManager> scoop = NewManager("Scoop", "scoop");
};

// --- Discoverable ----------------------------------------------------------------------------------

TEST_F(LoadersTest, SearchSendsOnlyASafeQueryAndKeepsAHundredRows) {
    // The 150 rows are more than the limit, so a full search must cut the listing. The cases cover
    // a plain query, one with characters to remove, and two that leave nothing to ask for.
    const auto source = SourceOf(*winget);
    winget->SetRows(Many(*this, winget, source, "P", 150));
    struct Case {
        const char* query;
        std::optional<std::string> asked;
        std::size_t rows;
    };
    const Case cases[] = {
        {"vlc", "vlc", 100},
        {"v;l|c", "vlc", 100},
        // Only removed characters, or a leading option sign: no manager is asked.
        {";|&", std::nullopt, 0},
        {"-rf", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The manager is shared by all the cases and keeps its recorded queries, so each case
        // looks only at how many were added since this point.
        const auto before = winget->Queries().size();
        const auto loader = DiscoverablePackagesLoader::Create({winget});
        loader->SetQuery(c.query);
        loader->ReloadPackages().Get();
        const auto queries = winget->Queries();
        // This must be an ASSERT, because the next step reads the last recorded query and there
        // may be none if the search was not sent.
        ASSERT_EQ(queries.size() - before, c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(queries.back(), *c.asked);
        }
        EXPECT_EQ(loader->Count(), c.rows);
        if (c.rows > 0) {
            // Rows are numbered from 0, so P99 in last place shows that the first hundred were
            // kept in listing order, not just any hundred.
            EXPECT_EQ(loader->Packages().back()->Id(), "P99");
        }
    }
}

// A loader whose query was never set differs from one whose query is the empty string. Its reload
// finishes without asking the manager, and the generation stays at 0, so it does not count as a
// load either.
TEST_F(LoadersTest, NoQueryMeansNoSearch) {
    const auto loader = DiscoverablePackagesLoader::Create({winget});
    loader->ReloadPackages().Get();
    EXPECT_EQ(loader->Generation(), 0u);
    EXPECT_TRUE(winget->Queries().empty());
}

TEST_F(LoadersTest, EmptyQueryAsksOnlyCapableManagersAndKeepsAHundredPerSource) {
    const auto first = SourceOf(*scoop, "first");
    const auto second = SourceOf(*scoop, "second");
    PackageList rows = Many(*this, scoop, first, "F", 60);
    const auto more = Many(*this, scoop, second, "S", 30);
    // Places the second source's rows in the middle of the first's: F0 to F9, S0 to S29, F10 to
    // F59, then G0 to G59. The first source has 120 rows and the second 30, so a limit counted
    // over the whole listing would give a different result from one counted for each source.
    rows.insert(rows.begin() + 10, more.begin(), more.end());
    const auto rest = Many(*this, scoop, first, "G", 60);
    rows.insert(rows.end(), rest.begin(), rest.end());
    scoop->SetRows(rows);
    scoop->MutableCapabilities().CanSearchWithEmptyQuery = true;
    winget->SetRows(Many(*this, winget, SourceOf(*winget), "W", 3));

    // The manager without the capability comes first, which shows that skipping it does not stop
    // the search of the one after it.
    const auto loader = DiscoverablePackagesLoader::Create({winget, scoop});
    loader->SetQuery("");
    loader->ReloadPackages().Get();

    EXPECT_TRUE(winget->Queries().empty());
    EXPECT_EQ(scoop->Queries(), std::vector<std::string>{""});
    const auto found = loader->Packages();
    // 100 of the first source's 120 rows plus all 30 of the second make 130. The ASSERT also
    // guards the indexed reads below, which go up to 129.
    ASSERT_EQ(found.size(), 130u);
    // The first source's first hundred, in their order, then the second source's.
    EXPECT_EQ(found[0]->Id(), "F0");
    EXPECT_EQ(found[59]->Id(), "F59");
    EXPECT_EQ(found[60]->Id(), "G0");
    EXPECT_EQ(found[99]->Id(), "G39");
    EXPECT_EQ(found[100]->Id(), "S0");
    EXPECT_EQ(found[129]->Id(), "S29");
}

// Only an entry set to true excludes a manager. An entry set to false, as for Scoop, and a missing
// one, as for Pip, both leave it searched.
TEST_F(LoadersTest, ExcludedManagersAreNotSearched) {
    const auto pip = NewManager("Pip", "pip");
    Settings::SetDictionary(Settings::K::ExcludedSearchManagers,
                            SettingsDictionary<bool>{{"Winget", true}, {"Scoop", false}});
    const auto loader = DiscoverablePackagesLoader::Create({winget, scoop, pip});
    loader->SetQuery("app");
    EXPECT_FALSE(DiscoverablePackagesLoader::IsManagerSearched(*winget));
    EXPECT_TRUE(DiscoverablePackagesLoader::IsManagerSearched(*scoop));
    EXPECT_TRUE(DiscoverablePackagesLoader::IsManagerSearched(*pip));
    loader->ReloadPackages().Get();
    EXPECT_TRUE(winget->Queries().empty());
    EXPECT_EQ(scoop->Queries().size(), 1u);
    EXPECT_EQ(pip->Queries().size(), 1u);

    // Replaces the whole dictionary, so Winget is no longer excluded while Scoop and Pip now are.
    // Winget is then the only manager that is both ready and searched, and once it stops being
    // ready nothing is left to ask, although Scoop is still ready.
    Settings::SetDictionary(Settings::K::ExcludedSearchManagers,
                            SettingsDictionary<bool>{{"Scoop", true}, {"Pip", true}});
    pip->Ready = false;
    EXPECT_TRUE(loader->WillQueryAnyManager());
    winget->Ready = false;
    EXPECT_FALSE(loader->WillQueryAnyManager());
}

TEST_F(LoadersTest, CanSearchNeedsTheCapabilityOnlyForTheEmptyQuery) {
    struct Case {
        std::optional<std::string> query;
        bool capable;
        bool canSearch;
    };
    // The capability decides only when the query is present and empty. The last case, with no
    // query at all, is not treated like the empty string: it is accepted even for a manager that
    // lacks the capability.
    const Case cases[] = {{"", false, false}, {"", true, true}, {"x", false, true}, {std::nullopt, false, true}};
    for (const auto& c : cases) {
        winget->MutableCapabilities().CanSearchWithEmptyQuery = c.capable;
        EXPECT_EQ(DiscoverablePackagesLoader::CanSearch(*winget, c.query), c.canSearch)
            << c.query.value_or("(none)") << " " << c.capable;
    }
}

// Reloads asked for during a running search are merged: they set one request and return at once,
// and a single further search follows when the running one ends.
TEST_F(LoadersTest, AReloadAskedForDuringASearchRunsOnceAfterIt) {
    winget->SetRows(Many(*this, winget, SourceOf(*winget), "P", 2));
    winget->Hold();
    const auto loader = DiscoverablePackagesLoader::Create({winget});
    loader->SetQuery("p");
    const auto first = loader->ReloadPackages();
    // The first search must have reached the manager before the next reloads are asked for.
    // Without this wait they could come before the search is under way and the test would not
    // cover the merging.
    winget->WaitForListings(1);
    // Both calls return although the manager is still held, so neither waits for the running
    // search. A version that waited would block here for good, since the release comes later.
    loader->ReloadPackages().Get();
    loader->ReloadPackages().Get();
    EXPECT_TRUE(loader->ReloadRequested());
    winget->Release();
    first.Get();
    winget->WaitForListings(2);
    // The follow-up reload was started by the loader itself, so the test has no handle to wait on.
    // It polls until the second generation is loaded and no load is running, because the second
    // listing may have begun long before its rows are in place.
    while (loader->IsLoading() || !loader->IsLoaded() || loader->Generation() < 2) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(loader->ReloadRequested());
    // Three reloads were asked for but only two listings ran: the first, and one for both requests
    // made during it.
    EXPECT_EQ(winget->Listings(), 2);
    EXPECT_EQ(loader->Generation(), 2u);
}

// --- Tags set when rows are added ------------------------------------------------------------------

TEST_F(LoadersTest, NewRowsMarkTheMatchingRowsOfTheOtherLoaders) {
    // All three loaders exist before any row is added, since tags are worked out at the moment of
    // adding from what the other loaders hold then.
    const auto discoverable = DiscoverablePackagesLoader::Create({winget});
    const auto installed = MakeInstalled({winget});
    const auto upgradable = UpgradablePackagesLoader::Create({winget});

    // A search result of something installed is KnownInstalled; of something with an update HasUpdate.
    installed->AddForeign(Row(winget, "Installed", "1.0")).Get();
    upgradable->AddForeign(Row(winget, "Updatable", "1.0", "2.0")).Get();
    const auto foundInstalled = Row(winget, "Installed", "1.0");
    const auto foundUpdatable = Row(winget, "Updatable", "1.0");
    const auto foundOther = Row(winget, "Other", "1.0");
    for (const auto& row : {foundInstalled, foundUpdatable, foundOther}) {
        discoverable->AddForeign(row).Get();
    }
    EXPECT_EQ(foundInstalled->Tag(), RowTag::KnownInstalled);
    EXPECT_EQ(foundUpdatable->Tag(), RowTag::HasUpdate);
    EXPECT_EQ(foundOther->Tag(), RowTag::None);

    // A new update marks the search result and every installed version of it.
    const auto installedOld = Row(winget, "Other", "0.9");
    const auto installedNew = Row(winget, "Other", "1.0");
    installed->AddForeign(installedOld).Get();
    installed->AddForeign(installedNew).Get();
    // Adding installed rows retags a search result that was already listed. Its tag goes from None
    // to KnownInstalled here, and the update added next raises it to HasUpdate.
    EXPECT_EQ(foundOther->Tag(), RowTag::KnownInstalled);
    upgradable->AddForeign(Row(winget, "Other", "1.0", "2.0")).Get();
    EXPECT_EQ(foundOther->Tag(), RowTag::HasUpdate);
    EXPECT_EQ(installedOld->Tag(), RowTag::HasUpdate);
    EXPECT_EQ(installedNew->Tag(), RowTag::HasUpdate);
}

TEST_F(LoadersTest, InstalledRowsWithEveryUpdateIgnoredAreMarked) {
    const auto installed = MakeInstalled({winget});
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    struct Case {
        const char* id;
        std::optional<std::string> ignored;
        bool hasUpdate;
        RowTag tag;
    };
    // UpdatesIgnored is for entries that cover every version at present: "*" or a pause that still
    // runs. A pause that has ended and an entry for a single version do not count, so OneVersion
    // shows HasUpdate even though its entry names the very 2.0 on offer.
    const Case cases[] = {
        {"Star", "*", true, RowTag::UpdatesIgnored},           {"Paused", "<2999-01-01", true, RowTag::UpdatesIgnored},
        {"PauseOver", "<2000-01-01", true, RowTag::HasUpdate}, {"OneVersion", "2.0", true, RowTag::HasUpdate},
        {"OneVersionNoUpdate", "2.0", false, RowTag::None},    {"Plain", std::nullopt, false, RowTag::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto row = Row(winget, c.id, "1.0");
        if (c.ignored) {
            Ignore(row, *c.ignored);
        }
        if (c.hasUpdate) {
            upgradable->AddForeign(Row(winget, c.id, "1.0", "2.0")).Get();
        }
        // The installed row goes in last, after the ignore entry and the offer, because its tag is
        // set as it is added. Star and Paused have an offer listed too, so UpdatesIgnored wins
        // over HasUpdate.
        installed->AddForeign(row).Get();
        EXPECT_EQ(row->Tag(), c.tag);
    }
}

// --- Update rules ------------------------------------------------------------------------------------

TEST_F(LoadersTest, UpdateRulesOfferOnlyRealAllowedUpdates) {
    const auto installed = MakeInstalled({winget});
    // The installed 2.0 matters only for the HasNewer case. Its row says 1.0 to 1.5, which would
    // pass the comparison of its own versions, but 2.0 is already installed and so the offer is
    // refused.
    installed->AddForeign(Row(winget, "HasNewer", "2.0")).Get();
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    struct Case {
        const char* id;
        const char* version;
        const char* newVersion;
        bool skipMinor = false;
        bool skipMajor = false;
        bool offered = false;
        std::string message = "";
    };
    // Same is refused without a message because both texts are equal, while 1.0 and 1.0.0 differ
    // as text but compare as equal and are logged. With minor updates skipped, 1.0.0 to 1.0.1
    // changes only the third part and is refused, whereas 1.1.0 changes the second part and is
    // offered. Skipping minor updates does not stop 1.0 to 2.0, for which the major option is
    // needed.
    const Case cases[] = {
        {"Same", "1.0", "1.0"},
        {"SameWithZero", "1.0", "1.0.0", false, false, false,
         "Ignoring package SameWithZero because the offered version 1.0.0 is not newer than the installed version "
         "1.0."},
        {"Older", "2.0", "1.0", false, false, false,
         "Ignoring package Older because the offered version 1.0 is not newer than the installed version 2.0."},
        // An offer that reads as 0.0.0.0 is not compared; one the manager cannot compare is not refused.
        {"ZeroOffer", "1.0", "0.0", false, false, true},
        {"Uncomparable", "1.0", "1.0b2", false, false, true},
        {"HasNewer", "1.0", "1.5", false, false, false,
         "Ignoring package HasNewer because a newer or equal version than 1.5 is already installed."},
        {"Patch", "1.0.0", "1.0.1", true, false, false,
         "Ignoring package Patch because it is a minor update (1.0.0 -> 1.0.1) below skip level 3 and "
         "SkipMinorUpdates is set to true."},
        {"MinorAboveLevel", "1.0.0", "1.1.0", true, false, true},
        {"Major", "1.0", "2.0", false, true, false,
         "Ignoring package Major because it is a major update (1.0 -> 2.0) and SkipMajorUpdates is set to true."},
        {"MajorAllowed", "1.0", "2.0", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        InstallOptions options;
        options.Set(InstallOptions::Flag::SkipMinorUpdates, c.skipMinor);
        options.Set(InstallOptions::Flag::SkipMajorUpdates, c.skipMajor);
        // Both flags are written for each case, also when false, so that a skip option from the
        // case before does not carry over.
        SetManagerOptions(*winget, options);
        const auto infoBefore = RuleLines().size();
        EXPECT_EQ(upgradable->IsPackageValid(Row(winget, c.id, c.version, c.newVersion)).Get(), c.offered);
        const auto info = RuleLines();
        if (c.message.empty()) {
            EXPECT_EQ(info.size(), infoBefore);
        } else {
            ASSERT_EQ(info.size(), infoBefore + 1);
            EXPECT_EQ(info.back(), c.message);
        }
    }
    // Only updates refused by an ignore entry are remembered. The refusals above came from other
    // rules, so nothing may have been stored.
    EXPECT_EQ(upgradable->IgnoredUpdateCount(), 0u);
}

TEST_F(LoadersTest, IgnoredAndPausedUpdatesAreRememberedAndNotOffered) {
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    const auto exact = Row(winget, "Exact", "1.0", "1.5");
    Ignore(exact, "1.5");
    const auto every = Row(winget, "Every", "1.0", "1.5");
    Ignore(every, "*");
    const auto paused = Row(winget, "Paused", "1.0", "1.5");
    Ignore(paused, "<2999-01-01");
    for (const auto& row : {exact, every, paused}) {
        EXPECT_FALSE(upgradable->IsPackageValid(row).Get()) << row->Id();
        // The remembered value is the very row that was refused, compared by pointer, and it is
        // found by the same storage key as the ignore entry.
        EXPECT_EQ(upgradable->IgnoredUpdate(row->StorageKey()), row);
    }
    // The next version of the exactly ignored one is offered again; a later ignored offer replaces
    // the remembered one.
    EXPECT_TRUE(upgradable->IsPackageValid(Row(winget, "Exact", "1.0", "1.6")).Get());
    const auto everyAgain = Row(winget, "Every", "1.0", "1.7");
    EXPECT_FALSE(upgradable->IsPackageValid(everyAgain).Get());
    EXPECT_EQ(upgradable->IgnoredUpdate(every->StorageKey()), everyAgain);
    // One entry for each storage key: Exact, Every and Paused. Offering Exact 1.6 did not remove
    // the remembered 1.5, and the second Every row replaced the first instead of adding a fourth.
    EXPECT_EQ(upgradable->IgnoredUpdateCount(), 3u);
    EXPECT_TRUE(RuleLines().empty());
}

TEST_F(LoadersTest, MinimumAgeComesFromTheManagerEntryOrTheGlobalOne) {
    struct Case {
        const char* label;
        std::optional<std::string> global, globalCustom, perManager, perManagerCustom;
        std::int32_t days;
    };
    // The word "custom" sends the lookup to the matching custom setting. An empty manager entry
    // falls back to the global 7 days, but a manager entry of "custom" without a value gives 0 and
    // does not fall back. Text that is not a number also gives 0.
    const Case cases[] = {
        {"nothing set", {}, {}, {}, {}, 0},
        {"global days", "7", {}, {}, {}, 7},
        {"blanks around", " 7 ", {}, {}, {}, 7},
        {"not a number", "abc", {}, {}, {}, 0},
        {"global custom", "custom", "5", {}, {}, 5},
        {"global custom without value", "custom", {}, {}, {}, 0},
        {"manager days win", "7", {}, "3", {}, 3},
        {"empty manager entry falls back", "7", {}, "", {}, 7},
        {"manager custom", "7", {}, "custom", "4", 4},
        {"manager custom without value", "7", {}, "custom", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Missing values are written as empty text, so what an earlier case stored is cleared
        // before the next one is read.
        Settings::SetValue(Settings::K::MinimumUpdateAge, c.global.value_or(""));
        Settings::SetValue(Settings::K::MinimumUpdateAgeCustom, c.globalCustom.value_or(""));
        SettingsDictionary<std::string> perManager, perManagerCustom;
        if (c.perManager) {
            perManager.insert_or_assign("Winget", *c.perManager);
        }
        if (c.perManagerCustom) {
            perManagerCustom.insert_or_assign("Winget", *c.perManagerCustom);
        }
        // An entry for another manager is present in every case. A result of 99 would mean that
        // the lookup had not used the manager's name.
        perManager.insert_or_assign("Scoop", "99");
        Settings::SetDictionary(Settings::K::PerManagerMinimumUpdateAge, perManager);
        Settings::SetDictionary(Settings::K::PerManagerMinimumUpdateAgeCustom, perManagerCustom);
        EXPECT_EQ(UpgradablePackagesLoader::MinimumUpdateAgeDays("Winget"), c.days);
    }
}

TEST_F(LoadersTest, UpdatesYoungerThanTheMinimumAgeAreSuppressed) {
    // Noon UTC on 15 June is the fixed present. Old was released exactly seven days before and is
    // offered, so the minimum itself is enough. Young came 2 hours 24 minutes later and is 6.9
    // days old, and Offset is the same instant written with +02:00, so both are held back.
    Lumapak::Core::Runtime::ManualClock clock(sys_days(2026y / June / 15) + 12h);
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    const auto helper = std::make_shared<DatedDetailsHelper>(std::map<std::string, std::string>{
        {"Young", "2026-06-08T14:24:00Z"}, // 6.9 days
        {"Old", "2026-06-08T12:00:00Z"}, // 7.0 days
        {"Offset", "2026-06-08T16:24:00+02:00"},
        {"Unreadable", "last week"},
        {"Empty", ""},
    });
    winget->SetDetailsHelper(helper);
    Settings::SetValue(Settings::K::MinimumUpdateAge, "7");
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    struct Case {
        const char* id;
        bool offered;
    };
    // An update is held back only when its release date is known. An unreadable date, an empty
    // one, or none at all as for NoDate, lets the update through.
    for (const Case c : {Case{"Young", false}, Case{"Old", true}, Case{"Offset", false}, Case{"Unreadable", true},
                         Case{"Empty", true}, Case{"NoDate", true}}) {
        EXPECT_EQ(upgradable->IsPackageValid(Row(winget, c.id, "1.0", "2.0")).Get(), c.offered) << c.id;
    }
    EXPECT_EQ(RuleLines(),
              (std::vector<std::string>{"Suppressing update for Young: released 2026-06-08, minimum age is 7 days",
                                        "Suppressing update for Offset: released 2026-06-08, minimum age is 7 days"}));

    // Without a minimum, details are not loaded at all.
    const int loads = helper->loads.load();
    // With the minimum at 0 the update of Young is offered although its release date has not
    // changed, and the load count must stand still.
    Settings::SetValue(Settings::K::MinimumUpdateAge, "0");
    EXPECT_TRUE(upgradable->IsPackageValid(Row(winget, "Young", "1.0", "2.1")).Get());
    EXPECT_EQ(helper->loads.load(), loads);
}

TEST_F(LoadersTest, UpdatesStartCheckedUnlessSelectingIsDisabled) {
    EXPECT_TRUE(UpgradablePackagesLoader::Create({winget})->ChecksAddedPackages());
    Settings::Set(Settings::K::DisableSelectingUpdatesByDefault, true);
    const auto loader = UpgradablePackagesLoader::Create({winget});
    EXPECT_FALSE(loader->ChecksAddedPackages());
    winget->SetRows({Row(winget, "A", "1.0", "2.0")});
    // Runs a real listing, because the check mark is given to rows as the loader adds them. The
    // flag read above is thus also seen on a row.
    loader->ReloadPackagesCore(false).Get();
    ASSERT_EQ(loader->Count(), 1u);
    EXPECT_FALSE(loader->Packages().front()->IsChecked());
}

TEST_F(LoadersTest, UpdatesWaitForTheInstalledListingAtMostTheLimit) {
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride useClock(clock);
    const auto installed = MakeInstalled({winget});
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    // No installed listing is running yet, so there is nothing to wait for and the task is
    // complete on return.
    EXPECT_TRUE(upgradable->WaitBeforeLoadingFromManagerAsync(winget).IsCompleted());

    // Holding the manager keeps the installed listing unfinished for as long as the test needs.
    // The listing must have begun before the updates ask, or their wait would end at once as it
    // did above.
    winget->Hold();
    const auto reload = installed->ReloadPackagesCore(false);
    winget->WaitForListings(1);
    const auto waited = upgradable->WaitBeforeLoadingFromManagerAsync(winget);
    EXPECT_TRUE(Logged("Waiting for the installed packages of Winget before checking its updates"));
    // The installed reload's collection and this wait both sleep on the clock.
    clock.WaitForPending(2);
    clock.Advance(119s);
    // The limit is checked from both sides: still waiting after 119 seconds, and finished after
    // one more.
    EXPECT_FALSE(waited.IsCompleted());
    clock.Advance(1s);
    waited.Get();
    EXPECT_EQ(Lines(3), std::vector<std::string>{"The installed packages of Winget were still loading after 120 "
                                                 "seconds, checking its updates anyway"});

    // A wait that the listing ends in time warns nothing.
    const auto second = upgradable->WaitBeforeLoadingFromManagerAsync(winget);
    // The clock does not move again, so the second wait can end only through the listing. The
    // installed reload is then finished as well, while the clock override is still in place.
    winget->Release();
    second.Get();
    reload.Get();
    EXPECT_EQ(Lines(3).size(), 1u);
}

// --- Row operations -------------------------------------------------------------------------------

TEST_F(LoadersTest, ForgetAvailableUpdateDropsOffersNotNewerThanTheInstalledVersion) {
    struct Case {
        const char* ignoredOffer;
        const char* installed;
        bool forgotten;
    };
    const Case cases[] = {
        {"1.9", "2.0", true},
        {"2.0", "2.0", true},
        {"2.1", "2.0", false},
        // The manager cannot compare these: only the same text is forgotten.
        {"1.0b2", "1.0b2", true},
        {"1.0b2", "1.0b3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ignoredOffer) + " after " + c.installed);
        // A new loader for each case starts with no remembered updates, so the result of one case
        // cannot show up in the next.
        const auto upgradable = UpgradablePackagesLoader::Create({winget});
        const auto offer = Row(winget, "App", "1.0", c.ignoredOffer);
        Ignore(offer, c.ignoredOffer);
        // This call is what puts the offer among the remembered updates. Had it been accepted,
        // nothing would be stored and the forgotten cases would pass without testing anything.
        ASSERT_FALSE(upgradable->IsPackageValid(offer).Get());
        const auto updated = Row(winget, "App", c.installed);
        // The call is static and takes no loader, so it works on the registered upgradable loader.
        // With 2.0 installed, a remembered 1.9 or 2.0 has nothing left to offer and is dropped,
        // but 2.1 is still newer and stays.
        UpgradablePackagesLoader::ForgetAvailableUpdate(*updated, c.installed);
        EXPECT_EQ(upgradable->IgnoredUpdate(offer->StorageKey()) == nullptr, c.forgotten);
        // The setting itself stays.
        EXPECT_EQ(Settings::getDictionary(Settings::K::IgnoredPackageUpdates)->size(), 1u);
    }
}

TEST_F(LoadersTest, ForgetAvailableUpdateKeepsEntriesOfAnotherManagerObject) {
    // A second manager object with the same names as the first. Only the object differs, which is
    // the one thing this test is about.
    const auto twin = NewManager("Winget", "winget");
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    const auto offer = Row(winget, "App", "1.0", "1.5");
    Ignore(offer, "1.5");
    ASSERT_FALSE(upgradable->IsPackageValid(offer).Get());
    // The source is built with a fixed name and address so that both rows get the same storage
    // key, as asserted below. The entry is therefore found, and it stays only because its row
    // belongs to a different manager object.
    const auto sameSource = std::make_shared<ModelTest::FakeSource>(*twin, "main", "https://main.example/feed");
    const auto fromTwin = Row(twin, "App", "2.0", "", std::nullopt, sameSource);
    ASSERT_EQ(fromTwin->StorageKey(), offer->StorageKey());
    UpgradablePackagesLoader::ForgetAvailableUpdate(*fromTwin, "2.0");
    EXPECT_EQ(upgradable->IgnoredUpdate(offer->StorageKey()), offer);

    // With no upgradable loader registered the call has nothing to work on. The row passed is now
    // the offer itself, with the right manager and a version above 1.5, so the entry would be
    // dropped if a loader were found.
    instances.SetUpgradable(nullptr);
    UpgradablePackagesLoader::ForgetAvailableUpdate(*offer, "2.0");
    EXPECT_EQ(upgradable->IgnoredUpdate(offer->StorageKey()), offer);
}

TEST_F(LoadersTest, NewerVersionIsInstalledComparesEveryInstalledEquivalent) {
    // No installed loader is registered at this point, and the answer is then false.
    EXPECT_FALSE(PackageRowOperations::NewerVersionIsInstalled(*Row(winget, "App", "1.0", "1.5")));
    const auto installed = MakeInstalled({winget});
    installed->AddForeign(Row(winget, "App", "1.0")).Get();
    // The version "beta" cannot be ordered against 1.5, so it does not count as newer, and 1.0 is
    // older. Once 1.5 is installed the answer becomes true, because an equal version is enough,
    // while an offer of 1.6 is still above all three.
    installed->AddForeign(Row(winget, "App", "beta")).Get();
    EXPECT_FALSE(PackageRowOperations::NewerVersionIsInstalled(*Row(winget, "App", "1.0", "1.5")));
    installed->AddForeign(Row(winget, "App", "1.5")).Get();
    EXPECT_TRUE(PackageRowOperations::NewerVersionIsInstalled(*Row(winget, "App", "1.0", "1.5")));
    EXPECT_FALSE(PackageRowOperations::NewerVersionIsInstalled(*Row(winget, "App", "1.0", "1.6")));
}

// Covers reading, testing and removing an ignore entry through a row. A row without an entry reads
// as empty text, and "*" covers a version such as 3.0 that was never offered.
TEST_F(LoadersTest, IgnoredUpdateRowOperationsReadAndRemoveTheEntry) {
    const auto installed = MakeInstalled({winget});
    const auto row = Row(winget, "App", "1.0");
    EXPECT_EQ(PackageRowOperations::GetIgnoredUpdatesVersionAsync(row).Get(), "");
    Ignore(row, "*");
    installed->AddForeign(row).Get();
    ASSERT_EQ(row->Tag(), RowTag::UpdatesIgnored);
    EXPECT_EQ(PackageRowOperations::GetIgnoredUpdatesVersionAsync(row).Get(), "*");
    EXPECT_TRUE(PackageRowOperations::HasUpdatesIgnoredAsync(row, "3.0").Get());

    // The entry is removed through another row object with another version, which works because
    // the storage key does not depend on the version. The removal also clears the tag of the
    // installed row, which the test never touches itself.
    PackageRowOperations::RemoveFromIgnoredUpdatesAsync(Row(winget, "App", "2.0")).Get();
    EXPECT_EQ(row->Tag(), RowTag::None);
    EXPECT_EQ(PackageRowOperations::GetIgnoredUpdatesVersionAsync(row).Get(), "");
    EXPECT_FALSE(PackageRowOperations::HasUpdatesIgnoredAsync(row, "3.0").Get());
}

// --- Lookups -------------------------------------------------------------------------------------

TEST_F(LoadersTest, ScopeTolerantLookupFindsTheOneRowOfTheSameSourceName) {
    const auto installed = MakeInstalled({winget});
    // Sources made here share the manager and the name "main" and differ only in their address. An
    // exact lookup tells them apart, while the tolerant one goes by the name.
    const auto at = [&](const char* url) { return std::make_shared<ModelTest::FakeSource>(*winget, "main", url); };
    const auto row = Row(winget, "App", "1.0", "", std::nullopt, at("https://one.example"));
    installed->AddForeign(row).Get();
    const auto elsewhere = Row(winget, "App", "1.0", "", std::nullopt, at("https://two.example"));
    EXPECT_EQ(installed->FindScopeTolerant(*elsewhere), row);
    // The ordinary lookup gives the same row, so GetEquivalentPackage falls back to the tolerant
    // search when there is no exact match.
    EXPECT_EQ(installed->GetEquivalentPackage(elsewhere.get()), row);
    // Tolerance covers the source address only. A different version, or the same id in different
    // case, still finds nothing.
    EXPECT_EQ(installed->FindScopeTolerant(*Row(winget, "App", "2.0", "", std::nullopt, at("https://two.example"))),
              nullptr);
    EXPECT_EQ(installed->FindScopeTolerant(*Row(winget, "app", "1.0", "", std::nullopt, at("https://two.example"))),
              nullptr);

    // A second candidate makes the answer none, and the source-distinguishing manager has no fallback.
    installed->AddForeign(Row(winget, "App", "1.0", "", std::nullopt, at("https://three.example"))).Get();
    EXPECT_EQ(installed->FindScopeTolerant(*elsewhere), nullptr);
    EXPECT_EQ(installed->GetEquivalentPackage(elsewhere.get()), nullptr);

    // Only the installed loader looks scope-tolerantly.
    const auto upgradable = UpgradablePackagesLoader::Create({winget});
    // This row has the same id, installed version and source name as the query, so the installed
    // loader would have found it. The null result comes from the kind of loader.
    upgradable->AddForeign(Row(winget, "App", "1.0", "2.0", std::nullopt, at("https://one.example"))).Get();
    EXPECT_EQ(upgradable->FindScopeTolerant(*elsewhere), nullptr);
}

TEST_F(LoadersTest, AnySourceLookupIgnoresSourceAndIdCaseForManagersThatAllowIt) {
    const auto pip = NewManager("Pip", "pip");
    // This capability is what opens the lookup across sources. The three rows below have different
    // sources and differ in the case of the id, so no exact match can answer for the query.
    pip->MutableCapabilities().DistinguishesPackagesBySource = false;
    const auto first = Row(pip, "Requests", "2.0", "", std::nullopt, SourceOf(*pip, "pypi"));
    const auto second = Row(pip, "requests", "2.0", "", std::nullopt, SourceOf(*pip, "mirror"));
    const auto query = Row(pip, "REQUESTS", "2.0", "", std::nullopt, SourceOf(*pip, "third"));

    const auto discoverable = DiscoverablePackagesLoader::Create({pip});
    discoverable->AddForeign(first).Get();
    discoverable->AddForeign(second).Get();
    // With two matches the discoverable loader answers the one added first, and
    // GetEquivalentPackages gives both in the order they were added.
    EXPECT_EQ(discoverable->FindFromAnySource(*query), first);
    EXPECT_EQ(discoverable->GetEquivalentPackages(query.get()), (PackageList{first, second}));

    const auto installed = MakeInstalled({pip});
    installed->AddForeign(first).Get();
    EXPECT_EQ(installed->FindFromAnySource(*query), first);
    // The installed loader also needs the same installed version, and answers only a single row.
    EXPECT_EQ(installed->FindFromAnySource(*Row(pip, "Requests", "2.1", "", std::nullopt, SourceOf(*pip, "third"))),
              nullptr);
    // Both installed rows now match at version 2.0. The installed loader does not choose between
    // them, unlike the discoverable one above, and answers none.
    installed->AddForeign(second).Get();
    EXPECT_EQ(installed->FindFromAnySource(*query), nullptr);

    // A manager that distinguishes packages by source never matches across sources.
    EXPECT_EQ(discoverable->FindFromAnySource(*Row(winget, "Requests", "2.0")), nullptr);
}

TEST_F(LoadersTest, SamePackageFromAnySourceNeedsManagerIdContextAndIdIgnoringCase) {
    const auto pip = NewManager("Pip", "pip");
    pip->MutableCapabilities().DistinguishesPackagesBySource = false;
    // Has the same names and capability as pip and differs only in its installation context, so
    // the result for its row depends on the context alone.
    const auto venv = NewManager("Pip", "pip");
    venv->MutableCapabilities().DistinguishesPackagesBySource = false;
    venv->SetContext(Packages::InstallationContext("", "", "/opt/venv/bin/python", "", "", ""));
    const auto npm = NewManager("Npm", "npm");
    npm->MutableCapabilities().DistinguishesPackagesBySource = false;
    const auto base = Row(pip, "Requests", "2.0", "", std::nullopt, SourceOf(*pip, "pypi"));
    struct Case {
        const char* label;
        PackagePtr other;
        bool same;
    };
    // The first case also has another version, 1.0 against 2.0, so the version plays no part in
    // this comparison. "Request" against "Requests" shows that the whole id must match, not just
    // its beginning.
    const Case cases[] = {
        {"other source, id case", Row(pip, "REQUESTS", "1.0", "", std::nullopt, SourceOf(*pip, "mirror")), true},
        {"other context", Row(venv, "Requests", "2.0"), false},
        {"other manager", Row(npm, "Requests", "2.0"), false},
        {"other id", Row(pip, "Request", "2.0"), false},
        {"distinguishing manager", Row(winget, "Requests", "2.0"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackageIdentity::IsSamePackageFromAnySource(*base, *c.other), c.same) << c.label;
    }
}

} // namespace

/*
 * Runs installed-package listings from end to end and compares the rows they return. A fake
 * registry supplies the inventory, an index database or a scripted search supplies the offered
 * versions, and a pin database holds upgrades back. The tests fill these stores first, then call
 * Repository::List and mostly turn its response into lines of text, so that order, versions and
 * source are checked together. Pin patterns and the identity of a row are tested directly on
 * InstalledListing, without a repository.
 */
#include "Vestrel/Tamsel/Core/InstalledListing.h"

#include "Vestrel/Tamsel/Core/Repository.h"

#include "CatalogTestSupport.h"
#include "FakeRegistry.h"
#include "TestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace VkzTest::Catalogs;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;

namespace {

// A key below this path is listed with the local id ARP\Machine\X64\<key>, and one below the user
// path with ARP\User\X64\<key>. The expected ids in the tests depend on it.
const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUserUninstall = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Each package key below this path becomes an entry with the local id MSIX\<key>.
const std::string kAppModel = "HKCU\\Software\\Classes\\Local "
                              "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

// A machine uninstall entry; its product code is its key name, lower-cased.
std::string Entry(const std::string& key, const std::string& name, const std::string& version,
                  const std::string& hive = kUninstall) {
    // The fixture text has the key in brackets and then one "name=sz:value" line per value. Every
    // entry ends with a newline, so entries can be joined with +.
    return "[" + hive + "\\" + key + "]\nDisplayName=sz:" + name + "\nDisplayVersion=sz:" + version +
           "\nPublisher=sz:Example Corp\n";
}

// "<name> <id> <installed> -> <available or -> @<source or ->" per row.
std::vector<std::string> Rows(const ListResponse& response) {
    std::vector<std::string> rows;
    // Matches is dereferenced without a check, so a listing must set it even when it has no rows.
    for (const auto& row : *response.Matches) {
        rows.push_back(row.Name.value_or("?") + " " + row.Id.value_or("?") + " " + row.InstalledVersion.value_or("?") +
                       " -> " + row.AvailableVersion.value_or("-") + " @" + row.SourceName.value_or("-"));
    }
    return rows;
}

// The two-source repository; the inventory is a fake registry the case fills.
class InstalledListingTest : public TwoSourceRepositoryTest {
protected:
    // emplace destroys an earlier override before it builds the new one, so a second call replaces
    // the inventory instead of stacking on it.
    void Registry(const std::string& fixture) { registry.emplace(VkzTest::FakeRegistry::FromText(fixture)); }
    // Creates the table as well as the rows. CREATE TABLE fails if the table is there, so a test
    // that calls this again must remove the pin database first.
    void Pins(const std::string& rows) {
        ExecSql(SourceStoreManager::PinsDbPath(Root()),
                "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);" + rows);
    }

    ScopedEnv windowsFolder{"VKZ_WINDOWS_FOLDER", std::nullopt};
    // Empty until Registry() runs, so a test must call that before its first listing.
    std::optional<Lumapak::Platform::ScopedRegistryOverride> registry;
};

TEST_F(InstalledListingTest, RefusesTheTwoInvalidQueries) {
    Registry(Entry("tool", "Tool", "1.0"));
    struct Case {
        const char* name;
        ListQuery query;
        std::string message;
    };
    const std::string unknownMessage = "--include-unknown and --include-pinned require --upgrade-available";
    const std::string sourceMessage = "list --source currently requires a query or explicit filter";
    ListQuery pinned;
    pinned.IncludePinned = true;
    // Breaks both rules at once, so the message shows which check comes first.
    ListQuery unknownWithSource;
    unknownWithSource.IncludeUnknown = true;
    unknownWithSource.Source = "main";
    ListQuery emptySource;
    emptySource.Source = "";
    const Case cases[] = {
        {"include-pinned alone", pinned, unknownMessage},
        {"include-unknown comes first", unknownWithSource, unknownMessage},
        {"an empty source counts as set", emptySource, sourceMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            repository->List(c.query);
            ADD_FAILURE() << "no error";
        } catch (const Lumapak::Core::InvalidOperationError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // With UpgradeOnly a source needs no query or filter beside it; neither is set here.
    ListQuery upgradeFromSource;
    upgradeFromSource.UpgradeOnly = true;
    upgradeFromSource.Source = "main";
    EXPECT_NO_THROW(repository->List(upgradeFromSource));
}

TEST_F(InstalledListingTest, PinsHoldBackUpgradesOfTheirSource) {
    Registry(Entry("thirteen", "Thirteen", "1.0") + Entry("seven", "Seven", "1.0"));
    WriteIndex(Root(), Main(),
               {{"Ex.Thirteen", "Thirteen", "1.3.0", {"thirteen"}, {}, "", "", {{"1.3.0", "", ""}}},
                {"Ex.Seven", "Seven", "1.2.7", {"seven"}, {}, "", "", {{"1.2.7", "", ""}}}});
    struct Case {
        const char* name;
        std::string pins;
        std::vector<std::string> listed;
        std::vector<std::string> listedWithPinned;
    };
    // Rows are sorted by name, so Seven precedes Thirteen although registry text and index have
    // them the other way round.
    const std::vector<std::string> both = {"Seven Ex.Seven 1.0 -> 1.2.7 @main",
                                           "Thirteen Ex.Thirteen 1.0 -> 1.3.0 @main"};
    // A gating pin (type 3) lets an upgrade through only if the offered version fits its pattern:
    // 1.2.7 fits 1.2.*, 1.3.0 does not and is held back. A blocking pin (type 4) needs no version,
    // and one for Rest.Id does not touch a package offered by Main. Where two pins name Ex.Seven,
    // the one with the matching source decides, so its type 1 lets through what the type 4 without
    // a source would hold.
    const Case cases[] = {
        {"gating 1.2.* by the source's identifier",
         "INSERT INTO pin VALUES('Ex.Thirteen', '1.2.*', 'Main.Id', 3);"
         "INSERT INTO pin VALUES('ex.seven', '1.2.*', 'main.id', 3);",
         {"Seven Ex.Seven 1.0 -> 1.2.7 @main"},
         both},
        {"gating without a source",
         "INSERT INTO pin VALUES('Ex.Thirteen', '1.2.*', '', 3);",
         {"Seven Ex.Seven 1.0 -> 1.2.7 @main"},
         both},
        {"blocking by the local id",
         "INSERT INTO pin VALUES('ARP\\Machine\\X64\\seven', '', 'Main.Id', 4);",
         {"Thirteen Ex.Thirteen 1.0 -> 1.3.0 @main"},
         both},
        {"blocking of another source only", "INSERT INTO pin VALUES('Ex.Seven', '', 'Rest.Id', 4);", both, both},
        {"the source's pin wins over one without a source",
         "INSERT INTO pin VALUES('Ex.Seven', '', '', 4);INSERT INTO pin VALUES('Ex.Seven', '', 'Main.Id', 1);", both,
         both},
        {"pinning without a version holds nothing back", "INSERT INTO pin VALUES('Ex.Seven', '', 'Main.Id', 1);", both,
         both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(SourceStoreManager::PinsDbPath(Root()));
        Pins(c.pins);
        ListQuery query;
        query.UpgradeOnly = true;
        EXPECT_EQ(Rows(repository->List(query)), c.listed);
        // Brings the held rows back, so this second listing shows both packages whatever the pins
        // say. The flag is accepted because UpgradeOnly is still set.
        query.IncludePinned = true;
        EXPECT_EQ(Rows(repository->List(query)), c.listedWithPinned);
    }
}

TEST_F(InstalledListingTest, AnUnreadablePinDatabaseFailsTheUpgradeListingInsteadOfListingHeldPackages) {
    Registry(Entry("seven", "Seven", "1.0"));
    WriteIndex(Root(), Main(), {{"Ex.Seven", "Seven", "1.2.7", {"seven"}, {}, "", "", {{"1.2.7", "", ""}}}});
    // The first pin blocks Ex.Seven. The second belongs to another package, but its type is NULL,
    // and one such row must fail the whole upgrade listing: going on without the pins would offer
    // an upgrade that the user has blocked.
    Pins("INSERT INTO pin VALUES('Ex.Seven', '', 'Main.Id', 4);INSERT INTO pin VALUES('Ex.Other', '', 'Main.Id', "
         "NULL);");
    ListQuery upgrades;
    upgrades.UpgradeOnly = true;
    EXPECT_THROW(repository->List(upgrades), Lumapak::Core::InvalidDataError);
    EXPECT_EQ(repository->List(ListQuery{}).Matches->size(), 1u) << "a listing of what is installed reads no pins";
}

TEST(InstalledListing, VersionMatchesPinPattern) {
    struct Case {
        Text version;
        Text pattern;
        bool matches;
    };
    // An absent or blank pattern or a lone * accepts the version. A * at the end makes the text
    // before it a prefix, so 1.2* takes 1.20. Anywhere else it is an ordinary character: 1.*.7
    // fits itself but not 1.2.7, and 1.2.** asks for the prefix "1.2.*", which 1.2.7 lacks.
    // Without a * the whole version must be equal apart from case, so 1.0 does not fit 1.0.1.
    const Case cases[] = {
        {"1.3.0", std::nullopt, true}, {"1.3.0", " ", true},   {"1.3.0", "*", true},      {"1.2.7", "1.2.*", true},
        {"1.3.0", "1.2.*", false},     {"1.20", "1.2*", true}, {"1.2.7", "1.*.7", false}, {"1.*.7", "1.*.7", true},
        {"1.2.7", "1.2.**", false},    {"V1.0", "v1.0", true}, {"1.0.1", "1.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstalledListing::VersionMatchesPinPattern(c.version, c.pattern), c.matches)
            << c.version.value_or("<none>") << " " << c.pattern.value_or("<none>");
    }
}

TEST_F(InstalledListingTest, CountCutsTheRowsAndSaysSo) {
    Registry(Entry("a", "A", "1") + Entry("b", "B", "1") + Entry("c", "C", "1") + Entry("d", "D", "1") +
             Entry("e", "E", "1"));
    struct Case {
        std::optional<std::int32_t> count;
        std::size_t rows;
        bool truncated;
    };
    // The inventory has five entries. Truncated is set only when rows are cut, so counts of 5 and
    // 6 leave it false. Zero and a negative count both return no rows and report the cut, and no
    // count means no limit.
    const Case cases[] = {{2, 2, true}, {5, 5, false}, {6, 5, false},
                          {0, 0, true}, {-1, 0, true}, {std::nullopt, 5, false}};
    for (const auto& c : cases) {
        ListQuery query;
        query.Count = c.count;
        const auto response = repository->List(query);
        // 99 stands for "no count" in the failure text.
        EXPECT_EQ(response.Matches->size(), c.rows) << c.count.value_or(99);
        EXPECT_EQ(response.Truncated, c.truncated) << c.count.value_or(99);
    }
}

TEST_F(InstalledListingTest, OnlyTheHighestInstalledEntryOfAPackageShowsTheUpgrade) {
    Registry(Entry("old", "Tool", "1.0") + Entry("new", "Tool", "2.0") + Entry("newtoo", "Tool", "2.0") +
             Entry("other", "Other", "1.0"));
    // All three Tool entries belong to Ex.Tool through their product codes. The plain listing
    // keeps each of them: the two at 2.0 tie for the highest and both show 3.0, while the one at
    // 1.0 shows "-" because a higher version is installed beside it.
    WriteIndex(Root(), Main(),
               {{"Ex.Tool", "Tool", "3.0", {"old", "new", "newtoo"}, {}, "", "", {{"3.0", "", ""}}},
                {"Ex.Other", "Other", "4.0", {"other"}, {}, "", "", {{"4.0", "", ""}}}});
    ListQuery plain;
    plain.InstallScope = "machine";
    EXPECT_EQ(Rows(repository->List(plain)),
              (std::vector<std::string>{"Other Ex.Other 1.0 -> 4.0 @main", "Tool Ex.Tool 2.0 -> 3.0 @main",
                                        "Tool Ex.Tool 2.0 -> 3.0 @main", "Tool Ex.Tool 1.0 -> - @main"}));
    // An upgrade listing keeps one entry per package instead: the first of the highest.
    ListQuery upgrades;
    upgrades.UpgradeOnly = true;
    const auto response = repository->List(upgrades);
    EXPECT_EQ(Rows(response),
              (std::vector<std::string>{"Other Ex.Other 1.0 -> 4.0 @main", "Tool Ex.Tool 2.0 -> 3.0 @main"}));
    // new and newtoo give the same text row, so only the local id tells which of them was kept.
    EXPECT_EQ((*response.Matches)[1].LocalId, "ARP\\Machine\\X64\\new");
}

TEST_F(InstalledListingTest, SortsUninstallEntriesThenSparseThenOtherPackagesByName) {
    Registry("[" + kAppModel + "\\Alpha.Store_1.0.0.0_x64__pub]\nDisplayName=sz:Alpha Store\n" + "[" + kAppModel +
             "\\Zed.SparseApp_1.0.0.0_x64__pub]\nDisplayName=sz:Zed\n" + Entry("b", "beta", "1") +
             Entry("z", "Zulu", "1") + Entry("a2", "alpha", "1", kUserUninstall) + Entry("a1", "Alpha", "1"));
    std::vector<std::string> localIds;
    const auto response = repository->List({});
    for (const auto& row : *response.Matches) {
        localIds.push_back(*row.LocalId);
    }
    // Uninstall entries come first, then the package with Sparse in its key name, then the other
    // one, which is why Zed precedes Alpha Store. Names are compared without case inside a group:
    // a plain byte order would put Zulu before alpha and beta.
    EXPECT_EQ(localIds, (std::vector<std::string>{"ARP\\Machine\\X64\\a1", "ARP\\User\\X64\\a2", "ARP\\Machine\\X64\\b",
                                                  "ARP\\Machine\\X64\\z", "MSIX\\Zed.SparseApp_1.0.0.0_x64__pub",
                                                  "MSIX\\Alpha.Store_1.0.0.0_x64__pub"}));
}

TEST_F(InstalledListingTest, AQueryCorrelatesByNameAgainstTheSearchAndFilters) {
    Registry(Entry("ed", "Example Editor", "Unknown") + Entry("x", "Unrelated", "1.0"));
    std::vector<PackageQuery> asked;
    // Takes the place of the search the listing makes for a query. It records what was asked and
    // answers with one match and one warning, so no index or service is needed.
    repository->SetListingSearch([&](const PackageQuery& query) {
        asked.push_back(query);
        SearchMatch match;
        match.SourceName = "rest";
        match.SourceKind = SourceKind::Rest;
        match.Id = "Example.Editor";
        match.Name = "Example Editor";
        match.Version = "5.0";
        return ListingSearchAnswer{{match}, {"Failed during source operation 'search' for 'other': down"}};
    });
    ListQuery query;
    // The installed name has a capital E in Editor, so the entry is listed below only if the
    // filter ignores case.
    query.Query = "editor";
    query.UpgradeOnly = true;
    auto response = repository->List(query);
    EXPECT_TRUE(response.Matches->empty()) << "an unknown version is listed only with IncludeUnknown";
    // Guards the reads of asked[0], and shows that the search ran once even though the row was
    // dropped afterwards.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Query, "editor");
    // The listing sets this limit for its search itself; the query given to List has no count.
    EXPECT_EQ(asked[0].Count, 500);
    query.IncludeUnknown = true;
    response = repository->List(query);
    EXPECT_EQ(Rows(response), std::vector<std::string>{"Example Editor Example.Editor Unknown -> 5.0 @rest"});
    // A source that failed does not fail the listing: its warning is passed on beside the row
    // matched from another source.
    EXPECT_EQ(*response.Warnings,
              std::vector<std::string>{"Failed during source operation 'search' for 'other': down"});
}

// Without a scripted search the listing searches the repository's own sources.
TEST_F(InstalledListingTest, AQueryWithoutAScriptedSearchSearchesTheSources) {
    // Leaves Main as the only source, so the search does not turn to Rest.
    repository->Store().Sources = MakeList<SourceRecord>({Main()});
    Registry(Entry("ed", "Example Editor", "Unknown"));
    // The search looks at tags and commands too.
    WriteIndex(Root(), Main(), {{"Ex.Editor", "Example Editor", "5.0", {}, {}, "", "", {{"5.0", "", ""}}}},
               "CREATE TABLE tags2(rowid INTEGER PRIMARY KEY, tag TEXT);"
               "CREATE TABLE tags2_map(package INTEGER, tag INTEGER);"
               "CREATE TABLE commands2(rowid INTEGER PRIMARY KEY, command TEXT);"
               "CREATE TABLE commands2_map(package INTEGER, command INTEGER);");
    ListQuery query;
    query.Query = "editor";
    query.UpgradeOnly = true;
    query.IncludeUnknown = true;
    const auto response = repository->List(query);
    EXPECT_EQ(Rows(response), std::vector<std::string>{"Example Editor Ex.Editor Unknown -> 5.0 @main"});
    EXPECT_EQ(*response.Warnings, std::vector<std::string>{});
}

TEST(InstalledListing, RowIdentityFromWinGetsRecordsAndTheLocalId) {
    // The name is what a row shows; the fourth value is the identifier that WinGet's records and
    // local ids carry. They differ here, so a mix-up would be seen.
    const std::vector<SourceRecord> sources = {SourceRecord("winget", SourceKind::PreIndexed, "https://w", "Winget.Id"),
                                               SourceRecord("store", SourceKind::Rest, "https://s", "Store.Id")};
    struct Case {
        const char* name;
        std::string localId;
        Text wingetId;
        Text wingetSource;
        std::string id;
        std::string source;
    };
    // store.id finds the source with the identifier Store.Id despite its case, and the row shows
    // its name, store. Gone.Id fits no source and is shown as recorded. Without records, the local
    // id Example.Tool_Winget.Id ends in "_" and a known identifier, which leaves Example.Tool as
    // the id and winget as the source. For _Winget.Id nothing would be left as an id, so the row
    // keeps the whole local id and has no source.
    const Case cases[] = {
        {"recorded identifier and source", "ARP\\Machine\\X64\\k", "Ex.Tool", "store.id", "Ex.Tool", "store"},
        {"recorded source that no source has", "ARP\\Machine\\X64\\k", "Ex.Tool", "Gone.Id", "Ex.Tool", "Gone.Id"},
        {"identity from the local id", "ARP\\Machine\\X64\\Example.Tool_Winget.Id", std::nullopt, std::nullopt,
         "Example.Tool", "winget"},
        {"nothing before the suffix", "ARP\\Machine\\X64\\_Winget.Id", std::nullopt, std::nullopt,
         "ARP\\Machine\\X64\\_Winget.Id", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledPackage package;
        package.LocalId = c.localId;
        package.InstalledVersion = "1.0";
        package.WinGetPackageIdentifier = c.wingetId;
        package.WinGetSourceIdentifier = c.wingetSource;
        const ListMatch row = InstalledListing::ListMatchFromInstalled(package, sources);
        EXPECT_EQ(row.Id, c.id);
        EXPECT_EQ(row.SourceName.value_or("-"), c.source);
        EXPECT_EQ(row.ProductCodes, package.ProductCodes) << "the lists are shared";
    }
}

} // namespace

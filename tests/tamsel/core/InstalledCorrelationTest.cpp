/*
 * Matches installed packages to catalogue packages and checks the result of each pass: the lookup
 * in a source's database of recorded installs, the lookups in the package index by family name,
 * product code or normalised name and publisher, the enrichment of matches that already exist, and
 * the reduction to one entry per package. The tests write small databases for the Main or Rest
 * source below Root(), build the inventory by hand and let the passes change that vector in place.
 * SQL that drops or alters tables shows how far one defect reaches: a single row, one pass of one
 * source, or nothing at all.
 */
#include "Vestrel/Tamsel/Core/InstalledCorrelation.h"

#include "Vestrel/Tamsel/Core/NameNormalization.h"
#include "Vestrel/Tamsel/Core/Repository.h"

#include "CatalogTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace VkzTest::Catalogs;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;

namespace {

// Returns an entry without a match. The publisher is fixed to the text that the catalogue rows of
// the name pass are normalised from, so there the name decides whether an entry fits.
InstalledPackage Installed(std::string localId, std::string name, std::string version,
                           std::vector<std::string> productCodes = {}, std::vector<std::string> families = {}) {
    InstalledPackage package;
    package.LocalId = std::move(localId);
    package.Name = std::move(name);
    package.InstalledVersion = std::move(version);
    package.Publisher = "Example Corp";
    package.ProductCodes = MakeList(std::move(productCodes));
    package.PackageFamilyNames = MakeList(std::move(families));
    return package;
}

// "<source>:<id>:<name>:<version or ->:<criterion>" of the match, or "-".
std::string Describe(const InstalledPackage& package) {
    if (!package.Correlated) {
        return "-";
    }
    const auto& m = *package.Correlated;
    // An absent field shows as "?" and an absent version as "-", so an expected line tells a match
    // without a version from one that lacks its source, id, name or criterion.
    return m.SourceName.value_or("?") + ":" + m.Id.value_or("?") + ":" + m.Name.value_or("?") + ":" +
           m.Version.value_or("-") + ":" + m.MatchCriteria.value_or("?");
}

// Keeps the order of the input with one line per package, so the position of a "-" tells which
// package stayed unmatched.
std::vector<std::string> Describe(const std::vector<InstalledPackage>& packages) {
    std::vector<std::string> lines;
    for (const auto& package : packages) {
        lines.push_back(Describe(package));
    }
    return lines;
}

using InstalledCorrelationTest = TwoSourceRepositoryTest;

TEST_F(InstalledCorrelationTest, InstalledDbPassSkipsMissingTablesNullsAndBrokenFiles) {
    // Package 1 could match by either key. With all tables present it shows PackageFamilyName, so
    // the family name takes precedence; without those tables it falls back to ProductCode. In the
    // malformed case the product code lookup fails after the family name has matched, so package 1
    // keeps its match and package 2 stays at "-".
    struct Case {
        const char* name;
        // Damages the database. The UPDATE cases have an effect only if this runs after the rows
        // are written.
        std::string breakSql;
        std::vector<std::string> expected;
    };
    // Package 1 has a family name and a product code, package 2 only a product code.
    const Case cases[] = {
        {"every table", "", {"rest:Tool.One:Tool One:-:PackageFamilyName", "rest:Tool.Two:Tool Two:-:ProductCode"}},
        {"family tables missing: the product codes are still looked up",
         "DROP TABLE pfns; DROP TABLE pfns_map;",
         {"rest:Tool.One:Tool One:-:ProductCode", "rest:Tool.Two:Tool Two:-:ProductCode"}},
        {"only the upgrade code pair: nothing to find, nothing fails",
         "DROP TABLE pfns; DROP TABLE pfns_map; DROP TABLE productcodes; DROP TABLE productcodes_map;",
         {"-", "-"}},
        {"no names table", "DROP TABLE names;", {"-", "-"}},
        {"a NULL identifier skips that row only",
         "UPDATE ids SET id = NULL WHERE rowid = 1;",
         {"-", "rest:Tool.Two:Tool Two:-:ProductCode"}},
        {"a NULL name skips that row only",
         "UPDATE names SET name = NULL WHERE rowid = 2;",
         {"rest:Tool.One:Tool One:-:PackageFamilyName", "-"}},
        {"a malformed map table ends this source's pass",
         "DROP TABLE productcodes_map; CREATE TABLE productcodes_map(x INTEGER);",
         {"rest:Tool.One:Tool One:-:PackageFamilyName", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the database of the one before, whose dropped tables or NULLs
        // could otherwise carry over.
        std::filesystem::remove(SourceStoreManager::SourceInstalledDbPath(Rest(), Root(), false));
        WriteInstalledDb(Root(), Rest(),
                         {{"Tool.One", "Tool One", {"{aaa}"}, {"fam.one_x"}}, {"Tool.Two", "Tool Two", {"{bbb}"}, {}}},
                         c.breakSql);
        // {AAA} and fam.one_X differ in case from the recorded {aaa} and fam.one_x, so these
        // matches also show that both lookups ignore case.
        std::vector<InstalledPackage> installed = {
            Installed("ARP\\Machine\\X64\\one", "One", "1.0", {"{AAA}"}, {"fam.one_X"}),
            Installed("ARP\\Machine\\X64\\two", "Two", "1.0", {"{bbb}"})};
        InstalledCorrelation::CorrelateInstalledViaInstalledDb(*repository, installed, std::nullopt);
        EXPECT_EQ(Describe(installed), c.expected);
    }
}

TEST_F(InstalledCorrelationTest, ABrokenInstalledDbOfOneSourceLeavesTheNextSourcesPass) {
    // Plain text in place of a database makes the pass over Main fail. Rest must still be looked
    // up, and no exception may leave the call.
    VkzTest::WriteFile(SourceStoreManager::SourceInstalledDbPath(Main(), Root(), false), "not a database at all");
    WriteInstalledDb(Root(), Rest(), {{"Tool.Two", "Tool Two", {"{bbb}"}, {}}});
    std::vector<InstalledPackage> installed = {Installed("ARP\\Machine\\X64\\two", "Two", "1.0", {"{BBB}"})};
    InstalledCorrelation::CorrelateInstalledViaInstalledDb(*repository, installed, std::nullopt);
    EXPECT_EQ(Describe(installed), std::vector<std::string>{"rest:Tool.Two:Tool Two:-:ProductCode"});

    // The source filter keeps the other source out.
    installed = {Installed("ARP\\Machine\\X64\\two", "Two", "1.0", {"{BBB}"})};
    // Only Rest records {bbb}, and the same entry matched above without a filter, so the "-" can
    // come only from the filter.
    InstalledCorrelation::CorrelateInstalledViaInstalledDb(*repository, installed, std::string("MAIN"));
    EXPECT_EQ(Describe(installed), std::vector<std::string>{"-"});
}

TEST_F(InstalledCorrelationTest, InstalledDbOfAPreIndexedSourceTakesTheIndexPackageAndItsMappedVersion) {
    // Each inner row holds a catalogue version with the lowest and highest installed version it
    // covers. The installed 1.0.5 lies between 1.0.0 and 1.0.9, so it becomes 1.0, while the match
    // offers the latest version, 2.0.
    WriteIndex(Root(), Main(),
               {{"Tool.One",
                 "Tool One (index)",
                 "2.0",
                 {},
                 {},
                 "",
                 "",
                 {{"2.0", "2.0.0", "2.0.9"}, {"1.0", "1.0.0", "1.0.9"}}}});
    // tool.one is found in the index despite its case, and the index then supplies the id and the
    // name in place of "Recorded". Gone.Tool has no index package, so its match takes the recorded
    // id and name and carries no version.
    WriteInstalledDb(Root(), Main(), {{"tool.one", "Recorded", {"{aaa}"}, {}}, {"Gone.Tool", "Gone", {"{ccc}"}, {}}});
    std::vector<InstalledPackage> installed = {Installed("ARP\\Machine\\X64\\one", "One", "1.0.5", {"{AAA}"}),
                                               Installed("ARP\\Machine\\X64\\gone", "Gone", "3.0", {"{CCC}"})};
    InstalledCorrelation::CorrelateInstalledViaInstalledDb(*repository, installed, std::nullopt);
    EXPECT_EQ(Describe(installed), (std::vector<std::string>{"main:Tool.One:Tool One (index):2.0:ProductCode",
                                                             "main:Gone.Tool:Gone:-:ProductCode"}));
    EXPECT_EQ(installed[0].InstalledVersion, "1.0");
    // Marks 1.0 as a catalogue version. DedupeCorrelatedForUpgrade ranks such an entry above an
    // unmapped one, even one with a higher number.
    EXPECT_TRUE(installed[0].InstalledVersionCanonical);
    // Without an index package there are no ranges to map 3.0 with, so it stays as installed.
    EXPECT_EQ(installed[1].InstalledVersion, "3.0");

    // A later pass does not replace a match.
    InstalledCorrelation::CorrelateInstalledViaIndex(*repository, installed, std::nullopt);
    EXPECT_EQ(Describe(installed[1]), "main:Gone.Tool:Gone:-:ProductCode");
}

TEST_F(InstalledCorrelationTest, IndexPassesSkipMissingTablesAndNulls) {
    // Normalises the catalogue names with the production function, so the rows stay comparable
    // with installed names when its rules change.
    const auto name = [](const char* text) { return NameNormalization::NormalizeName(text); };
    const std::string publisher = NameNormalization::NormalizePublisher("Example Corp");
    // The two Twin rows share name and publisher under different ids. Such a name is ambiguous, so
    // the installed Twin stays unmatched in every case rather than taking the first hit. Named.App
    // has no product code and no family name, which leaves the name pass as its only way to a
    // match.
    const std::vector<CatalogPackage> catalog = {
        {"Fam.App", "Fam App", "5.0", {"{f00}"}, {"fam.app_x"}, name("Fam App"), publisher, {{"5.0", "", ""}}},
        {"Code.App", "Code App", "3.0", {"{c0de}"}, {}, name("Code App"), publisher, {{"3.0", "", ""}}},
        {"Twin.A", "Twin", "1.0", {}, {}, name("Twin"), publisher, {{"1.0", "", ""}}},
        {"Twin.B", "Twin", "1.0", {}, {}, name("Twin"), publisher, {{"1.0", "", ""}}},
        {"Named.App", "Named App", "4.0", {}, {}, name("Named App"), publisher, {{"4.0", "", ""}}},
    };
    struct Case {
        const char* name;
        std::string breakSql;
        std::vector<std::string> expected;
    };
    // The two identity tables are not treated alike. Without pfns2 the product code still finds
    // Fam.App, but without productcodes2 the whole identity pass is left out, family names
    // included. A productcodes2 with the wrong column fails later, when Fam.App already has its
    // match by family name, so that match stays and Code.App gets none.
    const Case cases[] = {
        {"every table",
         "",
         {"main:Fam.App:Fam App:5.0:PackageFamilyName", "main:Code.App:Code App:3.0:ProductCode", "-", "-",
          "main:Named.App:Named App:4.0:NormalizedNameAndPublisher"}},
        {"no family table: the product code still matches",
         "DROP TABLE pfns2;",
         {"main:Fam.App:Fam App:5.0:ProductCode", "main:Code.App:Code App:3.0:ProductCode", "-", "-",
          "main:Named.App:Named App:4.0:NormalizedNameAndPublisher"}},
        {"no product code table: no identity pass",
         "DROP TABLE productcodes2;",
         {"-", "-", "-", "-", "main:Named.App:Named App:4.0:NormalizedNameAndPublisher"}},
        {"no publisher table: no name pass",
         "DROP TABLE norm_publishers2;",
         {"main:Fam.App:Fam App:5.0:PackageFamilyName", "main:Code.App:Code App:3.0:ProductCode", "-", "-", "-"}},
        {"a NULL package name finds no package",
         "UPDATE packages SET name = NULL WHERE id = 'Code.App';",
         {"main:Fam.App:Fam App:5.0:PackageFamilyName", "-", "-", "-",
          "main:Named.App:Named App:4.0:NormalizedNameAndPublisher"}},
        {"a malformed table ends the identity pass of this source, keeping what it found, not the name pass",
         "DROP TABLE productcodes2; CREATE TABLE productcodes2(x INTEGER);",
         {"main:Fam.App:Fam App:5.0:PackageFamilyName", "-", "-", "-",
          "main:Named.App:Named App:4.0:NormalizedNameAndPublisher"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(SourceStoreManager::SourceStateDir(Main(), Root(), false) / "index.db");
        WriteIndex(Root(), Main(), catalog, c.breakSql);
        // The two Named App entries differ only in their local ids. The name pass matches the ARP
        // one and leaves the MSIX one at "-", so the fourth expected line is the same in every
        // case.
        std::vector<InstalledPackage> installed = {
            Installed("ARP\\Machine\\X64\\fam", "Fam", "1.0", {"{F00}"}, {"Fam.App_X"}),
            Installed("ARP\\Machine\\X64\\code", "Code", "1.0", {"{C0DE}"}),
            Installed("ARP\\Machine\\X64\\twin", "Twin", "1.0"),
            Installed("MSIX\\Named.App_1.0_x64__abc", "Named App", "1.0"),
            Installed("ARP\\Machine\\X64\\named", "Named App", "1.0"),
        };
        InstalledCorrelation::CorrelateInstalledViaIndex(*repository, installed, std::nullopt);
        // Works on the vector the index pass has just filled; the criterion in each line tells
        // which of the two made the match.
        InstalledCorrelation::CorrelateInstalledByNormalizedIdentity(*repository, installed, std::nullopt);
        EXPECT_EQ(Describe(installed), c.expected);
    }
}

TEST_F(InstalledCorrelationTest, OfferedVersionFollowsTheMappedInstalledVersion) {
    struct Case {
        const char* name;
        std::string installed;
        std::string mappedInstalled;
        std::string offered;
    };
    // Catalogue 3.0 covers 30.0-30.9, 2.0 covers 20.0-20.9; the latest is 3.0.
    const Case cases[] = {
        {"inside a range", "20.5", "2.0", "3.0"},
        {"above the latest range with another leading number", "31.0", "> 3.0", "-"},
        {"not mappable: the latest version, installed version kept", "Unknown", "Unknown", "3.0"},
    };
    // 20.5 lies between 20.0 and 20.9, so it becomes 2.0 and 3.0 is offered. 31.0 lies above 30.9,
    // the top of the latest range, so it becomes "> 3.0" and nothing is offered. "Unknown" fits no
    // range, stays as it is and is still offered 3.0.
    WriteIndex(
        Root(), Main(),
        {{"Map.App", "Map App", "3.0", {"{m}"}, {}, "", "", {{"3.0", "30.0", "30.9"}, {"2.0", "20.0", "20.9"}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InstalledPackage> installed = {Installed("ARP\\Machine\\X64\\map", "Map", c.installed, {"{M}"})};
        InstalledCorrelation::CorrelateInstalledViaIndex(*repository, installed, std::nullopt);
        // The match must exist even where it offers no version, and the lines below dereference
        // it.
        ASSERT_TRUE(installed[0].Correlated);
        EXPECT_EQ(installed[0].InstalledVersion, c.mappedInstalled);
        EXPECT_EQ(installed[0].Correlated->Version.value_or("-"), c.offered);
    }
}

TEST_F(InstalledCorrelationTest, EnrichmentMapsNameMatchesAndReadsTheManifestFacts) {
    // The last two values of each row feed the facts checked below: true leads to the explicit
    // upgrade flag, and a package with only an arm installer counts as having no compatible one.
    WriteIndex(Root(), Main(),
               {{"Explicit.App",
                 "Explicit App",
                 "3.0",
                 {},
                 {},
                 "",
                 "",
                 {{"3.0", "30.0", "30.9"}, {"2.0", "20.0", "20.9"}},
                 true,
                 "x64"},
                {"Arm.App", "Arm App", "1.0", {}, {}, "", "", {{"1.0", "", ""}}, false, "arm"}});
    // Stands for a match made by name alone: it names the package and the latest version, while
    // the installed version is not yet mapped. Source and id differ in case from the index and
    // must still be found there.
    SearchMatch byName;
    byName.SourceName = "MAIN";
    byName.Id = "explicit.app";
    byName.Name = "Explicit App";
    byName.Version = "3.0";
    SearchMatch arm = byName;
    arm.Id = "Arm.App";
    arm.Name = "Arm App";
    arm.Version = "1.0";
    std::vector<InstalledPackage> installed = {Installed("ARP\\Machine\\X64\\e", "E", "20.1"),
                                               Installed("MSIX\\Arm.App_1.0_arm__x", "ms-resource:AppName", "0.5")};
    installed[0].Correlated = byName;
    installed[1].Correlated = arm;

    InstalledCorrelation::EnrichCorrelatedViaIndex(*repository, installed, std::nullopt);
    // 20.1 falls into the range 20.0 to 20.9 of catalogue version 2.0.
    EXPECT_EQ(installed[0].InstalledVersion, "2.0");
    EXPECT_TRUE(installed[0].InstalledVersionCanonical);
    EXPECT_EQ(installed[0].Correlated->Version, "3.0");
    EXPECT_TRUE(installed[0].CorrelatedRequiresExplicitUpgrade);
    EXPECT_FALSE(installed[0].CorrelatedLacksCompatibleInstaller);
    // The installed name was an unresolved ms-resource reference, so the catalogue name replaces
    // it.
    EXPECT_EQ(installed[1].Name, "Arm App");
    EXPECT_FALSE(installed[1].CorrelatedRequiresExplicitUpgrade);
    EXPECT_TRUE(installed[1].CorrelatedLacksCompatibleInstaller);

    // A version mapped before is not mapped again.
    installed[0].InstalledVersion = "20.2";
    // No mapping could give this text. A second mapping would turn 20.2 into 2.0 and put 3.0 back
    // here, so both values surviving shows that the step was skipped.
    installed[0].Correlated->Version = "kept";
    InstalledCorrelation::EnrichCorrelatedViaIndex(*repository, installed, std::nullopt);
    EXPECT_EQ(installed[0].InstalledVersion, "20.2");
    EXPECT_EQ(installed[0].Correlated->Version, "kept");
}

TEST(InstalledCorrelation, DedupeForUpgradeKeepsOneEntryPerPackageAndSource) {
    const auto matched = [](std::string localId, std::string id, std::string source, std::string version,
                            bool canonical = false) {
        InstalledPackage package = Installed(std::move(localId), "N", std::move(version));
        SearchMatch match;
        match.Id = std::move(id);
        match.SourceName = std::move(source);
        package.Correlated = match;
        package.InstalledVersionCanonical = canonical;
        return package;
    };
    struct Case {
        const char* name;
        std::vector<InstalledPackage> installed;
        std::vector<std::string> kept;
    };
    // Id and source together form the key, both compared without case. In the last case a and d
    // share a key; d wins with 2.0 but takes the place a had. b comes from another source and
    // keeps its own place, and c has no match and goes first, which gives c, d, b.
    const Case cases[] = {
        {"numeric version parts: 1.10 beats 1.2",
         {matched("a", "P.Id", "main", "1.2"), matched("b", "p.id", "MAIN", "1.10")},
         {"b"}},
        {"equal versions: the first stays",
         {matched("a", "P.Id", "main", "1.0"), matched("b", "P.Id", "main", "1.0")},
         {"a"}},
        {"a mapped version beats a higher unmapped one",
         {matched("a", "P.Id", "main", "1.0", true), matched("b", "P.Id", "main", "9.0")},
         {"a"}},
        {"an unmapped holder gives way to a mapped one",
         {matched("a", "P.Id", "main", "9.0"), matched("b", "P.Id", "main", "1.0", true)},
         {"b"}},
        {"other source, other key; unmatched first, then keys in first-taken order",
         {matched("a", "P.Id", "main", "1.0"), matched("b", "P.Id", "rest", "1.0"), Installed("c", "C", "1.0"),
          matched("d", "P.Id", "main", "2.0")},
         {"c", "d", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> kept;
        // The order of the result is compared too, not only which entries survive.
        for (const auto& package : InstalledCorrelation::DedupeCorrelatedForUpgrade(c.installed)) {
            kept.push_back(*package.LocalId);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

} // namespace

/*
 * Checks how an installed program is paired with a search result when only names and ids are
 * available. The first test covers the building blocks, which derive candidate names from a
 * display name and reduce a name to a comparable form. The second runs whole correlations, where
 * the best-scoring result is returned, or nothing when the best score is shared or no result fits.
 */
#include "Vestrel/Tamsel/Core/NameCorrelation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

SearchMatch Result(std::string id, std::string name) {
    SearchMatch match;
    match.Id = std::move(id);
    match.Name = std::move(name);
    return match;
}

InstalledPackage Installed(std::string localId, std::string name) {
    InstalledPackage package;
    package.LocalId = std::move(localId);
    package.Name = std::move(name);
    return package;
}

TEST(NameCorrelation, CorrelationNameCandidates) {
    // The trimmed name always comes first, followed by a shortened form if that differs. From
    // "Example Editor 12.3 (x64 en-US)" the version and architecture go, leaving "Example Editor".
    // "x64 Tool" has no second form, since nothing stands before the mark. Inner double spaces
    // survive in the first form and collapse in the second.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Example Editor 12.3 (x64 en-US)", {"Example Editor 12.3 (x64 en-US)", "Example Editor"}},
        {"x64 Tool", {"x64 Tool"}},
        {"Tool (x64)", {"Tool (x64)", "Tool"}},
        {"  Tool  ", {"Tool"}},
        {"Tool x86 Edition", {"Tool x86 Edition", "Tool"}},
        {"Tool (ARM64) Edition", {"Tool (ARM64) Edition", "Tool"}},
        {"7-Zip 23.01", {"7-Zip 23.01", "7-Zip"}},
        {"Big  Gap v2", {"Big  Gap v2", "Big Gap"}},
        {"", {""}},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(NameCorrelation::CorrelationNameCandidates(name), expected) << name;
    }
    // Only ASCII letters and digits remain, in lower case. É is dropped, not turned into e, so
    // "Éditor" contributes just "ditor".
    EXPECT_EQ(NameCorrelation::NormalizeCorrelationName("Ex-ample Éditor 1.2"), "exampleditor12");
}

TEST(NameCorrelation, CorrelateInstalledPackage) {
    struct Case {
        const char* name;
        InstalledPackage installed;
        std::vector<SearchMatch> results;
        bool partial;
        int expected; // index into results, -1 for none
    };
    // A tie at the top gives no match instead of the first result, while 1000 against 950 is a
    // clear win. Partial matching needs the caller's consent and at least six characters: "bcdef"
    // fails and "bcdefg" passes. An installed id starting with MSIX\, in any case, rules out a
    // match even when both id and name are identical.
    const Case cases[] = {
        {"leading words win over a longer name",
         Installed("ARP\\Machine\\X64\\Ed", "Example Editor 12.3 (x64 en-US)"),
         {Result("Example.EditorPro", "Example Editor Pro"), Result("Example.Editor", "Example Editor")},
         true,
         1},
        {"local id scores 1000",
         Installed("ARP\\Machine\\X64\\Thing", "Unrelated"),
         {Result("arp\\machine\\x64\\thing", "Other")},
         false,
         0},
        {"two at 1000 are ambiguous",
         Installed("ARP\\User\\X64\\T", "Tool"),
         {Result("Tool.A", "Tool"), Result("Tool.B", "Tool")},
         false,
         -1},
        {"1000 against 950",
         Installed("ARP\\User\\X64\\T", " Tool"),
         {Result("ARP\\User\\X64\\T", "Other"), Result("Tool", "Tool")},
         true,
         0},
        {"five characters are too short for a partial match",
         Installed("ARP\\User\\X64\\T", "Abcdefgh Tool"),
         {Result("X", "bcdef")},
         true,
         -1},
        {"six characters contained match partially",
         Installed("ARP\\User\\X64\\T", "Abcdefgh Tool"),
         {Result("X", "bcdefg")},
         true,
         0},
        {"no partial match unless allowed",
         Installed("ARP\\User\\X64\\T", "Abcdefgh Tool"),
         {Result("X", "bcdefg")},
         false,
         -1},
        {"MSIX packages are never matched by name",
         Installed("MSIX\\Example_1.0_x64__p", "Example"),
         {Result("MSIX\\Example_1.0_x64__p", "Example")},
         true,
         -1},
        {"MSIX in any case", Installed("msix\\Example_1.0_x64__p", "Example"), {Result("E", "Example")}, true, -1},
        {"letter case does not matter",
         Installed("ARP\\User\\X64\\T", "EXAMPLE tool"),
         {Result("E", "Example Tool")},
         false,
         0},
        {"nothing fits", Installed("ARP\\User\\X64\\T", "Alpha"), {Result("B", "Beta")}, true, -1},
        {"no results", Installed("ARP\\User\\X64\\T", "Alpha"), {}, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto match = NameCorrelation::CorrelateInstalledPackage(c.installed, c.results, c.partial);
        if (c.expected < 0) {
            EXPECT_FALSE(match.has_value());
        } else {
            // Must be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(*match, c.results[static_cast<std::size_t>(c.expected)]);
        }
    }
}

} // namespace

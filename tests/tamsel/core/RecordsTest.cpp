/*
 * Fixes the default values of the core records and the meaning of their equality. Text, numbers
 * and nested records compare by value, but lists and the diagnostics callback are held through
 * shared pointers and compare by identity, so equal contents in separate lists make two records
 * unequal. The equality rules sit in one table of named cases, and a single parameterized test
 * runs each case and compares its answer with the expected one.
 */
#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

TEST(CoreRecords, DefaultsAreThoseTheSourcesAndOptionsPromise) {
    const SourceRecord source("winget", SourceKind::PreIndexed, "https://cdn.example/cache", "Example.Source");
    EXPECT_EQ(source.TrustLevel, "None");
    EXPECT_FALSE(source.Explicit);
    EXPECT_EQ(source.Priority, 0);
    EXPECT_FALSE(source.LastUpdate);

    const RepositoryOptions options;
    EXPECT_EQ(options.UserAgent, "Tamsel/0.1");
    EXPECT_FALSE(options.SourceMode);
    ASSERT_TRUE(options.PreIndexedSourceAutoUpdateInterval);
    EXPECT_EQ(*options.PreIndexedSourceAutoUpdateInterval, std::chrono::minutes(15));

    // Lists with a default start empty; the others start absent.
    const SearchResponse search;
    EXPECT_FALSE(search.Matches);
    ASSERT_TRUE(search.SourceWarnings);
    EXPECT_TRUE(search.SourceWarnings->empty());
    const ListMatch row;
    ASSERT_TRUE(row.PackageFamilyNames && row.ProductCodes && row.UpgradeCodes);
    // Each new row gets empty lists of its own rather than one shared empty list. This is why two
    // default rows are unequal in the table below.
    EXPECT_NE(row.ProductCodes, ListMatch().ProductCodes);
}

// Equal builds its records when called, so a case shares no state with the others, and Expected is
// the answer that operator== must give.
struct EqualityCase {
    const char* Name;
    std::function<bool()> Equal;
    bool Expected;
};

class RecordEquality : public ::testing::TestWithParam<EqualityCase> {};

// Only text is set; the three lists keep their fresh defaults, so two calls give rows that are not
// equal.
ListMatch Row() {
    ListMatch row;
    row.Name = "Editor";
    row.Id = "Vendor.Editor";
    row.InstalledVersion = "1.0";
    return row;
}

const EqualityCase kEqualityCases[] = {
    {"ACopyEqualsItsOriginal",
     [] {
         // Copying a row copies its list pointers, so both rows refer to the same lists and
         // compare equal.
         const ListMatch row = Row();
         const ListMatch copy = row;
         return copy == row;
     },
     true},
    {"EqualContentListsOfTheirOwnDiffer",
     [] {
         ListMatch a = Row();
         ListMatch b = Row();
         a.ProductCodes = MakeList<std::string>({"{A}"});
         b.ProductCodes = MakeList<std::string>({"{A}"});
         return a == b;
     },
     false},
    {"FreshDefaultListsDiffer", [] { return Row() == Row(); }, false},
    {"ASharedListKeepsRowsEqual",
     [] {
         ListMatch a = Row();
         ListMatch b = Row();
         // All three lists have to be shared. One left at its own default would be enough to make
         // the rows differ.
         b.PackageFamilyNames = a.PackageFamilyNames;
         b.ProductCodes = a.ProductCodes;
         b.UpgradeCodes = a.UpgradeCodes;
         return a == b;
     },
     true},
    {"AbsentTextIsNotTheEmptyText",
     [] {
         SearchMatch a;
         SearchMatch b;
         // An optional holding "" is set, so it differs from the unset Moniker of a.
         b.Moniker = std::string();
         return a == b;
     },
     false},
    {"TwoAbsentTextsAreEqual", [] { return SearchMatch() == SearchMatch(); }, true},
    {"TextsCompareCaseSensitively",
     [] {
         SearchMatch a;
         SearchMatch b;
         a.Id = "Vendor.App";
         b.Id = "vendor.app";
         return a == b;
     },
     false},
    {"UnsetAndSetOptionalsDiffer",
     [] {
         RepositoryWarning a;
         RepositoryWarning b;
         // Zero is a value here: a status code of 0 must not count as no status code.
         b.HttpStatusCode = 0;
         return a == b;
     },
     false},
    {"NestedRecordsCompareByValue",
     [] {
         InstalledPackage a;
         // Starting from a copy keeps the members not touched below equal, so the result rests on
         // the two separately built Correlated values.
         InstalledPackage b = a;
         a.Correlated = SearchMatch{};
         b.Correlated = SearchMatch{};
         a.Correlated->Id = b.Correlated->Id = "Vendor.App";
         return a == b;
     },
     true},
    {"LocatorsOfTwoTypesWithOneRowIdDiffer",
     [] { return PreIndexedV1Locator(42) == PreIndexedV2Locator(42, std::nullopt); }, false},
    {"LocatorsOfOneTypeWithOneRowIdAreEqual", [] { return PreIndexedV1Locator(42) == PreIndexedV1Locator(42); }, true},
    {"RestLocatorsCompareTheirVersionListByIdentity",
     [] {
         return RestLocator("Vendor.App", MakeList<VersionKey>({{"1.0", ""}})) ==
                RestLocator("Vendor.App", MakeList<VersionKey>({{"1.0", ""}}));
     },
     false},
    {"LocatedMatchesCompareTheirLocatorsByValue",
     [] {
         // The locators are separate objects, so this case passes only if the comparison looks
         // through the pointers, unlike the one for lists.
         LocatedMatch a{SearchMatch{}, 1, std::make_shared<PreIndexedV2Locator>(7, "abc")};
         LocatedMatch b{SearchMatch{}, 1, std::make_shared<PreIndexedV2Locator>(7, "abc")};
         return a == b;
     },
     true},
    {"LocatedMatchesWithLocatorsOfTwoTypesDiffer",
     [] {
         // Both locators carry row 7, so only their types can tell them apart. Comparing row ids
         // through the base alone would wrongly match them.
         LocatedMatch a{SearchMatch{}, 1, std::make_shared<PreIndexedV1Locator>(7)};
         LocatedMatch b{SearchMatch{}, 1, std::make_shared<PreIndexedV2Locator>(7, std::nullopt)};
         return a == b;
     },
     false},
    {"OptionsCompareTheirCallbackByIdentity",
     [] {
         RepositoryOptions a;
         RepositoryOptions b;
         a.Diagnostics =
             std::make_shared<const std::function<void(const RepositoryWarning&)>>([](const RepositoryWarning&) {});
         // Wraps a copy of the same function in a new shared pointer. std::function has no
         // equality between two functions, so the pointers decide.
         b.Diagnostics = std::make_shared<const std::function<void(const RepositoryWarning&)>>(*a.Diagnostics);
         return a == b;
     },
     false},
};

TEST_P(RecordEquality, FollowsValueRulesWithListsByIdentity) { EXPECT_EQ(GetParam().Equal(), GetParam().Expected); }

// Case names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RecordEquality, ::testing::ValuesIn(kEqualityCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace

/*
 * Checks the exact message texts and the kept data of the exceptions raised for a missing package
 * version, for several matching packages and for a failed source search. A parameterised table
 * builds the first kind from different channel values, and plain tests cover adding a later
 * refresh failure, the shortened list of choices and the search warning. Whole messages are
 * compared, so a change of wording, quoting or spacing must be made here too.
 */
#include "Vestrel/Tamsel/Core/CoreErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;

namespace {

struct MissingVersionCase {
    // Becomes part of the gtest name through the generator below, so it must be unique and hold
    // only letters, digits or underscores.
    const char* Name;
    // Holds a string or nothing, so the table can tell an absent channel from an empty one.
    Text Channel;
    bool WithRefreshFailure;
    const char* Expected;
};

class MissingPackageVersion : public ::testing::TestWithParam<MissingVersionCase> {};

const MissingVersionCase kMissingVersionCases[] = {
    {"WithChannel", "beta", false,
     "Version '1.2.3' with channel 'beta' was not found for package 'A.B' in source 'winget'."},
    {"BlankChannelLeftOut", " \t", false, "Version '1.2.3' was not found for package 'A.B' in source 'winget'."},
    {"EmptyChannelLeftOut", "", false, "Version '1.2.3' was not found for package 'A.B' in source 'winget'."},
    {"AbsentChannelLeftOut", std::nullopt, false,
     "Version '1.2.3' was not found for package 'A.B' in source 'winget'."},
    {"RefreshFailureAppended", std::nullopt, true,
     "Version '1.2.3' was not found for package 'A.B' in source 'winget'. The source refresh also failed: "
     "index download failed"},
};

TEST_P(MissingPackageVersion, MessageNamesVersionChannelPackageAndSource) {
    const auto& c = GetParam();
    const auto failure =
        c.WithRefreshFailure ? std::make_exception_ptr(Lumapak::Core::IoError("index download failed")) : nullptr;
    const MissingPackageVersionException error("A.B", "winget", "1.2.3", c.Channel, failure);
    EXPECT_STREQ(error.what(), c.Expected);
    EXPECT_EQ(error.PackageId(), "A.B");
    // The channel comes back as given: " \t" is left out of the message but is neither trimmed nor
    // turned into nothing.
    EXPECT_EQ(error.Channel(), c.Channel);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingPackageVersion, ::testing::ValuesIn(kMissingVersionCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

TEST(CoreErrors, ALaterRefreshFailureKeepsTheFirstErrorsTexts) {
    const MissingPackageVersionException first("A.B", "winget", "2.0", "beta");
    // Version, channel, package and source come from the first error; only the text of the
    // runtime_error is added.
    const MissingPackageVersionException later(first, std::make_exception_ptr(std::runtime_error("timed out")));
    EXPECT_STREQ(later.what(), "Version '2.0' with channel 'beta' was not found for package 'A.B' in source "
                               "'winget'. The source refresh also failed: timed out");
    EXPECT_EQ(later.SourceName(), "winget");
    EXPECT_TRUE(later.RefreshFailure());
    // Read through the base class to show that the type name is still that of the derived one.
    const Lumapak::Core::InvalidOperationError& base = later;
    EXPECT_STREQ(base.TypeName(), "MissingPackageVersionException");
}

TEST(CoreErrors, MultipleMatchesListTenChoicesAndKeepAll) {
    std::vector<SearchMatch> matches;
    // Twelve matches exceed the ten that the message names, so the last two are found only in
    // Matches().
    for (int i = 0; i < 12; ++i) {
        SearchMatch match;
        match.Name = "App " + std::to_string(i);
        match.Id = "Vendor.App" + std::to_string(i);
        // A match without a source name shows as empty parentheses and is not dropped.
        match.SourceName = i == 1 ? Text() : Text("winget");
        matches.push_back(match);
    }
    const MultiplePackageMatchesException error(matches);
    std::string expected = "multiple packages matched: App 0 [Vendor.App0] (winget), App 1 [Vendor.App1] ()";
    for (int i = 2; i < 10; ++i) {
        expected += ", App " + std::to_string(i) + " [Vendor.App" + std::to_string(i) + "] (winget)";
    }
    EXPECT_EQ(error.what(), expected);
    EXPECT_EQ(error.Matches().size(), 12U);
    EXPECT_EQ(error.Matches()[11], matches[11]);
}

TEST(CoreErrors, SourceSearchMessageNamesOperationSourceAndMessage) {
    RepositoryWarning warning;
    warning.Operation = "search";
    warning.SourceName = "msstore";
    warning.Message = "The service answered 503.";
    const auto inner = std::make_exception_ptr(Lumapak::Core::IoError("503"));
    const SourceSearchException error(warning, inner);
    EXPECT_STREQ(error.what(), "Failed during source operation 'search' for 'msstore': The service answered 503.");
    EXPECT_EQ(error.Warning(), warning);
    // Two exception_ptr values are equal only if they hold the same exception object or are both
    // null, so the inner error is passed on, not rebuilt.
    EXPECT_EQ(error.Inner(), inner);

    const SourceSearchException blank(RepositoryWarning{}, nullptr);
    EXPECT_STREQ(blank.what(), "Failed during source operation '' for '': ");
}

} // namespace

/*
 * Asks the token queries in two ways: of the real process, where only relations between the
 * answers can be checked, and of fake facts, where exact answers can. A fake stays in force until
 * the next call replaces it, so the tests pass std::nullopt to bring the real facts back.
 */
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

using namespace Lumapak::Platform;

namespace {

// Whatever the system: the elevation query answers one of its three types, and a full or limited
// token tells the role (a limited token holds the administrators' group for deny only).
TEST(ProcessTokenTest, RealFactsAgreeWithEachOther) {
    SetFakeTokenFacts(std::nullopt);
    const auto elevation = QueryCurrentProcessToken(TokenElevationTypeClass);
    ASSERT_TRUE(elevation.Succeeded) << elevation.LastError;
    EXPECT_GE(elevation.Value, TokenElevationTypeDefault);
    EXPECT_LE(elevation.Value, TokenElevationTypeLimited);
    // The default type leaves the role open, so neither branch checks it.
    if (elevation.Value == TokenElevationTypeFull) {
        EXPECT_TRUE(IsInBuiltInRole(BuiltInAdministratorsRole));
    } else if (elevation.Value == TokenElevationTypeLimited) {
        EXPECT_FALSE(IsInBuiltInRole(BuiltInAdministratorsRole));
    }
    EXPECT_EQ(QueryCurrentProcessToken(1), (TokenQueryResult{false, 0, ErrorInvalidParameter}));
    const auto sid = CurrentUserSid();
    ASSERT_TRUE(sid);
    EXPECT_TRUE(sid->starts_with("S-1-")) << *sid;
}

TEST(ProcessTokenTest, FakeFactsReplaceTheRealOnes) {
    SetFakeTokenFacts(FakeTokenFacts{false, TokenElevationTypeLimited, std::nullopt, false});
    EXPECT_FALSE(IsInBuiltInRole(BuiltInAdministratorsRole));
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass), (TokenQueryResult{true, 3, 0}));

    // The error 5 wins over the type set beside it: the query fails with value 0. The role check
    // throws although the role is set to true.
    SetFakeTokenFacts(FakeTokenFacts{true, TokenElevationTypeFull, 5u, true});
    EXPECT_THROW(IsInBuiltInRole(BuiltInAdministratorsRole), std::system_error);
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass), (TokenQueryResult{false, 0, 5}));
    SetFakeTokenFacts(std::nullopt);
}

TEST(ProcessTokenTest, AFakeUserSidReplacesTheRealOneUntilRestored) {
    const auto real = CurrentUserSid();
    ASSERT_TRUE(real);
    // The inner std::nullopt is a fake answer, "no SID"; the outer one passed at the end means "no
    // fake".
    SetFakeUserSid(FakeUserSid{std::nullopt});
    EXPECT_EQ(CurrentUserSid(), std::nullopt);
    SetFakeUserSid(FakeUserSid{"S-1-5-21-1-2-3-1001"});
    EXPECT_EQ(CurrentUserSid(), "S-1-5-21-1-2-3-1001");
    SetFakeUserSid(std::nullopt);
    EXPECT_EQ(CurrentUserSid(), real);
}

} // namespace

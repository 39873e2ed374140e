#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <unistd.h>

using namespace Lumapak::Platform;

namespace {

TEST(ProcessTokenTest, RealFactsFollowTheEffectiveUser) {
    SetFakeTokenFacts(std::nullopt);
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(IsInBuiltInRole(BuiltInAdministratorsRole), root);
    EXPECT_FALSE(IsInBuiltInRole(545));
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass),
              (TokenQueryResult{true, root ? TokenElevationTypeFull : TokenElevationTypeDefault, 0}));
    EXPECT_EQ(QueryCurrentProcessToken(1), (TokenQueryResult{false, 0, ErrorInvalidParameter}));
    EXPECT_EQ(CurrentUserSid(), "S-1-22-1-" + std::to_string(::geteuid()));
}

TEST(ProcessTokenTest, FakeFactsReplaceTheRealOnes) {
    SetFakeTokenFacts(FakeTokenFacts{false, TokenElevationTypeLimited, std::nullopt, false});
    EXPECT_FALSE(IsInBuiltInRole(BuiltInAdministratorsRole));
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass), (TokenQueryResult{true, 3, 0}));

    SetFakeTokenFacts(FakeTokenFacts{true, TokenElevationTypeFull, 5u, true});
    EXPECT_THROW(IsInBuiltInRole(BuiltInAdministratorsRole), std::system_error);
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass), (TokenQueryResult{false, 0, 5}));
    SetFakeTokenFacts(std::nullopt);
}

TEST(ProcessTokenTest, AFakeUserSidReplacesTheRealOneUntilRestored) {
    SetFakeUserSid(FakeUserSid{std::nullopt});
    EXPECT_EQ(CurrentUserSid(), std::nullopt);
    SetFakeUserSid(FakeUserSid{"S-1-5-21-1-2-3-1001"});
    EXPECT_EQ(CurrentUserSid(), "S-1-5-21-1-2-3-1001");
    SetFakeUserSid(std::nullopt);
    EXPECT_EQ(CurrentUserSid(), "S-1-22-1-" + std::to_string(::geteuid()));
}

} // namespace

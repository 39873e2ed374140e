#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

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

} // namespace

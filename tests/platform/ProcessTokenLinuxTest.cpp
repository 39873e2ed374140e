// The Linux facts of the process token: the role and the elevation follow the effective user id.
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace Lumapak::Platform;

namespace {

TEST(ProcessTokenLinuxTest, RealFactsFollowTheEffectiveUser) {
    SetFakeTokenFacts(std::nullopt);
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(IsInBuiltInRole(BuiltInAdministratorsRole), root);
    EXPECT_FALSE(IsInBuiltInRole(545));
    EXPECT_EQ(QueryCurrentProcessToken(TokenElevationTypeClass),
              (TokenQueryResult{true, root ? TokenElevationTypeFull : TokenElevationTypeDefault, 0}));
    EXPECT_EQ(QueryCurrentProcessToken(1), (TokenQueryResult{false, 0, ErrorInvalidParameter}));
    EXPECT_EQ(CurrentUserSid(), "S-1-22-1-" + std::to_string(::geteuid()));
}

} // namespace

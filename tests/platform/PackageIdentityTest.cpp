/*
 * Checks that the innermost living override decides the reported package identity, and that its
 * end brings back the outer one or, with none left, the default of no identity.
 */
#include "Lumapak/Platform/PackageIdentity.h"

#include <gtest/gtest.h>

using namespace Lumapak::Platform;

namespace {

TEST(PackageIdentityTest, NoneHereUntilATestFakesOneAndOverridesNest) {
    EXPECT_FALSE(HasCurrentPackageIdentity());
    {
        ScopedPackageIdentityOverride packaged(true);
        EXPECT_TRUE(HasCurrentPackageIdentity());
        {
            ScopedPackageIdentityOverride unpackaged(false);
            EXPECT_FALSE(HasCurrentPackageIdentity());
        }
        EXPECT_TRUE(HasCurrentPackageIdentity());
    }
    EXPECT_FALSE(HasCurrentPackageIdentity());
}

} // namespace

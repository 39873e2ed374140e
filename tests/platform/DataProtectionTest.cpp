/*
 * Checks what callers see when protected bytes are opened: the text itself, or a std::system_error
 * with a Windows error code, also on Linux. The helper turns each attempt into a number, so the
 * tests can compare failures of the system's protection and of the reversible test one.
 */
#include "Lumapak/Platform/DataProtection.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

using namespace Lumapak::Platform;

// Gives 0 when Unprotect returns; exceptions of other types pass through and fail the test.
int CodeOfUnprotect(const IDataProtection& protection, std::string_view bytes, std::string_view entropy) {
    try {
        protection.Unprotect(bytes, entropy);
    } catch (const std::system_error& error) {
        EXPECT_EQ(&error.code().category(), &WindowsErrorCategory());
        return error.code().value();
    }
    return 0;
}

TEST(DataProtection, TheSystemProtectionRefusesEveryTextOnLinux) {
    VKZ_ONLY_ON_LINUX("Linux has no data protection; Windows has the user's own");
    EXPECT_EQ(CodeOfUnprotect(*CurrentDataProtection(), "anything", "NuGet"), WindowsErrorNotSupported);
}

TEST(DataProtection, TheTestProtectorOpensOnlyWithItsEntropyAndFailsWithTheInjectedCode) {
    ReversibleTestDataProtection protection;
    const std::string bytes = protection.Protect(std::string("p\0w", 3), "NuGet");
    EXPECT_EQ(protection.Unprotect(bytes, "NuGet"), std::string("p\0w", 3));
    EXPECT_EQ(CodeOfUnprotect(protection, bytes, "Other"), WindowsErrorInvalidData);
    EXPECT_EQ(CodeOfUnprotect(protection, "not protected", "NuGet"), WindowsErrorInvalidData);
    protection.FailWith(-2146893813); // NTE_BAD_KEY_STATE, as a signed code
    // The injected code wins even over bytes and entropy that would open.
    EXPECT_EQ(CodeOfUnprotect(protection, bytes, "NuGet"), -2146893813);
    protection.FailWith(std::nullopt);
    EXPECT_EQ(protection.Unprotect(bytes, "NuGet"), std::string("p\0w", 3));
}

} // namespace

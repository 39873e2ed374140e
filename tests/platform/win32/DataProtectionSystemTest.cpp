// The system's data protection is the user's DPAPI store: what the user protects (as another
// program stored it) comes back only with the entropy it was protected with.

#include "Lumapak/Platform/DataProtection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <windows.h>

#include <dpapi.h>

namespace {

using namespace Lumapak::Platform;

DATA_BLOB BlobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// `clear` protected for the current user, as a program that stores a secret does.
std::string Protect(std::string_view clear, std::string_view entropy) {
    DATA_BLOB input = BlobOf(clear);
    DATA_BLOB optional = BlobOf(entropy);
    DATA_BLOB output{};
    if (!CryptProtectData(&input, nullptr, entropy.empty() ? nullptr : &optional, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        ADD_FAILURE() << "CryptProtectData failed: " << GetLastError();
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(output.pbData), output.cbData);
    LocalFree(output.pbData);
    return bytes;
}

// The Windows code Unprotect fails with; none when it succeeds.
std::optional<int> FailureOf(std::string_view bytes, std::string_view entropy) {
    try {
        SystemDataProtection().Unprotect(bytes, entropy);
    } catch (const std::system_error& error) {
        EXPECT_EQ(&error.code().category(), &WindowsErrorCategory());
        return error.code().value();
    }
    return std::nullopt;
}

TEST(SystemDataProtection, OpensWhatTheUserProtectedOnlyWithItsEntropy) {
    const std::string secret("p\0w-Gr\xC3\xBC\xC3\x9F"
                             "e",
                             11);
    const std::string withEntropy = Protect(secret, "NuGet");
    const std::string without = Protect(secret, "");
    ASSERT_FALSE(withEntropy.empty());
    EXPECT_EQ(SystemDataProtection().Unprotect(withEntropy, "NuGet"), secret);
    EXPECT_EQ(SystemDataProtection().Unprotect(without, ""), secret);
    EXPECT_EQ(CurrentDataProtection()->Unprotect(withEntropy, "NuGet"), secret);

    EXPECT_NE(FailureOf(withEntropy, "Other"), std::nullopt);
    EXPECT_NE(FailureOf(withEntropy, ""), std::nullopt);
    EXPECT_NE(FailureOf("not protected", "NuGet"), std::nullopt);
    EXPECT_NE(FailureOf("", ""), std::nullopt);
}

} // namespace

// A failed COM activation: its message and reason texts, and which failures only mean that the API
// is not there (one short warning and the fallback) rather than an error worth a full report.

#include "Lumapak/PackageEngine/WinGet/WinGetComActivationException.h"

#include <gtest/gtest.h>

namespace {

using Lumapak::PackageEngine::WinGet::WinGetComActivationException;

TEST(WinGetComActivationExceptionTest, ExpectedCodesReadAsTheirReasonsAndCountAsAFallback) {
    struct Case {
        // Kept unsigned so the codes can be written in their usual hexadecimal form; an HRESULT is
        // a signed 32-bit number, hence the casts below.
        std::uint32_t code;
        const char* reason;
        bool expected;
    };
    // Four codes mean that the API is absent and count as a fallback. The last two have no reason
    // text of their own and read as eight hexadecimal digits padded with zeros: 1 becomes
    // 0x00000001.
    const Case cases[] = {
        {0x80040154u, "Class not registered", true},
        {0x80070002u, "File not found", true},
        {0x80070490u, "Element not found", true},
        {0x8000000Fu, "Typename or Namespace was not found in metadata file", true},
        {0x80070005u, "HRESULT 0x80070005", false},
        {0x00000001u, "HRESULT 0x00000001", false},
    };
    for (const auto& c : cases) {
        // The flag is true just for the 0x80070005 row, which shows that it turns that code
        // neither into a fallback nor into another reason.
        const WinGetComActivationException error("C53A4F16-787E-42A4-B304-29EFFB4BF597",
                                                 "00000000-0000-0000-C000-000000000046",
                                                 static_cast<std::int32_t>(c.code), c.code == 0x80070005u);
        EXPECT_EQ(error.Reason(), c.reason) << c.code;
        EXPECT_EQ(error.IsExpectedFallbackCondition(), c.expected) << c.code;
    }
    // The identifiers are in lower case here and the message must repeat them so. It also writes
    // the flag as "True" and ends with the reason.
    const WinGetComActivationException denied("c53a4f16-787e-42a4-b304-29effb4bf597",
                                              "00000000-0000-0000-c000-000000000046",
                                              static_cast<std::int32_t>(0x80070005u), true);
    EXPECT_EQ(denied.HResultHex(), "0x80070005");
    EXPECT_STREQ(denied.what(), "WinGet COM activation failed for CLSID c53a4f16-787e-42a4-b304-29effb4bf597 (IID "
                                "00000000-0000-0000-c000-000000000046, AllowLowerTrustRegistration=True): "
                                "HRESULT 0x80070005");
}

} // namespace

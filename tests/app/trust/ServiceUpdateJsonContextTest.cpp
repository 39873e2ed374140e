/*
 * Checks how the self-update client's JSON records are read and written. Inputs that should fail
 * go through one helper that turns the reader's exception into text, so a table row or a single
 * expectation can look for the part of the message that names the JSON path. Reading is strict,
 * with unknown, missing and wrongly typed members refused, while null is allowed for optional
 * ones. Writing is compared byte for byte and then fed back into the reader, which ties the two
 * directions together.
 */
#include "ServiceUpdateTestSupport.h"

#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

using namespace VkzTest::Trust;

namespace {

// Gives "" when nothing is thrown, which the callers take as accepted. Only InvalidDataError is
// caught; another exception type leaves the helper and makes GoogleTest fail the test.
std::string ReadFailure(const std::function<void()>& read) {
    try {
        read();
    } catch (const Lumapak::Core::InvalidDataError& error) {
        return error.what();
    }
    return "";
}

// Ends in the closing brace of the object, because the claims test cuts off that last character to
// append a further member.
const std::string kRelease = R"({"releaseId":"r","version":"1.1.0","url":"https://u.test/a.exe","size":5,)"
                             R"("sha256":"ab","notes":null,"artifactKind":"authenticode"})";

} // namespace

TEST(ServiceUpdateJsonContextTest, ReadingIsStrictAboutMembersAndNumbers) {
    struct Case {
        const char* name;
        std::string json;
        std::string failure; // part of the reader's message; "" = accepted
    };
    // Null and absent differ: a null endpoint is accepted, but a missing serverTime is refused.
    // Numbers must be written as integers, so 3.0 fails although its value is whole. "Endpoint"
    // leaves the real endpoint missing too, and the expected message shows that the unknown name
    // is reported first.
    const Case cases[] = {
        {"complete", R"({"endpoint":"e","sequence":3,"serverTime":4})", ""},
        {"null endpoint", R"({"endpoint":null,"sequence":3,"serverTime":4})", ""},
        {"missing member", R"({"endpoint":"e","sequence":3})", "$.serverTime is missing"},
        {"unknown member", R"({"endpoint":"e","sequence":3,"serverTime":4,"x":1})", "$.x is not part of the format"},
        {"name in another case", R"({"Endpoint":"e","sequence":3,"serverTime":4})", "$.Endpoint is not part"},
        {"quoted number", R"({"endpoint":"e","sequence":"3","serverTime":4})", "$.sequence could not be read"},
        {"fraction", R"({"endpoint":"e","sequence":3.0,"serverTime":4})", "$.sequence could not be read"},
        {"number as text member", R"({"endpoint":5,"sequence":3,"serverTime":4})", "$.endpoint could not be read"},
        {"malformed", R"({"endpoint":"e",)", "JSON"},
        {"array", R"([])", "could not be read as an object"},
    };
    for (const auto& c : cases) {
        const auto failure = ReadFailure([&] { ServiceUpdateJsonContext::ReadState(c.json); });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "") << c.name;
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
        }
    }
    // The JSON text null is no failure; it yields an empty optional instead of a state.
    EXPECT_EQ(ServiceUpdateJsonContext::ReadState("null"), std::nullopt);
    // The parentheses around the expected value keep the preprocessor from splitting its braces at
    // the commas into further macro arguments.
    EXPECT_EQ(ServiceUpdateJsonContext::ReadState(R"({"endpoint":null,"sequence":3,"serverTime":4})"),
              (ServiceUpdateState{std::nullopt, 3, 4}));
}

TEST(ServiceUpdateJsonContextTest, ClaimsNeedTheReleaseMemberEvenWhenNull) {
    const std::string start = R"({"v":1,"iss":"i","aud":"a","productId":"p","channel":"c","platform":"w","arch":"x",)"
                              R"("currentVersion":"1.0.0","nonce":"n","sequence":1,"iat":2,"exp":3)";
    const auto none = ServiceUpdateJsonContext::ReadClaims(start + R"(,"release":null})");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Release, std::nullopt);
    EXPECT_NE(ReadFailure([&] { ServiceUpdateJsonContext::ReadClaims(start + "}"); }).find("$.release is missing"),
              std::string::npos);
    const auto offered = ServiceUpdateJsonContext::ReadClaims(start + R"(,"release":)" + kRelease + "}");
    // Stops the test here if either optional is empty, since the next expectation dereferences
    // Release.
    ASSERT_TRUE(offered && offered->Release);
    EXPECT_EQ(*offered->Release,
              (ServiceRelease{"r", "1.1.0", "https://u.test/a.exe", 5, "ab", std::nullopt, "authenticode"}));
    // Replaces the closing brace with a fourth-wall-free extra member plus a new brace, so the
    // nested object stays well formed and the message must carry the full path $.release.signer.
    const std::string extra = kRelease.substr(0, kRelease.size() - 1) + R"(,"signer":"x"})";
    EXPECT_NE(ReadFailure([&] {
                  ServiceUpdateJsonContext::ReadClaims(start + R"(,"release":)" + extra + "}");
              }).find("$.release.signer is not part"),
              std::string::npos);
    std::string wide = start + R"(,"release":null})";
    // The 5 replaced characters are exactly "v":1 with its quotes. The new value 2147483648 is
    // 2^31, one above the largest signed 32-bit integer, and must be refused instead of wrapped.
    wide.replace(wide.find(R"("v":1)"), 5, R"("v":2147483648)");
    EXPECT_NE(ReadFailure([&] { ServiceUpdateJsonContext::ReadClaims(wide); }).find("$.v could not be read"),
              std::string::npos);
}

TEST(ServiceUpdateJsonContextTest, WritingIsIndentedWithCrLfInDeclarationOrder) {
    EXPECT_EQ(ServiceUpdateJsonContext::Write(ServiceUpdateState{"https://u.test/e", 7, 1767225600}),
              "{\r\n  \"endpoint\": \"https://u.test/e\",\r\n  \"sequence\": 7,\r\n  \"serverTime\": 1767225600\r\n}");
    // An empty optional is written as null and not left out, which suits a reader that refuses
    // missing members.
    EXPECT_EQ(ServiceUpdateJsonContext::Write(ServiceUpdateResponse{std::nullopt}), "{\r\n  \"metadata\": null\r\n}");
    auto claims = MakeClaims();
    claims.Release = MakeRelease();
    EXPECT_EQ(ServiceUpdateJsonContext::ReadClaims(ServiceUpdateJsonContext::Write(claims)), claims);
}

TEST(ServiceUpdateJsonContextTest, TextFormsNameEveryMemberInOrder) {
    EXPECT_EQ(ToString(ServiceUpdateState{"e", 1, 2}),
              "ServiceUpdateState { Endpoint = e, Sequence = 1, ServerTime = 2 }");
    // An empty optional prints as nothing, so the text reads "Kid = ," with a space before the
    // comma.
    EXPECT_EQ(ToString(ServiceUpdateHeader{"ES256", std::nullopt, "t"}),
              "ServiceUpdateHeader { Alg = ES256, Kid = , Typ = t }");
}

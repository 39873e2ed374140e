/*
 * Checks the converters for two opaque tokens, the policy store token and the validation receipt,
 * and the separate step that makes tokens secret for the log. Reading, writing and validating
 * apply the same rules on length and characters and must leave the log redaction untouched.
 * RegisterTokenSecrets is what adds the tokens of an error response to the redaction, provided
 * they are long enough. That redaction state is reached through static calls and nothing here
 * clears it, so new tests should use token values that do not occur in another test's plain text.
 */
#include "Vestrel/Ilvane/Policy/Api/OpaqueStringJsonConverter.h"
#include "Vestrel/Ilvane/Policy/Api/PolicyMessages.h"
#include "Vestrel/Ilvane/Policy/Api/TokenSecrets.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Lumapak::Core::Logging::SecretRedaction;

namespace {

// The messages are compared in full, so new wording or a new limit in a converter has to be
// repeated here. Both tokens follow the same character rule and differ in their maximum, 512
// against 2048.
constexpr std::string_view kStoreLength = "PolicyStoreToken must contain between 1 and 512 characters.";
constexpr std::string_view kStoreCharacters =
    "PolicyStoreToken must use safe printable ASCII characters and start with an ASCII alphanumeric character.";
constexpr std::string_view kReceiptLength = "PolicyValidationReceipt must contain between 1 and 2048 characters.";
constexpr std::string_view kReceiptCharacters =
    "PolicyValidationReceipt must use safe printable ASCII characters and start with an ASCII alphanumeric "
    "character.";

// Adds quotes and escapes nothing, so a case can pass JSON escapes through, but a bare quote or
// backslash in the text would break the JSON.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

TEST(OpaqueStringJsonConverter, ReadsOnlySafeTokensOfTheAllowedLength) {
    const auto& store = Api::PolicyStoreTokenJsonConverter;
    const auto& receipt = Api::PolicyValidationReceiptJsonConverter;
    struct Case {
        const Api::OpaqueStringJsonConverter* Converter;
        std::string Json;
        std::string Message; // empty: read as the string's text
    };
    // The length is checked before the characters. 511 letters plus U+00E9 are 512 units and fail
    // on the character, although they take 513 bytes in UTF-8. U+1F600 counts as two units, so
    // 2046 letters plus it make 2048 and fail on the character, while 2047 plus it make 2049 and
    // fail on the length. The doubled backslashes leave an escape for the JSON parser, so the
    // rules see the decoded character.
    const std::vector<Case> cases = {
        {&store, Quoted(std::string(512, 'a')), ""},
        {&store, Quoted(std::string(513, 'a')), std::string(kStoreLength)},
        {&receipt, Quoted(std::string(2048, 'Z')), ""},
        {&receipt, Quoted(std::string(2049, 'Z')), std::string(kReceiptLength)},
        {&store, Quoted("0a-b.c:d_e~f"), ""},
        {&store, Quoted(""), std::string(kStoreLength)},
        {&store, Quoted("-abc"), std::string(kStoreCharacters)},
        {&store, Quoted(".abc"), std::string(kStoreCharacters)},
        {&store, Quoted(":abc"), std::string(kStoreCharacters)},
        {&store, Quoted("_abc"), std::string(kStoreCharacters)},
        {&store, Quoted("~abc"), std::string(kStoreCharacters)},
        {&store, Quoted("ab c"), std::string(kStoreCharacters)},
        {&receipt, Quoted("abc/def+ghi=="), std::string(kReceiptCharacters)},
        {&store, Quoted("caf\\u00e9"), std::string(kStoreCharacters)},
        // Lengths count UTF-16 code units: a text within the limit that holds a non-ASCII letter is
        // refused for its characters, one beyond it for its length.
        {&store, Quoted(std::string(511, 'a') + "\u00e9"), std::string(kStoreCharacters)},
        {&store, Quoted(std::string(512, 'a') + "\u00e9"), std::string(kStoreLength)},
        {&receipt, Quoted(std::string(2046, 'Z') + "\U0001F600"), std::string(kReceiptCharacters)},
        {&receipt, Quoted(std::string(2047, 'Z') + "\U0001F600"), std::string(kReceiptLength)},
        {&store, Quoted("a\\u0000"), std::string(kStoreCharacters)},
        {&receipt, "42", "PolicyValidationReceipt must be a string."},
        {&store, "true", "PolicyStoreToken must be a string."},
        {&store, "[\"a\"]", "PolicyStoreToken must be a string."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json.substr(0, 40));
        // Parsed outside the try block, so a case with broken JSON ends the test instead of
        // passing for a refusal by the converter.
        const Model::ExactJsonValue json = Model::ParseExactJson(c.Json);
        if (c.Message.empty()) {
            EXPECT_EQ(c.Converter->Read(json), json.Text);
            continue;
        }
        try {
            // The path passed in must come back unchanged in the error, which lets a caller point
            // to the member at fault.
            c.Converter->Read(json, "$.Management.StoreToken");
            ADD_FAILURE() << "read";
        } catch (const Model::PolicyJsonError& error) {
            EXPECT_EQ(error.what(), c.Message);
            EXPECT_EQ(error.Path(), "$.Management.StoreToken");
        }
    }
}

TEST(OpaqueStringJsonConverter, WritingChecksTheTokenFirst) {
    EXPECT_EQ(Model::WriteExactJson(Api::PolicyStoreTokenJsonConverter.Write("v1:abc")), R"("v1:abc")");
    try {
        // The leading space breaks the rule on the first character, so no JSON may come out.
        Api::PolicyStoreTokenJsonConverter.Write(" v1");
        ADD_FAILURE() << "written";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_EQ(error.what(), kStoreCharacters);
    }
}

TEST(OpaqueStringJsonConverter, TheGuardOnlyChecksAndLeavesTheLogRedactionAlone) {
    // A one-letter token once turned every later "e" of the log into the mask.
    const std::string line = "Install of Vendor.Tool 1.2.3 failed";
    const std::string longToken = "store-7f3a9c1e-5b2d-4e11";
    // A single letter is a valid token, and "e" occurs in the log line above, so any registration
    // by the converter would change that line.
    Api::PolicyStoreTokenJsonConverter.Read(Model::ExactJsonValue::String("e"));
    Api::PolicyStoreTokenJsonConverter.Read(Model::ExactJsonValue::String(longToken));
    Api::PolicyValidationReceiptJsonConverter.Write("receipt.5b2d4e-91c2-77ab");
    EXPECT_EQ(SecretRedaction::Redact(line), line);
    EXPECT_EQ(SecretRedaction::Redact(longToken), longToken);
    // Its refusals do not quote the token.
    try {
        Api::PolicyStoreTokenJsonConverter.Validate("bad token 91c2");
        ADD_FAILURE() << "accepted";
    } catch (const Model::PolicyJsonError& error) {
        // The searched part stands in the refused token, so finding it in the message would mean
        // that the token leaks into errors.
        EXPECT_EQ(std::string(error.what()).find("91c2"), std::string::npos);
    }
}

TEST(TokenSecrets, AnErrorResponsesTokensOfDistinctiveLengthBecomeSecrets) {
    // Exactly the minimum length, the shortest token that must be masked; shortStore below is one
    // character shorter and must stay readable.
    const std::string store(Api::MinimumSecretTokenLength, 'S');
    const std::string receipt = "receipt.5b2d4e-91c2-77ab";
    const std::string shortStore(Api::MinimumSecretTokenLength - 1, 'T');
    Api::ErrorResponse error;
    error.Code = Api::ErrorCode::StalePolicyStoreToken;
    // emplace creates the optional part and returns a reference to it, so the token can be set in
    // the same statement.
    error.Management.emplace().StoreToken.Value = store;
    error.Validation.emplace().ValidationReceipt = Api::PolicyValidationReceipt{receipt};
    Api::RegisterTokenSecrets(error);
    Api::ErrorResponse shortOnes;
    shortOnes.Management.emplace().StoreToken.Value = shortStore;
    shortOnes.Validation.emplace().ValidationReceipt = Api::PolicyValidationReceipt{"e"};
    Api::RegisterTokenSecrets(shortOnes);
    // A response with neither part must be accepted without an exception.
    Api::RegisterTokenSecrets(Api::ErrorResponse{});

    const std::string mask(SecretRedaction::Mask);
    // The words around the tokens stay, including "receipt", because the whole token is replaced
    // and not its pieces.
    EXPECT_EQ(SecretRedaction::Redact("token " + store + " receipt " + receipt), "token " + mask + " receipt " + mask);
    // Holds the short store token and several times the letter "e", the short receipt, so it stays
    // unchanged only if neither was registered.
    const std::string plain = "Install of Vendor.Tool 1.2.3 failed: " + shortStore;
    EXPECT_EQ(SecretRedaction::Redact(plain), plain);
}

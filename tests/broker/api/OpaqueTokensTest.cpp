#include "Vestrel/Ilvane/Policy/Api/OpaqueStringJsonConverter.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Lumapak::Core::Logging::SecretRedaction;

namespace {

constexpr std::string_view kStoreLength = "PolicyStoreToken must contain between 1 and 512 characters.";
constexpr std::string_view kStoreCharacters =
    "PolicyStoreToken must use safe printable ASCII characters and start with an ASCII alphanumeric character.";
constexpr std::string_view kReceiptLength = "PolicyValidationReceipt must contain between 1 and 2048 characters.";
constexpr std::string_view kReceiptCharacters =
    "PolicyValidationReceipt must use safe printable ASCII characters and start with an ASCII alphanumeric "
    "character.";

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
        {&store, Quoted("a\\u0000"), std::string(kStoreCharacters)},
        {&receipt, "42", "PolicyValidationReceipt must be a string."},
        {&store, "true", "PolicyStoreToken must be a string."},
        {&store, "[\"a\"]", "PolicyStoreToken must be a string."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Json.substr(0, 40));
        const Model::ExactJsonValue json = Model::ParseExactJson(c.Json);
        if (c.Message.empty()) {
            EXPECT_EQ(c.Converter->Read(json), json.Text);
            continue;
        }
        try {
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
        Api::PolicyStoreTokenJsonConverter.Write(" v1");
        ADD_FAILURE() << "written";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_EQ(error.what(), kStoreCharacters);
    }
}

TEST(OpaqueStringJsonConverter, TokensReadOrWrittenNeverReachALog) {
    const std::string read = "store-7f3a9c1e";
    const std::string written = "receipt.5b2d4e";
    Api::PolicyStoreTokenJsonConverter.Read(Model::ExactJsonValue::String(read));
    Api::PolicyValidationReceiptJsonConverter.Write(written);
    const std::string line = SecretRedaction::Redact("token " + read + " receipt " + written);
    EXPECT_EQ(line.find(read), std::string::npos) << line;
    EXPECT_EQ(line.find(written), std::string::npos) << line;
    // A refused token is no secret of ours, and its refusal does not quote it.
    try {
        Api::PolicyStoreTokenJsonConverter.Validate("bad token 91c2");
        ADD_FAILURE() << "accepted";
    } catch (const Model::PolicyJsonError& error) {
        EXPECT_EQ(std::string(error.what()).find("91c2"), std::string::npos);
    }
}

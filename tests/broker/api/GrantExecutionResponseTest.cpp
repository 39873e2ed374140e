/*
 * Checks how a grant execution response is read from JSON, validated and written back. Most cases
 * start from one valid document, change a single place by text replacement and compare the exact
 * message of the PolicyJsonError, or expect none. The same rules must hold in both directions, so
 * writing a bad object is refused too. One test runs four ways of reading side by side, because
 * they must report an invalid string alike, with the reader's own error nested inside.
 */
#include "Vestrel/Ilvane/Policy/Api/GrantExecutionResponse.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Api::GrantExecutionResponseConverter;
using Model::PolicyJsonError;

namespace {

// The cases find their places by exact text, so a change here must be carried into their search
// strings. The timestamps use both accepted spellings of zero offset, Z and +00:00, and one has a
// fraction.
const std::string kValid =
    R"({"ResponseKind":"GrantExecutionResponse","ResponseVersion":"1.0",)"
    R"("Server":{"ServerVersion":"2.1","Transport":"HttpNamedPipe"},"RequestId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
    R"("ReceivedAt":"2025-01-02T03:04:05Z","CompletedAt":"2025-01-02T03:04:06+00:00",)"
    R"("Request":{"Manager":"Winget","Source":"winget","PackageId":"Vendor.Tool","Operation":"Install"},)"
    R"("Authorization":{"Kind":"RemoteGrant"},"Operation":{"OperationId":"op-1","Status":"Running",)"
    R"("SubmittedAt":"2025-01-02T03:04:05.5Z","EventChannel":{"Kind":"LocalPipe","Path":"grant-pipe"}}})";

// Works on a copy and changes the first match. "2025-01-02T03:04:05Z" hits ReceivedAt and not
// SubmittedAt, which has ".5" before its Z. If nothing matches, the expectation reports the search
// text and std::string::replace then throws out_of_range, so a stale case cannot pass unnoticed.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Catches PolicyJsonError alone; another exception type escapes and fails the test instead of
// counting as a refusal.
std::optional<std::string> RefusalOf(const std::string& text) {
    try {
        GrantExecutionResponseConverter::Read(std::string_view(text));
    } catch (const PolicyJsonError& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace

TEST(GrantExecutionResponse, TheValidatorRunsItsRulesInOrderWithTheirMessages) {
    // One character that takes four bytes in UTF-8 and two units in UTF-16. 128 of them make 512
    // bytes or 256 units and must still pass the limit of 128, which shows that the limit counts
    // code points.
    const std::string wide = "\xF0\x9F\x98\x80";
    std::string wideVersion;
    for (int i = 0; i < 128; ++i) {
        wideVersion += wide;
    }
    struct Case {
        std::string Name;
        std::string Text;
        std::optional<std::string> Message;
    };
    // Where a document breaks two rules, the message shows which one runs first: with both an
    // extra member and no Operation, the extra member is reported. A null EventChannel counts as
    // absent, whereas an empty object is checked and lacks its Kind. A null Operation is refused
    // because that member is required. Each length limit is tried at its last allowed size and one
    // above it. February 30 has the right shape and fails as a date.
    const std::vector<Case> cases = {
        {"valid", kValid, std::nullopt},
        {"empty request",
         Replace(kValid, R"({"Manager":"Winget","Source":"winget","PackageId":"Vendor.Tool","Operation":"Install"})",
                 "{}"),
         std::nullopt},
        {"manager in lower case", Replace(kValid, R"("Manager":"Winget")", R"("Manager":"winget")"),
         "$.Request.Manager is not an allowed value."},
        {"manager as a number", Replace(kValid, R"("Manager":"Winget")", R"("Manager":0)"),
         "$.Request.Manager must be a string."},
        {"unknown before missing",
         Replace(
             Replace(kValid, R"("ResponseKind":"GrantExecutionResponse",)",
                     R"("ResponseKind":"GrantExecutionResponse","Extra":1,)"),
             R"(,"Operation":{"OperationId":"op-1","Status":"Running","SubmittedAt":"2025-01-02T03:04:05.5Z","EventChannel":{"Kind":"LocalPipe","Path":"grant-pipe"}})",
             ""),
         "$ contains the unknown member 'Extra'."},
        {"operation null",
         Replace(
             kValid,
             R"("Operation":{"OperationId":"op-1","Status":"Running","SubmittedAt":"2025-01-02T03:04:05.5Z","EventChannel":{"Kind":"LocalPipe","Path":"grant-pipe"}})",
             R"("Operation":null)"),
         "$.Operation is required and must not be null."},
        {"event channel null", Replace(kValid, R"({"Kind":"LocalPipe","Path":"grant-pipe"})", "null"), std::nullopt},
        {"event channel empty", Replace(kValid, R"({"Kind":"LocalPipe","Path":"grant-pipe"})", "{}"),
         "$.Operation.EventChannel.Kind is required and must not be null."},
        {"event channel an array", Replace(kValid, R"({"Kind":"LocalPipe","Path":"grant-pipe"})", "[]"),
         "$.Operation.EventChannel must be a JSON object."},
        {"request id upper case", Replace(kValid, "0f8fad5b-d9cb", "0F8FAD5B-D9CB"),
         "$.RequestId must be a lowercase hyphenated UUID."},
        {"request id in braces",
         Replace(kValid, R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")"),
         "$.RequestId must be a lowercase hyphenated UUID."},
        {"request id after a space", Replace(kValid, R"("0f8fad5b-)", R"(" 0f8fad5b-)"),
         "$.RequestId must be a lowercase hyphenated UUID."},
        {"offset other than zero", Replace(kValid, "2025-01-02T03:04:05Z", "2025-01-02T03:04:05+02:00"),
         "$.ReceivedAt must be an RFC 3339 UTC timestamp."},
        {"no such day", Replace(kValid, "2025-01-02T03:04:06+00:00", "2025-02-30T00:00:00Z"),
         "$.CompletedAt must be an RFC 3339 UTC timestamp."},
        {"server version of 128", Replace(kValid, R"("2.1")", "\"" + std::string(128, 'v') + "\""), std::nullopt},
        {"server version of 128 far-plane characters", Replace(kValid, R"("2.1")", "\"" + wideVersion + "\""),
         std::nullopt},
        {"server version of 129", Replace(kValid, R"("2.1")", "\"" + std::string(129, 'v') + "\""),
         "$.Server.ServerVersion must be 1 to 128 characters."},
        {"server version empty", Replace(kValid, R"("2.1")", R"("")"),
         "$.Server.ServerVersion must be 1 to 128 characters."},
        {"path of 1024", Replace(kValid, R"("grant-pipe")", "\"" + std::string(1024, 'p') + "\""), std::nullopt},
        {"path of 1025", Replace(kValid, R"("grant-pipe")", "\"" + std::string(1025, 'p') + "\""),
         "$.Operation.EventChannel.Path must be 1 to 1024 characters."},
        {"version 1.1", Replace(kValid, R"("ResponseVersion":"1.0")", R"("ResponseVersion":"1.1")"),
         "$.ResponseVersion is not an allowed value."},
        {"status in lower case", Replace(kValid, R"("Running")", R"("running")"),
         "$.Operation.Status is not an allowed value."},
        {"transport as a number", Replace(kValid, R"("Transport":"HttpNamedPipe")", R"("Transport":0)"),
         "$.Server.Transport must be a string."},
        {"operation id pattern", Replace(kValid, R"("op-1")", R"("-op")"),
         "$.Operation.OperationId is not in the allowed format."},
        {"package id pattern", Replace(kValid, R"("Vendor.Tool")", R"("Vendor Tool")"),
         "$.Request.PackageId is not in the allowed format."},
        {"lone surrogate", Replace(kValid, R"("Source":"winget")", R"("Source":"\ud800")"),
         "The grant response contains an invalid string value."},
        {"null body", "null", "A grant response must be a JSON object, not null."},
        {"array body", "[]", "$ must be a JSON object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Comparing optionals covers both sides: an unexpected refusal and an unexpected
        // acceptance each show up as a mismatch.
        EXPECT_EQ(RefusalOf(c.Text), c.Message);
    }
}

TEST(GrantExecutionResponse, EveryReadNamesAStringThatIsNoTextInTheGrantsWordsWithTheReadersCause) {
    using Api::BrokerSerializer;
    const std::string text = Replace(kValid, R"("Source":"winget")", R"("Source":"\ud800")");
    // The lambdas capture text by reference and drop what they read, since the exception is the
    // result of interest.
    const std::vector<std::pair<std::string, std::function<void()>>> reads = {
        {"converter", [&] { GrantExecutionResponseConverter::Read(std::string_view(text)); }},
        {"validator", [&] { Api::GrantResponseValidator::Validate(text); }},
        {"lenient", [&] { BrokerSerializer::Deserialize<Api::GrantExecutionResponse>(text); }},
        {"strict", [&] { BrokerSerializer::DeserializeStrict<Api::GrantExecutionResponse>(text); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        try {
            read();
            ADD_FAILURE() << "read";
        } catch (const PolicyJsonError& error) {
            EXPECT_STREQ(error.what(), "The grant response contains an invalid string value.");
            try {
                // Throws the nested exception if there is one and otherwise simply returns, in
                // which case the next line reports the missing cause.
                std::rethrow_if_nested(error);
                ADD_FAILURE() << "no cause";
            } catch (const Model::PolicyJsonStringError& cause) {
                // Only the fixed beginning is compared; the byte position after it is left open.
                EXPECT_TRUE(std::string(cause.what()).starts_with("The JSON text is not valid at byte "))
                    << cause.what();
            }
        }
    }
}

TEST(GrantExecutionResponse, AValidResponseReadsAndIsWrittenBackInTableOrder) {
    const auto response = GrantExecutionResponseConverter::Read(std::string_view(kValid));
    EXPECT_EQ(response.Operation.OperationId, "op-1");
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(response.Operation.EventChannel.has_value());
    EXPECT_EQ(response.Operation.EventChannel->Path, "grant-pipe");
    const std::string written = GrantExecutionResponseConverter::Write(response);
    EXPECT_EQ(
        written,
        R"({"ResponseKind":"GrantExecutionResponse","ResponseVersion":"1.0",)"
        R"("Server":{"ServerVersion":"2.1","Transport":"HttpNamedPipe"},)"
        R"("RequestId":"0f8fad5b-d9cb-469f-a165-70867728950e","ReceivedAt":"2025-01-02T03:04:05\u002B00:00",)"
        R"("CompletedAt":"2025-01-02T03:04:06\u002B00:00","Request":{"Manager":"Winget","Source":"winget",)"
        R"("PackageId":"Vendor.Tool","Operation":"Install"},"Authorization":{"Kind":"RemoteGrant"},)"
        R"("Operation":{"OperationId":"op-1","Status":"Running","SubmittedAt":"2025-01-02T03:04:05.5\u002B00:00",)"
        R"("EventChannel":{"Kind":"LocalPipe","Path":"grant-pipe"}}})");
    // Reading the written text and writing it again must change nothing, which also proves that
    // the escaped plus sign is read back as a plus.
    EXPECT_EQ(GrantExecutionResponseConverter::Write(GrantExecutionResponseConverter::Read(std::string_view(written))),
              written);
}

TEST(GrantExecutionResponse, WritingRefusesWhatTheValidatorRefuses) {
    // The return type is spelled out because the two return statements give different types, which
    // a lambda could not deduce.
    const auto refusal = [](const Api::GrantExecutionResponse& response) -> std::optional<std::string> {
        try {
            GrantExecutionResponseConverter::Write(response);
        } catch (const PolicyJsonError& error) {
            return error.what();
        }
        return std::nullopt;
    };
    // A default object is first refused for its empty server version, not for the kind or the
    // version that come before it in the order of members.
    EXPECT_EQ(refusal(Api::GrantExecutionResponse{}), "$.Server.ServerVersion must be 1 to 128 characters.");
    auto response = GrantExecutionResponseConverter::Read(std::string_view(kValid));
    // Keeps the instant and changes the offset to one hour, so the refusal is due to the offset
    // alone.
    response.ReceivedAt = Model::Timestamp(response.ReceivedAt.Instant(), std::chrono::minutes(60));
    EXPECT_EQ(refusal(response), "$.ReceivedAt must be an RFC 3339 UTC timestamp.");
    // The contexts' own reading checks the kind and the version as they are met.
    EXPECT_THROW(
        {
            try {
                Model::ReadExact<Api::GrantExecutionResponse>(
                    Replace(kValid, R"("ResponseVersion":"1.0")", R"("ResponseVersion":"1.1")"),
                    Api::BrokerSerializerContext);
            } catch (const PolicyJsonError& error) {
                EXPECT_STREQ(error.what(), "ResponseVersion must be '1.0', but was '1.1'.");
                // Without this rethrow EXPECT_THROW would see no exception and fail.
                throw;
            }
        },
        PolicyJsonError);
}

/*
 * Checks how package, status and cancel requests are written and read as JSON, and how broker
 * enumerations are parsed and written. Refusals are compared by message and path under the
 * ordinary and the strict context. Accepted input is read once, then checked partly on the
 * resulting object and partly on the text written from it. The enumeration test works on single
 * JSON values instead of whole documents, and so covers number, name and list forms that the
 * request tests barely touch.
 */
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::ExactJsonValue;
using Model::PolicyJsonError;

namespace {

// Keeps message and path apart, so a mismatch in either one fails the comparison. The defaulted
// operator is what lets EXPECT_EQ compare two optional refusals.
struct Refusal {
    std::string Message;
    std::string Path;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// Returns the refusal of a read, or nothing when the read succeeds. PolicyJsonError alone counts
// as a refusal; other exceptions pass through to the test framework.
template <class F> std::optional<Refusal> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return Refusal{error.what(), error.Path()};
    }
    return std::nullopt;
}

// Takes the complete Options value, braces included. The kind is supplied because it is a required
// member, and a request without it would be refused whatever its options hold.
std::string WithOptions(std::string_view options) {
    return R"({"RequestKind":"PackageRequest","Options":)" + std::string(options) + "}";
}

} // namespace

TEST(PackageRequests, ANewRequestIsWrittenWithItsPresetsAndNoAbsentMember) {
    EXPECT_EQ(Model::WriteExact(Api::PackageRequest{}, Api::BrokerSerializerContext),
              R"({"RequestKind":"PackageRequest","RequestVersion":"1.0","RequestId":"",)"
              R"("CreatedAt":"0001-01-01T00:00:00\u002B00:00","Operation":"Install","Manager":"Winget",)"
              R"("Source":{"Name":""},"Package":{"Id":""},"Options":{"Interactive":false,"SkipHashCheck":false,)"
              R"("PreRelease":false,"CustomParameters":[],"KillBeforeOperation":[],"UninstallPrevious":false,)"
              R"("NoUpgrade":false},"Client":{"Transport":"HttpNamedPipe","RequestedElevation":"Standard",)"
              R"("EffectiveUser":"","ClientExecutablePath":"","ClientVersion":""},"IncludeCommandPreview":false,)"
              R"("CaptureOutput":false})");
    // The strict context is used for writing here and still fills in the version and the nested
    // Client from their presets.
    Api::StatusRequest status;
    status.OperationId = "op-1";
    EXPECT_EQ(Model::WriteExact(status, Api::BrokerStrictSerializerContext),
              R"({"RequestKind":"StatusRequest","RequestVersion":"1.0","OperationId":"op-1","Client":{)"
              R"("Transport":"HttpNamedPipe","RequestedElevation":"Standard","EffectiveUser":"",)"
              R"("ClientExecutablePath":"","ClientVersion":""}})");
    // The 31 characters run through the comma after the kind: 1 for the brace, 13 for the quoted
    // name, 1 for the colon, 15 for the quoted kind and 1 for the comma. A change to either name
    // needs a new count.
    EXPECT_EQ(Model::WriteExact(Api::CancelRequest{}, Api::BrokerSerializerContext).substr(0, 31),
              R"({"RequestKind":"CancelRequest",)");
}

TEST(PackageRequests, ReadingChecksKindNullRulesAndUnknownMembersPerContext) {
    struct Case {
        std::string Name;
        std::string Text;
        std::optional<Refusal> Lenient; // none: read
        std::optional<Refusal> Strict;
    };
    // A missing member is reported at the object that lacks it, here the root. A wrong value is
    // reported at its own path, as in the next constant.
    const Refusal missingKind{"The JSON object at $ lacks required members of PackageRequest: RequestKind.", "$"};
    const Refusal statusKind{"RequestKind must be 'PackageRequest', but was 'StatusRequest'.", "$.RequestKind"};
    // Member names and the kind are matched in exact letter case. With requestKind the ordinary
    // context skips an unknown member and then finds the kind missing, but the strict one stops at
    // the unknown member first. The row with Interactive at the root shows the order of checks:
    // the wrong kind is refused before the later member is reached, or the strict message would
    // name $.Interactive.
    const std::vector<Case> cases = {
        {"kind only", R"({"RequestKind":"PackageRequest"})", std::nullopt, std::nullopt},
        {"empty object", "{}", missingKind, missingKind},
        {"another request's kind", R"({"RequestKind":"StatusRequest"})", statusKind, statusKind},
        {"kind in lower case", R"({"RequestKind":"packagerequest"})",
         Refusal{"RequestKind must be 'PackageRequest', but was 'packagerequest'.", "$.RequestKind"},
         Refusal{"RequestKind must be 'PackageRequest', but was 'packagerequest'.", "$.RequestKind"}},
        {"kind null", R"({"RequestKind":null})",
         Refusal{"The JSON value at $.RequestKind must not be null: PackageRequest.RequestKind is never null.",
                 "$.RequestKind"},
         Refusal{"The JSON value at $.RequestKind must not be null: PackageRequest.RequestKind is never null.",
                 "$.RequestKind"}},
        {"kind name in lower case", R"({"requestKind":"PackageRequest"})", missingKind,
         Refusal{"The JSON member at $.requestKind is not a member of PackageRequest.", "$.requestKind"}},
        {"the kind is checked as it is met", R"({"RequestKind":"StatusRequest","Interactive":null})", statusKind,
         statusKind},
        {"version null", R"({"RequestKind":"PackageRequest","RequestVersion":null})",
         Refusal{"The JSON value at $.RequestVersion must not be null: PackageRequest.RequestVersion is never null.",
                 "$.RequestVersion"},
         Refusal{"The JSON value at $.RequestVersion must not be null: PackageRequest.RequestVersion is never null.",
                 "$.RequestVersion"}},
        {"source name null", R"({"RequestKind":"PackageRequest","Source":{"Name":null}})",
         Refusal{"The JSON value at $.Source.Name must not be null: RequestSource.Name is never null.",
                 "$.Source.Name"},
         Refusal{"The JSON value at $.Source.Name must not be null: RequestSource.Name is never null.",
                 "$.Source.Name"}},
        {"parameters null", WithOptions(R"({"CustomParameters":null})"),
         Refusal{"The JSON value at $.Options.CustomParameters must not be null: RequestOptions.CustomParameters is "
                 "never null.",
                 "$.Options.CustomParameters"},
         Refusal{"The JSON value at $.Options.CustomParameters must not be null: RequestOptions.CustomParameters is "
                 "never null.",
                 "$.Options.CustomParameters"}},
        {"interactive null", WithOptions(R"({"Interactive":null})"),
         Refusal{"The JSON value at $.Options.Interactive must not be null: RequestOptions.Interactive is never null.",
                 "$.Options.Interactive"},
         Refusal{"The JSON value at $.Options.Interactive must not be null: RequestOptions.Interactive is never null.",
                 "$.Options.Interactive"}},
        {"extra options member", WithOptions(R"({"Extra":[1,{"a":null}]})"), std::nullopt,
         Refusal{"The JSON member at $.Options.Extra is not a member of RequestOptions.", "$.Options.Extra"}},
        {"timestamp without offset", R"({"RequestKind":"PackageRequest","CreatedAt":"2025-03-01T10:00:00"})",
         Refusal{"The JSON value at $.CreatedAt must be an ISO 8601 date and time with an offset.", "$.CreatedAt"},
         Refusal{"The JSON value at $.CreatedAt must be an ISO 8601 date and time with an offset.", "$.CreatedAt"}},
        {"operation not a member", R"({"RequestKind":"PackageRequest","Operation":"Remove"})",
         Refusal{"The JSON value at $.Operation must be a name or number of Operation.", "$.Operation"},
         Refusal{"The JSON value at $.Operation must be a name or number of Operation.", "$.Operation"}},
    };
    // Both reads take the same text, so a difference between the two columns comes from the
    // context alone. That happens in the requestKind and Extra rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RefusalOf([&] { Model::ReadExact<Api::PackageRequest>(c.Text, Api::BrokerSerializerContext); }),
                  c.Lenient);
        EXPECT_EQ(RefusalOf([&] { Model::ReadExact<Api::PackageRequest>(c.Text, Api::BrokerStrictSerializerContext); }),
                  c.Strict);
    }
    // A status request can be read from its kind alone: a missing OperationId is not refused, even
    // in the strict context.
    EXPECT_EQ(RefusalOf([] {
                  Model::ReadExact<Api::StatusRequest>(R"({"RequestKind":"StatusRequest"})",
                                                       Api::BrokerStrictSerializerContext);
              }),
              std::nullopt);
}

TEST(PackageRequests, ReadValuesKeepNullElementsOptionalsAndAnyVersionText) {
    // Several rules are packed into one text: the version differs from the preset, Url and Scope
    // are null, arm64 is in lower case, Operation is a number without a name, and one list element
    // is null.
    const auto request = Model::ReadExact<Api::PackageRequest>(
        R"({"RequestKind":"PackageRequest","RequestVersion":"2.0","Source":{"Url":null},)"
        R"("Package":{"Id":"A.B","Architecture":"arm64"},"Operation":7,)"
        R"("Options":{"Scope":null,"CustomParameters":["--quiet",null]},"CreatedAt":"2025-03-01T10:00:00.5+01:00"})",
        Api::BrokerSerializerContext);
    // The version is kept as text and is not held to the preset 1.0 on reading.
    EXPECT_EQ(request.RequestVersion, "2.0");
    // Source was given without a Name, so the preset stays. A null Name would have been refused.
    EXPECT_EQ(request.Source.Name, "");
    EXPECT_FALSE(request.Source.Url.has_value());
    EXPECT_EQ(request.Package.Architecture, Api::Architecture::Arm64);
    EXPECT_FALSE(request.Options.Scope.has_value());
    // A null element survives as an empty optional, though a null in place of the list itself is
    // refused.
    EXPECT_EQ(request.Options.CustomParameters, (Api::TextList{"--quiet", std::nullopt}));
    const std::string written = Model::WriteExact(request, Api::BrokerSerializerContext);
    // An operation number with no name is written back as a bare number, so it is not lost between
    // reading and writing.
    EXPECT_NE(written.find(R"("Operation":7,)"), std::string::npos);
    EXPECT_NE(written.find(R"("CustomParameters":["--quiet",null])"), std::string::npos);
    // The input arm64 comes back in its declared spelling. The closing brace in the fragment also
    // shows that no further package member was written.
    EXPECT_NE(written.find(R"("Package":{"Id":"A.B","Architecture":"Arm64"})"), std::string::npos);
    // The fraction stays .5 without padding, and the plus sign turns into its escape.
    EXPECT_NE(written.find(R"("CreatedAt":"2025-03-01T10:00:00.5\u002B01:00")"), std::string::npos);
    // The bare name is searched for in the whole text, so a member written as null would fail here
    // too.
    EXPECT_EQ(written.find("Scope"), std::string::npos);
    EXPECT_EQ(written.find("Url"), std::string::npos);
}

TEST(BrokerEnums, TheGeneralFormReadsNamesInAnyCaseListsAndIntegers) {
    struct Case {
        ExactJsonValue Json;
        std::optional<std::int32_t> Value; // none: refused
        // The JSON text expected back. It is not compared for rows that are refused.
        std::string Written;
    };
    // A comma list is joined bit by bit: Running and Completed have the values 1 and 2, so the
    // result is 3, which is written as Failed. Blanks around a name are dropped, but a trailing
    // comma is refused. 9 and -1 fit into 32 bits and stay numbers when written. 2147483648 is one
    // past the largest signed value, and 1.0 is not in integer form.
    const std::vector<Case> cases = {
        {ExactJsonValue::String("canceling"), 4, "\"Canceling\""},
        {ExactJsonValue::Number("4"), 4, "\"Canceling\""},
        {ExactJsonValue::String("4"), 4, "\"Canceling\""},
        {ExactJsonValue::String(" Canceling "), 4, "\"Canceling\""},
        {ExactJsonValue::String("Running, Completed"), 3, "\"Failed\""},
        {ExactJsonValue::Number("9"), 9, "9"},
        {ExactJsonValue::String("-1"), -1, "-1"},
        {ExactJsonValue::Number("2147483648"), std::nullopt, ""},
        {ExactJsonValue::Number("1.0"), std::nullopt, ""},
        {ExactJsonValue::String("Running,"), std::nullopt, ""},
        {ExactJsonValue::String("Done"), std::nullopt, ""},
        {ExactJsonValue::Null(), std::nullopt, ""},
        {ExactJsonValue::Boolean(true), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The rows carry no name, so their JSON text labels a failure.
        SCOPED_TRACE(Model::WriteExactJson(c.Json));
        // One block serves both kinds of row: a refusal lands in the handler, which fails if the
        // row expected a value.
        try {
            const auto value = Model::ReadExactValue<Api::OperationStatus>(c.Json, Api::BrokerSerializerContext);
            // Ends the test when a row meant to be refused was read, because the next line
            // dereferences Value. Rows after it are then not run.
            ASSERT_TRUE(c.Value.has_value());
            EXPECT_EQ(static_cast<std::int32_t>(value), *c.Value);
            EXPECT_EQ(Model::WriteExactJson(Model::WriteExactValue(value, Api::BrokerSerializerContext)), c.Written);
        } catch (const PolicyJsonError& error) {
            EXPECT_FALSE(c.Value.has_value()) << error.what();
        }
    }
    // One-member enumerations still write their only member.
    EXPECT_EQ(Model::WriteExactValue(Api::EventChannelKind::LocalPipe, Api::BrokerSerializerContext).Text, "LocalPipe");
    // Text holds the name itself, without the quotes that WriteExactJson puts around a string.
    EXPECT_EQ(Model::WriteExactValue(Api::GrantAuthorizationKind::RemoteGrant, Api::BrokerSerializerContext).Text,
              "RemoteGrant");
}

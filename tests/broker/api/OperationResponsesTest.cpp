/*
 * Checks the JSON text of the evaluation, execution and status replies in both directions, and the
 * two judgements drawn from a reply once it is read. The writing tests compare whole strings, so
 * member order, presets and left-out members all count. The refusal table runs each text through
 * the ordinary broker context and its strict counterpart, turning a thrown PolicyJsonError into a
 * string. The acceptance and outcome tests first read a reply from JSON and then pass it, or its
 * status, to IsAccepted or OutcomeOf, so their odd inputs must also survive reading.
 */
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::PolicyJsonError;

namespace {

// Runs the call and returns its refusal as message, " @ " and path in one string, or nothing when
// the call finishes. Only PolicyJsonError is caught; another exception type leaves the helper and
// fails the test.
template <class F> std::optional<std::string> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return std::string(error.what()) + " @ " + error.Path();
    }
    return std::nullopt;
}

// The Server member as a newly made reply writes it. It has no comma on either side, so the
// surrounding pieces must supply them.
constexpr std::string_view kServer = R"("Server":{"ServerVersion":"","Transport":"HttpNamedPipe"})";
constexpr std::string_view kZero = "0001-01-01T00:00:00\\u002B00:00";

// Reads an execution reply under the ordinary context. The members follow the kind directly, so a
// non-empty argument must start with a comma. A refusal is not caught here and fails the calling
// test.
Api::ExecutionResponse Execution(std::string_view members) {
    return Model::ReadExact<Api::ExecutionResponse>(
        R"({"ResponseKind":"ExecutionResponse")" + std::string(members) + "}", Api::BrokerSerializerContext);
}

} // namespace

TEST(OperationResponses, NewRepliesAreWrittenWithTheirPresets) {
    // Ends with a comma so that WouldExecute or Policy can follow. The Decision object shows just
    // RuleId and Reason, since a decision that was never set is left out instead of being written
    // as null.
    const std::string common = R"("ResponseVersion":"1.0",)" + std::string(kServer) +
                               R"(,"RequestId":"","ReceivedAt":")" + std::string(kZero) + R"(","CompletedAt":")" +
                               std::string(kZero) + R"(","Request":{},"Decision":{"RuleId":"","Reason":""},)";
    // Policy closes both replies. Its format version has a preset for writing, although reading
    // demands the member, as the refusal table below shows.
    const std::string policy = R"("Policy":{"Id":"","Revision":0,"PolicyFormatVersion":"1.0.0"})";
    EXPECT_EQ(Model::WriteExact(Api::EvaluationResponse{}, Api::BrokerSerializerContext),
              R"({"ResponseKind":"EvaluationResponse",)" + common + R"("WouldExecute":false,)" + policy + "}");
    EXPECT_EQ(Model::WriteExact(Api::ExecutionResponse{}, Api::BrokerSerializerContext),
              R"({"ResponseKind":"ExecutionResponse",)" + common + policy + "}");
    // The status has a preset name, while the exit code, details and start time are unset and do
    // not appear.
    EXPECT_EQ(Model::WriteExact(Api::StatusResponse{}, Api::BrokerSerializerContext),
              R"({"ResponseKind":"StatusResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
                  R"(,"OperationId":"","RequestId":"","Status":"Starting"})");
}

TEST(OperationResponses, ReadingRefusesWhatTheRepliesDoNotAllow) {
    struct Case {
        std::string Name;
        std::string Text; // an ExecutionResponse's members after its kind, or a whole StatusResponse
        // In this field and the next, an empty optional means that the read must succeed.
        std::optional<std::string> Lenient;
        std::optional<std::string> Strict;
    };
    // Builds the text without reading it, unlike Execution, since the read has to happen inside
    // RefusalOf and once per context.
    const auto execution = [](std::string_view members) {
        return R"({"ResponseKind":"ExecutionResponse")" + std::string(members) + "}";
    };
    const auto same = [](std::string refusal) { return std::optional<std::string>(refusal); };
    // The contexts differ in the last row alone: Score is skipped by the ordinary one and refused
    // by the strict one. The null rows show that null is not the same as leaving a member out: a
    // reply without Decision.Decision can be read, but a null there is refused. The path names the
    // offending value itself, except for a missing member, where it names the object that lacks
    // it, here $.Policy.
    const std::vector<Case> cases = {
        {"another reply's kind", R"({"ResponseKind":"EvaluationResponse"})",
         same("ResponseKind must be 'ExecutionResponse', but was 'EvaluationResponse'. @ $.ResponseKind"),
         same("ResponseKind must be 'ExecutionResponse', but was 'EvaluationResponse'. @ $.ResponseKind")},
        {"policy without version", execution(R"(,"Policy":{})"),
         same("The JSON object at $.Policy lacks required members of ResponsePolicyInfo: PolicyFormatVersion. @ "
              "$.Policy"),
         same("The JSON object at $.Policy lacks required members of ResponsePolicyInfo: PolicyFormatVersion. @ "
              "$.Policy")},
        {"policy version null", execution(R"(,"Policy":{"PolicyFormatVersion":null})"),
         same("The JSON value at $.Policy.PolicyFormatVersion must not be null: ResponsePolicyInfo.PolicyFormatVersion "
              "is never null. @ $.Policy.PolicyFormatVersion"),
         same("The JSON value at $.Policy.PolicyFormatVersion must not be null: ResponsePolicyInfo.PolicyFormatVersion "
              "is never null. @ $.Policy.PolicyFormatVersion")},
        {"revision with a fraction", execution(R"(,"Policy":{"Revision":1.5,"PolicyFormatVersion":"1.0.0"})"),
         same("The JSON value at $.Policy.Revision must be a signed 32-bit integer. @ $.Policy.Revision"),
         same("The JSON value at $.Policy.Revision must be a signed 32-bit integer. @ $.Policy.Revision")},
        {"decision null", execution(R"(,"Decision":{"Decision":null})"),
         same("The JSON value at $.Decision.Decision must not be null: DecisionInfo.Decision is never null. @ "
              "$.Decision.Decision"),
         same("The JSON value at $.Decision.Decision must not be null: DecisionInfo.Decision is never null. @ "
              "$.Decision.Decision")},
        {"command preview null", execution(R"(,"Diagnostics":{"CommandPreview":null})"),
         same("The JSON value at $.Diagnostics.CommandPreview must not be null: OperationDiagnostics.CommandPreview "
              "is never null. @ $.Diagnostics.CommandPreview"),
         same("The JSON value at $.Diagnostics.CommandPreview must not be null: OperationDiagnostics.CommandPreview "
              "is never null. @ $.Diagnostics.CommandPreview")},
        {"extra decision member", execution(R"(,"Decision":{"Decision":"Allow","Score":1})"), std::nullopt,
         same("The JSON member at $.Decision.Score is not a member of DecisionInfo. @ $.Decision.Score")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RefusalOf([&] { Model::ReadExact<Api::ExecutionResponse>(c.Text, Api::BrokerSerializerContext); }),
                  c.Lenient);
        EXPECT_EQ(
            RefusalOf([&] { Model::ReadExact<Api::ExecutionResponse>(c.Text, Api::BrokerStrictSerializerContext); }),
            c.Strict);
    }
    // A quoted number is not taken as an integer, even in the ordinary context. The exit code may
    // be absent, but a value that is present must have the right type.
    EXPECT_EQ(RefusalOf([] {
                  Model::ReadExact<Api::StatusResponse>(R"({"ResponseKind":"StatusResponse","ExitCode":"1"})",
                                                        Api::BrokerSerializerContext);
              }),
              "The JSON value at $.ExitCode must be a signed 32-bit integer. @ $.ExitCode");
}

TEST(OperationResponses, AnExecutionIsAcceptedOnlyWithAStatedAllowAndAnOperationToFollow) {
    struct Case {
        std::string Name;
        std::string Members;
        bool Accepted;
    };
    // Starts with a comma so that it can follow a Decision member or stand directly after the
    // kind.
    const std::string operation = R"(,"Operation":{"OperationId":"op-1"})";
    // Acceptance needs both halves: a decision that reads as Allow, for which "allow" is as good,
    // and an operation with an id. The number 7 can be read but names no decision, so it does not
    // count as Allow. A null Operation reads without a refusal, as does an empty object, but
    // neither gives an id to follow.
    const std::vector<Case> cases = {
        {"allowed with an operation", R"(,"Decision":{"Decision":"Allow"})" + operation, true},
        {"allowed in another letter case", R"(,"Decision":{"Decision":"allow"})" + operation, true},
        {"decision missing", operation, false},
        {"decision empty", R"(,"Decision":{})" + operation, false},
        {"denied", R"(,"Decision":{"Decision":"Deny"})" + operation, false},
        {"undefined decision", R"(,"Decision":{"Decision":7})" + operation, false},
        {"no operation", R"(,"Decision":{"Decision":"Allow"})", false},
        {"operation null", R"(,"Decision":{"Decision":"Allow"},"Operation":null)", false},
        {"empty operation id", R"(,"Decision":{"Decision":"Allow"},"Operation":{})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Rows expecting false must still be read without a refusal, so the false comes from
        // IsAccepted and not from the parser.
        EXPECT_EQ(Api::IsAccepted(Execution(c.Members)), c.Accepted);
    }
}

TEST(OperationResponses, AnUndefinedStatusIsAFailure) {
    struct Case {
        std::int32_t Status;
        Api::OperationOutcome Outcome;
    };
    // The numbers 6 and -1 lie outside the defined values 0 to 5. They give Failed, the same
    // outcome as 3, so an unknown number ends the operation instead of leaving it pending.
    const std::vector<Case> cases = {
        {0, Api::OperationOutcome::Pending}, {1, Api::OperationOutcome::Pending}, {2, Api::OperationOutcome::Succeeded},
        {3, Api::OperationOutcome::Failed},  {4, Api::OperationOutcome::Pending}, {5, Api::OperationOutcome::Canceled},
        {6, Api::OperationOutcome::Failed},  {-1, Api::OperationOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        // The status goes in as a bare number, which lets the test reach values that have no name.
        const auto status = Model::ReadExact<Api::StatusResponse>(R"({"ResponseKind":"StatusResponse","Status":)" +
                                                                      std::to_string(c.Status) + "}",
                                                                  Api::BrokerSerializerContext);
        EXPECT_EQ(Api::OutcomeOf(status.Status), c.Outcome);
    }
}

TEST(OperationResponses, StatusValuesKeepRawDetailsAndLeaveAbsentOnesOut) {
    // These texts would change if they were rebuilt from parsed values: 2.50 could lose its zero,
    // b and a could swap places, and -0.0e1 could be spelled differently.
    const std::vector<std::string> details = {R"({"b":[1,2.50,{"c":null}],"a":"x"})", "[true,false]", "\"text\"",
                                              "-0.0e1", "true"};
    for (const auto& detail : details) {
        SCOPED_TRACE(detail);
        // Strict reading does not look for unknown members inside Details, so b and a pass.
        const auto status = Model::ReadExact<Api::StatusResponse>(
            R"({"ResponseKind":"StatusResponse","ExitCode":-3,"Details":)" + detail + "}",
            Api::BrokerStrictSerializerContext);
        EXPECT_EQ(status.ExitCode, -3);
        // The input gave just the kind, exit code and details. Presets fill in the other members,
        // and the detail text comes back character for character.
        EXPECT_EQ(Model::WriteExact(status, Api::BrokerSerializerContext),
                  R"({"ResponseKind":"StatusResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
                      R"(,"OperationId":"","RequestId":"","Status":"Starting","ExitCode":-3,"Details":)" + detail +
                      "}");
    }
    // Null is accepted for these optional members and reads as absent, so the reply writes the
    // same text as a new one. A null nested inside Details, as in the first text above, is kept.
    const auto empty = Model::ReadExact<Api::StatusResponse>(
        R"({"ResponseKind":"StatusResponse","Details":null,"ExitCode":null,"StartedAt":null})",
        Api::BrokerSerializerContext);
    EXPECT_FALSE(empty.Details.has_value());
    EXPECT_FALSE(empty.ExitCode.has_value());
    EXPECT_EQ(Model::WriteExact(empty, Api::BrokerSerializerContext),
              Model::WriteExact(Api::StatusResponse{}, Api::BrokerSerializerContext));
    // Revision takes negative numbers, and the version keeps its text as given.
    const auto policyLast = Execution(R"(,"Policy":{"Id":"p","Revision":-2,"PolicyFormatVersion":"1.2.3"})");
    EXPECT_EQ(policyLast.Policy.PolicyFormatVersion.Text(), "1.2.3");
    EXPECT_EQ(policyLast.Policy.Revision, -2);
}

/*
 * Tests the policy messages and the error reply: their presets, their refusals, the raw members
 * that must come back unchanged and the length limits on tokens. Four contexts take part, a policy
 * pair and an error pair, each made of an ordinary and a strict one. Many inputs are cut from a
 * few shared JSON constants: Replace changes one piece of such a text, and Reading holds a read
 * back until the test supplies a context. Round trips compare whole strings, so the order of
 * members in the inputs matters.
 */
#include "Vestrel/Ilvane/Policy/Api/PolicyMessageBindings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::ExactJsonContext;
using Model::PolicyJsonError;

namespace {

// Joins message and path with " @ ". A refusal raised while writing has an empty path, so its text
// ends right after the separator, as the token test expects. Exceptions other than PolicyJsonError
// are not caught.
template <class F> std::optional<std::string> RefusalOf(F&& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return std::string(error.what()) + " @ " + error.Path();
    }
    return std::nullopt;
}

// Fixes the type and the text and leaves the context open, so that rows reading different types
// fit into one column of a case table. The closure owns its text, which matters because callers
// pass temporaries, and it parses that text anew on each call.
template <class T> std::function<void(const ExactJsonContext&)> Reading(std::string text) {
    return [text = std::move(text)](const ExactJsonContext& context) { Model::ReadExact<T>(text, context); };
}

// A filled-in server without commas around it; the pieces on either side must add them.
constexpr std::string_view kServer = R"("Server":{"ServerVersion":"3.0","Transport":"HttpNamedPipe"})";
// In a raw literal the two backslashes reach the parser as they are and form the JSON escape for
// one. The members stand in writing order with ReadOnlyReason left out, since a later test expects
// exactly this text back.
constexpr std::string_view kSnapshot =
    R"({"State":"Active","ConfiguredPath":"C:\\policy.json","StoreToken":"tok-1","Source":"DefaultPath",)"
    R"("WriteCapability":"Writable","ElevationRequired":false})";
// Leaves out Arguments, which may be missing on reading but is written as an empty object. The
// text therefore does not come back unchanged unless Arguments is added before Message.
constexpr std::string_view kFinding =
    R"({"FindingVersion":"1.0","Severity":"Warning","Code":"DefaultAllow","Path":"$.Enforcement","Message":"m"})";

// Wraps a snapshot in a complete management reply, so that a refusal in the table comes from the
// altered piece and not from a missing member.
std::string Management(std::string_view snapshot) {
    return R"({"ResponseKind":"PolicyManagementResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
           R"(,"Management":)" + std::string(snapshot) + "}";
}

// Works on its own copy and changes the first match alone. If the piece is not found, the check
// records a failure and replace then throws out_of_range for the npos position, so a fragment that
// no longer fits cannot go unnoticed. The check is an EXPECT because the ASSERT macros do not
// compile in a function that returns a value.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

TEST(PolicyMessages, ANewErrorResponseIsWrittenWithItsPresets) {
    // Details is a list and is written even when empty, while the unset Validation does not
    // appear.
    EXPECT_EQ(Model::WriteExact(Api::ErrorResponse{}, Api::BrokerErrorSerializerContext),
              R"({"ResponseKind":"ErrorResponse","ResponseVersion":"1.0","Server":{"ServerVersion":"",)"
              R"("Transport":"HttpNamedPipe"},"Code":"BadRequest","Message":"","Details":[]})");
}

TEST(PolicyMessages, ReadingRefusesWhatTheMessagesDoNotAllow) {
    struct Case {
        std::string Name;
        // Called twice per row, once with each of the two contexts that follow.
        std::function<void(const ExactJsonContext&)> Read;
        // Rows choose the policy pair or the error pair. Pointers refer to the shared contexts
        // without copying them.
        const ExactJsonContext* Lenient;
        const ExactJsonContext* Strict;
        // An empty optional, here or in the strict column, means that the read must succeed.
        std::optional<std::string> LenientRefusal;
        std::optional<std::string> StrictRefusal;
    };
    const auto* policy = &Api::BrokerPolicySerializerContext;
    const auto* policyStrict = &Api::BrokerPolicyStrictSerializerContext;
    const auto* error = &Api::BrokerErrorSerializerContext;
    const auto* errorStrict = &Api::BrokerErrorStrictSerializerContext;
    const auto same = [](std::string refusal) { return std::optional<std::string>(refusal); };
    // Adds a member that PolicyFinding does not have, to see whether strictness reaches into
    // records nested inside a reply.
    const std::string findingExtra = Replace(std::string(kFinding), R"("Message":"m")", R"("Message":"m","Extra":1)");
    // ErrorCode, PolicyManagementState and, in the policy contexts, Transport must be spelled
    // canonically: lower case is refused, and so is a number for ErrorCode. An error reply can be
    // read from its kind alone, while a policy reply also needs its version and policy; missing
    // members are listed together in one message. Paths give list positions from 0, as in
    // Findings[0]. The store token with its text removed has 0 characters, below the minimum of 1.
    const std::vector<Case> cases = {
        {"error kind only", Reading<Api::ErrorResponse>(R"({"ResponseKind":"ErrorResponse"})"), error, errorStrict,
         std::nullopt, std::nullopt},
        {"error without kind", Reading<Api::ErrorResponse>("{}"), error, errorStrict,
         same("The JSON object at $ lacks required members of ErrorResponse: ResponseKind. @ $"),
         same("The JSON object at $ lacks required members of ErrorResponse: ResponseKind. @ $")},
        {"code in lower case", Reading<Api::ErrorResponse>(R"({"ResponseKind":"ErrorResponse","Code":"badrequest"})"),
         error, errorStrict, same("'badrequest' is not a canonical ErrorCode value. @ $.Code"),
         same("'badrequest' is not a canonical ErrorCode value. @ $.Code")},
        {"code as a number", Reading<Api::ErrorResponse>(R"({"ResponseKind":"ErrorResponse","Code":0})"), error,
         errorStrict, same("Expected a string value for ErrorCode. @ $.Code"),
         same("Expected a string value for ErrorCode. @ $.Code")},
        {"detail message null",
         Reading<Api::ErrorResponse>(R"({"ResponseKind":"ErrorResponse","Details":[{"Code":null,"Message":null}]})"),
         error, errorStrict,
         same("The JSON value at $.Details[0].Message must not be null: ErrorDetail.Message is never null. @ "
              "$.Details[0].Message"),
         same("The JSON value at $.Details[0].Message must not be null: ErrorDetail.Message is never null. @ "
              "$.Details[0].Message")},
        {"extra member of a nested finding",
         Reading<Api::ErrorResponse>(R"({"ResponseKind":"ErrorResponse","Validation":{"ResultVersion":"1.0",)"
                                     R"("ValidatorVersion":"v","IsValid":false,"Findings":[)" +
                                     findingExtra + "]}}"),
         error, errorStrict, std::nullopt,
         same("The JSON member at $.Validation.Findings[0].Extra is not a member of PolicyFinding. @ "
              "$.Validation.Findings[0].Extra")},
        {"policy response without version",
         Reading<Api::PolicyResponse>(R"({"ResponseKind":"PolicyResponse",)" + std::string(kServer) + "}"), policy,
         policyStrict,
         same("The JSON object at $ lacks required members of PolicyResponse: ResponseVersion, Policy. @ $"),
         same("The JSON object at $ lacks required members of PolicyResponse: ResponseVersion, Policy. @ $")},
        {"state in lower case",
         Reading<Api::PolicyManagementResponse>(Management(Replace(std::string(kSnapshot), "Active", "active"))),
         policy, policyStrict, same("'active' is not a canonical PolicyManagementState value. @ $.Management.State"),
         same("'active' is not a canonical PolicyManagementState value. @ $.Management.State")},
        {"empty store token",
         Reading<Api::PolicyManagementResponse>(Management(Replace(std::string(kSnapshot), "tok-1", ""))), policy,
         policyStrict, same("PolicyStoreToken must contain between 1 and 512 characters. @ $.Management.StoreToken"),
         same("PolicyStoreToken must contain between 1 and 512 characters. @ $.Management.StoreToken")},
        {"transport in lower case",
         Reading<Api::PolicyManagementResponse>(
             Replace(Management(kSnapshot), "\"HttpNamedPipe\"", "\"httpnamedpipe\"")),
         policy, policyStrict, same("'httpnamedpipe' is not a canonical Transport value. @ $.Server.Transport"),
         same("'httpnamedpipe' is not a canonical Transport value. @ $.Server.Transport")},
        {"arguments null",
         Reading<Api::PolicyValidationResponse>(
             R"({"ResponseKind":"PolicyValidationResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Validation":{"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":false,"Findings":[)" +
             Replace(std::string(kFinding), R"("Message":"m")", R"("Arguments":null,"Message":"m")") + "]}}"),
         policy, policyStrict,
         same("The JSON value at $.Validation.Findings[0].Arguments must not be null: PolicyFinding.Arguments is "
              "never null. @ $.Validation.Findings[0].Arguments"),
         same("The JSON value at $.Validation.Findings[0].Arguments must not be null: PolicyFinding.Arguments is "
              "never null. @ $.Validation.Findings[0].Arguments")},
        {"finding without path",
         Reading<Api::PolicyFinding>(Replace(std::string(kFinding), R"("Path":"$.Enforcement",)", "")), policy,
         policyStrict, same("The JSON object at $ lacks required members of PolicyFinding: Path. @ $"),
         same("The JSON object at $ lacks required members of PolicyFinding: Path. @ $")},
        {"draft metadata with a revision",
         Reading<Api::PolicyValidationResult>(
             R"({"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":true,"Findings":[],"CanonicalDraft":)"
             R"({"PolicyFormatVersion":"1.0.0","Metadata":{"Id":"d","Publisher":"IT","Revision":2},)"
             R"("Enforcement":{"DefaultDecision":"Deny"},"Rules":[]}})"),
         policy, policyStrict, std::nullopt,
         same("The JSON member at $.CanonicalDraft.Metadata.Revision is not a member of PolicyDraftMetadata. @ "
              "$.CanonicalDraft.Metadata.Revision")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Two rows pass here and are refused on the next line: Extra in a finding and Revision in
        // the draft metadata. Both hold unknown members, which the ordinary contexts skip at
        // whatever depth these rows place them.
        EXPECT_EQ(RefusalOf([&] { c.Read(*c.Lenient); }), c.LenientRefusal);
        EXPECT_EQ(RefusalOf([&] { c.Read(*c.Strict); }), c.StrictRefusal);
    }
    // The error contexts take Transport in its general form.
    EXPECT_EQ(RefusalOf([] {
                  // This is the strict context and the lower-case value is still read, although
                  // both policy contexts refuse it in the table. Strictness here is about unknown
                  // members and not about letter case.
                  Model::ReadExact<Api::ErrorResponse>(
                      R"({"ResponseKind":"ErrorResponse","Server":{"ServerVersion":"1","Transport":"httpnamedpipe"}})",
                      Api::BrokerErrorStrictSerializerContext);
              }),
              std::nullopt);
}

TEST(PolicyMessages, ReadValuesKeepRawDraftsArgumentsAndOptionalMembers) {
    // The drafts are an object, a list and single values. Spellings such as 2.50 and -1e5, and the
    // order of b before a, could change if a draft were rebuilt from parsed values.
    const std::vector<std::string> drafts = {R"({"b":1,"a":[null,2.50]})", "[]", "\"text\"", "-1e5", "null"};
    for (const auto& draft : drafts) {
        SCOPED_TRACE(draft);
        // Laid out in writing order, so the same string can serve as the input and as the expected
        // output.
        const std::string text =
            R"({"RequestKind":"PolicyValidationRequest","RequestVersion":"1.0","Draft":)" + draft + "}";
        const auto request =
            Model::ReadExact<Api::PolicyValidationRequest>(text, Api::BrokerPolicyStrictSerializerContext);
        // Even the draft null counts as present: the member then holds a JSON null. This differs
        // from optional members such as ReadOnlyReason, where null reads as absent.
        ASSERT_TRUE(request.Draft.Value.has_value());
        EXPECT_EQ(Model::WriteExact(request, Api::BrokerPolicySerializerContext), text);
    }
    // A request whose draft was never set cannot be written. The failure is an
    // InvalidOperationError, so its type is checked directly and not through RefusalOf.
    EXPECT_THROW(Model::WriteExact(Api::PolicyValidationRequest{}, Api::BrokerPolicySerializerContext),
                 Lumapak::Core::InvalidOperationError);

    // Arguments goes before Message because that is its place in the output. Its content is
    // free-form: z before a, a nested list and a null must all return unchanged.
    const std::string finding = Replace(std::string(kFinding), R"("Message":"m")",
                                        R"("Arguments":{"z":"s","a":{"n":[1]},"m":null},"Message":"m")");
    // The strict context does not treat the names inside Arguments as unknown members.
    const auto read = Model::ReadExact<Api::PolicyFinding>(finding, Api::BrokerErrorStrictSerializerContext);
    EXPECT_FALSE(read.RuleId.has_value());
    EXPECT_EQ(Model::WriteExact(read, Api::BrokerErrorSerializerContext), finding);

    // The added null is accepted because ReadOnlyReason is optional. It reads as absent, so the
    // text written afterwards is the plain snapshot again.
    const auto snapshot =
        Model::ReadExact<Api::PolicyManagementSnapshot>(Replace(std::string(kSnapshot), R"("ElevationRequired":false)",
                                                                R"("ElevationRequired":false,"ReadOnlyReason":null)"),
                                                        Api::BrokerPolicyStrictSerializerContext);
    EXPECT_FALSE(snapshot.ReadOnlyReason.has_value());
    EXPECT_EQ(Model::WriteExact(snapshot, Api::BrokerPolicySerializerContext), kSnapshot);
    const auto unsafe = Model::ReadExact<Api::PolicyManagementSnapshot>(
        Replace(std::string(kSnapshot), R"("ElevationRequired":false)",
                R"("ElevationRequired":false,"ReadOnlyReason":"UnsafePath")"),
        Api::BrokerPolicySerializerContext);
    EXPECT_EQ(unsafe.ReadOnlyReason, Api::PolicyReadOnlyReason::UnsafePath);
}

TEST(PolicyMessages, TokensAreCheckedWhenWritten) {
    // A new snapshot holds a token that breaks the minimum of 1 character, so the limit is
    // enforced on writing as well as on reading.
    EXPECT_EQ(RefusalOf([] { Model::WriteExact(Api::PolicyManagementSnapshot{}, Api::BrokerPolicySerializerContext); }),
              "PolicyStoreToken must contain between 1 and 512 characters. @ ");
    // No draft or receipt has been set here either, but the store token is written ahead of both,
    // so its refusal comes first.
    EXPECT_EQ(RefusalOf([] { Model::WriteExact(Api::PolicyReplacementRequest{}, Api::BrokerPolicySerializerContext); }),
              "PolicyStoreToken must contain between 1 and 512 characters. @ ");
    Api::PolicyValidationResult result;
    // 2048 characters is the longest receipt allowed, so this one is written. The next, with 2049,
    // is one too many.
    result.ValidationReceipt = Api::PolicyValidationReceipt{std::string(2048, 'r')};
    EXPECT_EQ(RefusalOf([&] { Model::WriteExact(result, Api::BrokerPolicySerializerContext); }), std::nullopt);
    result.ValidationReceipt = Api::PolicyValidationReceipt{std::string(2049, 'r')};
    EXPECT_EQ(RefusalOf([&] { Model::WriteExact(result, Api::BrokerPolicySerializerContext); }),
              "PolicyValidationReceipt must contain between 1 and 2048 characters. @ ");
    // The receipt is optional in a result: once reset, it is left out of the text and no length is
    // checked.
    result.ValidationReceipt.reset();
    EXPECT_EQ(Model::WriteExact(result, Api::BrokerPolicySerializerContext),
              R"({"ResultVersion":"1.0","ValidatorVersion":"","IsValid":false,"Findings":[]})");
}

TEST(PolicyMessages, NewPolicyRecordsAreWrittenWithTheirPresetsInTableOrder) {
    const auto& context = Api::BrokerPolicySerializerContext;
    // Path and Arguments are written although they are empty, while the unset RuleId is left out.
    EXPECT_EQ(Model::WriteExact(Api::PolicyFinding{}, context),
              R"({"FindingVersion":"1.0","Severity":"Error","Code":"SchemaViolation","Path":"","Arguments":{},)"
              R"("Message":""})");
    EXPECT_EQ(Model::WriteExact(Api::InvalidPolicyDiagnostics{}, context),
              R"({"DiagnosticsVersion":"1.0","Findings":[]})");
    // A store token left at its preset is refused on writing, as the test above shows, so the
    // request has to be filled in first. Operation and ConflictHandling keep their presets.
    Api::PolicyReplacementRequest request;
    request.ExpectedStoreToken.Value = "tok-1";
    request.ValidationReceipt.Value = "receipt.1";
    // An empty object has none of the members of a real policy draft and is still written, because
    // the draft is carried as raw JSON and its content is not checked here.
    request.Draft.Value = Model::ExactJsonValue::Object({});
    EXPECT_EQ(Model::WriteExact(request, Api::BrokerPolicyStrictSerializerContext),
              R"({"RequestKind":"PolicyReplacementRequest","RequestVersion":"1.0","ExpectedStoreToken":"tok-1",)"
              R"("Operation":"Update","ConflictHandling":"Reject","Draft":{},"ValidationReceipt":"receipt.1"})");
    // The same shared record reads and writes alike under the policy and the error contexts.
    const std::string finding(kFinding);
    // The list holds addresses, since a list of the contexts themselves would copy them.
    for (const auto* each : {&Api::BrokerPolicySerializerContext, &Api::BrokerPolicyStrictSerializerContext,
                             &Api::BrokerErrorSerializerContext, &Api::BrokerErrorStrictSerializerContext}) {
        SCOPED_TRACE(each->Name);
        // The input has no Arguments, so the output gains an empty object before Message.
        // Everything else must come back the same in each of the four contexts.
        EXPECT_EQ(Model::WriteExact(Model::ReadExact<Api::PolicyFinding>(finding, *each), *each),
                  Replace(finding, R"("Message":"m")", R"("Arguments":{},"Message":"m")"));
    }
}

/*
 * Checks the broker's message serializer by assembling JSON texts from small nested builders,
 * breaking one rule at a time, and comparing the exact refusal from the lenient and the strict
 * read. Builders paste raw text into each other, so the caller supplies commas and complete
 * objects where a builder expects them. Exact messages matter because many texts break several
 * rules, and the wording shows which check ran first. Further tests cover writing: the message's
 * own check, its kind and version, and the lists left out.
 */
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializerContexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Api::BrokerSerializer;
using Model::PolicyJsonError;

namespace {

// Only the first occurrence is changed, so a marker must first appear where the change is meant.
// In a snapshot the first Active is the value of State, and in a document the quoted "Allow" is
// the rule's Decision. A missing marker records a failure and returns the text unchanged; EXPECT
// is used because ASSERT cannot return from a function that yields a value.
std::string Replace(std::string text, std::string_view marker, std::string_view with) {
    const auto at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    if (at != std::string::npos) {
        text.replace(at, marker.size(), with);
    }
    return text;
}

// What a call raised: the refusal's message, "not supported: <message>", or none.
std::optional<std::string> RefusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PolicyJsonError& error) {
        return std::string(error.what());
    } catch (const Api::BrokerSerializationNotSupportedError& error) {
        // The prefix keeps a type the serializer does not handle apart from a text or value it
        // refuses, so a test cannot mistake one for the other.
        return "not supported: " + std::string(error.what());
    }
    return std::nullopt;
}

// This is a bare member with no braces and no commas, so each builder that inserts it puts a comma
// on both sides.
constexpr std::string_view kServer = R"("Server":{"ServerVersion":"3.0","Transport":"HttpNamedPipe"})";
// The quoted word "Allow" stands in the rule once, as the Decision, and the document around it
// does not use it. Tests rely on that when they swap it for "Deny" with Replace.
constexpr std::string_view kRule = R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{"Managers":["Winget"]}})";

// The rule goes in as raw text and becomes the only entry of Rules, so a test can pass a rule with
// an unknown or incomplete part and keep the rest of the document valid.
std::string Document(std::string_view rule = kRule) {
    return R"({"PolicyFormatVersion":"1.0.0","Metadata":{"Id":"p","Publisher":"IT","Revision":1,)"
           R"("PublishedAt":"2025-03-01T12:00:00+00:00"},"Enforcement":{"DefaultDecision":"Deny"},"Rules":[)" +
           std::string(rule) + "]}";
}

// The tail lands right after the last member, so it must be empty or begin with a comma. With an
// empty tail the snapshot is Active but has no Policy, which the management rules refuse; tests
// use that on purpose.
std::string Snapshot(std::string_view tail) {
    return R"({"State":"Active","ConfiguredPath":"C:\\policy.json","StoreToken":"tok-1","Source":"DefaultPath",)"
           R"("WriteCapability":"Writable","ElevationRequired":false)" +
           std::string(tail) + "}";
}

// The policy must be a complete JSON object, normally from Document, since it is inserted as the
// value of Policy without quoting.
std::string PolicyResponse(std::string_view policy) {
    return R"({"ResponseKind":"PolicyResponse","ResponseVersion":"1.0",)" + std::string(kServer) + R"(,"Policy":)" +
           std::string(policy) + "}";
}

std::string ManagementResponse(std::string_view snapshot) {
    return R"({"ResponseKind":"PolicyManagementResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
           R"(,"Management":)" + std::string(snapshot) + "}";
}

// The two findings share every member but Severity and Code. The validity rules look for an Error
// finding, so swapping one for the other decides whether a result or snapshot is accepted.
constexpr std::string_view kWarning =
    R"({"FindingVersion":"1.0","Severity":"Warning","Code":"DefaultAllow","Path":"$","Message":"m"})";
constexpr std::string_view kError =
    R"({"FindingVersion":"1.0","Severity":"Error","Code":"SchemaViolation","Path":"$","Message":"m"})";

// This has the same content as Document() without Revision and PublishedAt. The two must stay in
// step, because an accepted replacement response needs its draft to match its policy.
std::string Draft() {
    return R"({"PolicyFormatVersion":"1.0.0","Metadata":{"Id":"p","Publisher":"IT"},)"
           R"("Enforcement":{"DefaultDecision":"Deny"},"Rules":[)" +
           std::string(kRule) + "]}";
}

// A valid result needs both the draft and the receipt and no Error finding. Tests remove the
// receipt or fill the empty Findings list by replacing exact pieces of this text, so its spelling
// and member order matter to them.
std::string ValidResult() {
    return R"({"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":true,"CanonicalDraft":)" + Draft() +
           R"(,"ValidationReceipt":"rcpt-1","Findings":[]})";
}

// The three arguments become Policy, Validation and Management.Policy. The last is passed through
// the tail of Snapshot, hence its leading comma, and the snapshot stays Active and Writable so
// that its own rules hold.
std::string Replacement(std::string_view policy, std::string_view validation, std::string_view managementPolicy) {
    return R"({"ResponseKind":"PolicyReplacementResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
           R"(,"Policy":)" + std::string(policy) + R"(,"Validation":)" + std::string(validation) + R"(,"Management":)" +
           Snapshot(R"(,"Policy":)" + std::string(managementPolicy)) + "}";
}

// An empty result means the read returned, whether with a message or with none. The explicit
// instantiations are also stored in case tables as plain functions, which is why the text is the
// only parameter.
template <class T> std::optional<std::string> LenientRefusal(const std::string& text) {
    return RefusalOf([&] { BrokerSerializer::Deserialize<T>(text); });
}
template <class T> std::optional<std::string> StrictRefusal(const std::string& text) {
    return RefusalOf([&] { BrokerSerializer::DeserializeStrict<T>(text); });
}

} // namespace

// Serialize applies the message's check before it looks for a way to write the type. The steps
// below show that order with a default document, which fails the check, and then a complete one,
// which passes it and is refused as unsupported.
TEST(BrokerSerializer, WritesCompactTextAfterTheMessagesOwnCheck) {
    Api::CancelRequest cancel;
    cancel.OperationId = "op-1";
    // Kind and version are never set here, so they come from the presets and must lead the text.
    // The search for spaces works because the values written hold none themselves; a value with a
    // space would fail it without any change of layout.
    const std::string text = BrokerSerializer::Serialize(cancel);
    EXPECT_TRUE(text.starts_with(R"({"RequestKind":"CancelRequest","RequestVersion":"1.0",)")) << text;
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos) << text;

    // A bare document is checked first, and only then refused as no message.
    EXPECT_EQ(RefusalOf([] { BrokerSerializer::Serialize(Model::PolicyDocument{}); }),
              "Policy revision must be between 1 and 2147483647.");
    // The document is read from a valid text so that it passes the check that stopped the default
    // one, which leaves the unsupported type as the reason for refusal.
    const auto document = Model::PolicySerializer::ReadDocument(Document());
    EXPECT_EQ(RefusalOf([&] { BrokerSerializer::Serialize(document); }),
              "not supported: Broker JSON serialization for Vestrel::Ilvane::Policy::Model::PolicyDocument is not "
              "source-generated.");
    // The text is a valid document, so the refusal is about the type asked for. The lenient and
    // the strict read word it differently, which shows which of the two was called.
    EXPECT_EQ(RefusalOf([&] { BrokerSerializer::Deserialize<Model::PolicyDocument>(Document()); }),
              "not supported: Broker JSON serialization for Vestrel::Ilvane::Policy::Model::PolicyDocument is not "
              "source-generated.");
    EXPECT_EQ(RefusalOf([&] { BrokerSerializer::DeserializeStrict<Model::PolicyDocument>(Document()); }),
              "not supported: Strict broker JSON deserialization for Vestrel::Ilvane::Policy::Model::PolicyDocument "
              "is not source-generated.");

    // This error code is tied to a snapshot, and the rule also holds when writing, not only when
    // reading as in the tests below.
    Api::ErrorResponse stale;
    stale.Code = Api::ErrorCode::StalePolicyStoreToken;
    EXPECT_EQ(RefusalOf([&] { BrokerSerializer::Serialize(stale); }),
              "StalePolicyStoreToken errors require Management.");
}

// Kinds and versions are plain strings that a caller can overwrite, so writing compares them with
// the fixed value of the message type. The cases cover another message's kind, an empty one, one
// that differs only in case, and a wrong version.
TEST(BrokerSerializer, NoMessageIsWrittenUnderAnotherMessagesKind) {
    Api::PackageRequest package;
    package.RequestKind = "StatusRequest";
    Api::HealthResponse health;
    health.ResponseKind.clear();
    Api::PolicyReplacementRequest replacement;
    replacement.RequestKind = "policyreplacementrequest";
    // The kind comes before the message's own rules (this one also lacks its snapshot).
    Api::ErrorResponse error;
    error.ResponseKind = "PolicyResponse";
    error.Code = Api::ErrorCode::StalePolicyStoreToken;
    Api::GrantExecutionResponse grant;
    grant.ResponseVersion = "1.1";
    // The closures hold references to the messages above, so those must stay alive and unchanged
    // until the loop has run. The last case writes through a context directly, without the
    // serializer, and must meet the same refusal.
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
        {[&] { return BrokerSerializer::Serialize(package); },
         "RequestKind must be 'PackageRequest', but was 'StatusRequest'."},
        {[&] { return BrokerSerializer::Serialize(health); }, "ResponseKind must be 'HealthResponse', but was ''."},
        {[&] { return BrokerSerializer::Serialize(replacement); },
         "RequestKind must be 'PolicyReplacementRequest', but was 'policyreplacementrequest'."},
        {[&] { return BrokerSerializer::Serialize(error); },
         "ResponseKind must be 'ErrorResponse', but was 'PolicyResponse'."},
        {[&] { return BrokerSerializer::Serialize(grant); }, "ResponseVersion must be '1.0', but was '1.1'."},
        // Every context's writing holds to the same rule.
        {[&] { return Model::WriteExact(package, Api::BrokerStrictSerializerContext); },
         "RequestKind must be 'PackageRequest', but was 'StatusRequest'."},
    };
    for (const auto& [write, message] : cases) {
        SCOPED_TRACE(message);
        // This is assigned only if the write returns, so the last check confirms that no text came
        // out along with the refusal.
        std::optional<std::string> written;
        EXPECT_EQ(RefusalOf([&] { written = write(); }), message);
        EXPECT_EQ(written, std::nullopt);
    }
}

// The six empty lists are present in the text that is read, yet the written Match holds only
// PackageIdentifiers. WriteExact under the policy context does write empty lists, so leaving them
// out belongs to this way of writing.
TEST(BrokerSerializer, WritesAMatchWithOnlyTheListsThatHoldSomething) {
    const std::string rule =
        R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{"Operations":[],"Managers":[],"SourceNames":[],)"
        R"("Scopes":[],"Architectures":[],"ExecutionElevation":[],"PackageIdentifiers":{"Exact":["Contoso.App"]}}})";
    const auto response = BrokerSerializer::Deserialize<Api::PolicyManagementResponse>(
        ManagementResponse(Snapshot(R"(,"Policy":)" + Document(rule))));
    // Deserialize returns an empty optional for JSON null, so the value is checked before it is
    // dereferenced.
    ASSERT_TRUE(response.has_value());
    const std::string text = BrokerSerializer::Serialize(*response);
    EXPECT_NE(text.find(R"("Match":{"PackageIdentifiers":{"Exact":["Contoso.App"]}})"), std::string::npos) << text;
}

// For StatusResponse, null is a successful read without a value, so callers must test the
// optional. For GrantExecutionResponse both reads throw instead.
TEST(BrokerSerializer, JsonNullIsNoMessageExceptForTheGrantResponse) {
    EXPECT_EQ(BrokerSerializer::Deserialize<Api::StatusResponse>("null"), std::nullopt);
    EXPECT_EQ(BrokerSerializer::DeserializeStrict<Api::StatusResponse>("null"), std::nullopt);
    EXPECT_THROW(BrokerSerializer::Deserialize<Api::GrantExecutionResponse>("null"), PolicyJsonError);
    EXPECT_THROW(BrokerSerializer::DeserializeStrict<Api::GrantExecutionResponse>("null"), PolicyJsonError);
}

// Leniency covers the broker's own records only. Extra in an error response is skipped, while
// Colour inside a rule's Match is refused by both reads, because the policy model's records stay
// strict even within a lenient message.
TEST(BrokerSerializer, UnknownMembersAreSkippedOnlyInTheBrokersOwnRecordsOfALenientRead) {
    const std::string error = R"({"ResponseKind":"ErrorResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
                              R"(,"Code":"BadRequest","Message":"m","Details":[],"Extra":{"a":1}})";
    EXPECT_EQ(LenientRefusal<Api::ErrorResponse>(error), std::nullopt);
    // The skipped member is itself an object and stands last; reading Message back shows that the
    // known members before it kept their values.
    EXPECT_EQ(BrokerSerializer::Deserialize<Api::ErrorResponse>(error)->Message, "m");
    EXPECT_NE(StrictRefusal<Api::ErrorResponse>(error), std::nullopt);

    const std::string match = PolicyResponse(
        Document(R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{"Managers":["Winget"],"Colour":"red"}})"));
    EXPECT_NE(LenientRefusal<Api::PolicyResponse>(match), std::nullopt);
    EXPECT_NE(StrictRefusal<Api::PolicyResponse>(match), std::nullopt);

    // A name given twice is refused by the text scan, even one the record does not know.
    const std::string twice = R"({"RequestKind":"PackageRequest","Extra":1,"Extra":2})";
    EXPECT_NE(LenientRefusal<Api::PackageRequest>(twice), std::nullopt);
    EXPECT_NE(StrictRefusal<Api::PackageRequest>(twice), std::nullopt);
}

// Each text breaks a rule that spans several members, which checking the members one by one would
// not catch. Both reads must give the same words, so these checks name places from the message
// inwards, as in Management.InvalidDiagnostics.Findings, without a leading $.
TEST(BrokerSerializer, BothReadsRefuseMessagesThatBreakTheManagementAndValidationRules) {
    // Each case carries its own pair of read functions because the message type is a template
    // argument and differs from row to row.
    struct Case {
        const char* name;
        std::string text;
        std::function<std::optional<std::string>(const std::string&)> lenient, strict;
        std::string message;
    };
    const auto management = [](std::string_view snapshot) { return ManagementResponse(snapshot); };
    // The leading comma lets this serve directly as a snapshot tail, and a further member can be
    // appended, as the case of a writable snapshot with a reason does.
    const std::string policy = R"(,"Policy":)" + Document();
    // Several texts break more than one rule to fix the order of the checks. An Active snapshot
    // with Unsupported and no policy lacks both Policy and ReadOnlyReason, and the Policy rule
    // must answer. A null finding in an invalid result is reported before the missing Error
    // finding, since the validity rules need to look inside each finding.
    const std::vector<Case> cases = {
        {"stale token without a snapshot",
         R"({"ResponseKind":"ErrorResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Code":"StalePolicyStoreToken","Message":"m","Details":[]})",
         LenientRefusal<Api::ErrorResponse>, StrictRefusal<Api::ErrorResponse>,
         "StalePolicyStoreToken errors require Management."},
        {"invalid without diagnostics", management(Replace(Snapshot(""), "Active", "Invalid")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "The JSON array at Management.InvalidDiagnostics.Findings must not be null."},
        {"invalid with warnings only",
         management(Replace(Snapshot(R"(,"InvalidDiagnostics":{"DiagnosticsVersion":"1.0","Findings":[)" +
                                     std::string(kWarning) + "]}"),
                            "Active", "Invalid")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "Invalid management snapshots require nonempty diagnostics with an Error finding."},
        {"invalid with a policy", management(Replace(Snapshot(policy), "Active", "Invalid")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "Invalid management snapshots forbid Policy."},
        {"missing with a policy", management(Replace(Snapshot(policy), "Active", "Missing")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "Missing management snapshots forbid Policy and InvalidDiagnostics."},
        {"read-only without a reason", management(Replace(Snapshot(policy), "Writable", "ReadOnly")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "ReadOnly and Unsupported management snapshots require ReadOnlyReason."},
        {"the state rules come first", management(Replace(Snapshot(""), "Writable", "Unsupported")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "Active management snapshots require Policy and forbid InvalidDiagnostics."},
        {"writable with a reason", management(Snapshot(policy + R"(,"ReadOnlyReason":"ManagementDisabled")")),
         LenientRefusal<Api::PolicyManagementResponse>, StrictRefusal<Api::PolicyManagementResponse>,
         "Writable management snapshots forbid ReadOnlyReason."},
        {"a null finding before the validity rules",
         R"({"ResponseKind":"PolicyValidationResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Validation":{"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":false,"Findings":[null]}})",
         LenientRefusal<Api::PolicyValidationResponse>, StrictRefusal<Api::PolicyValidationResponse>,
         "The JSON value at Validation.Findings[0] must not be null."},
        {"valid without a receipt",
         R"({"ResponseKind":"PolicyValidationResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Validation":)" + Replace(ValidResult(), R"(,"ValidationReceipt":"rcpt-1")", "") + "}",
         LenientRefusal<Api::PolicyValidationResponse>, StrictRefusal<Api::PolicyValidationResponse>,
         "Valid policy validation results require CanonicalDraft and ValidationReceipt."},
        {"valid with an error finding",
         R"({"ResponseKind":"PolicyValidationResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Validation":)" +
             Replace(ValidResult(), R"("Findings":[])", "\"Findings\":[" + std::string(kError) + "]") + "}",
         LenientRefusal<Api::PolicyValidationResponse>, StrictRefusal<Api::PolicyValidationResponse>,
         "Valid policy validation results must not contain Error findings."},
        {"invalid without an error finding",
         R"({"ResponseKind":"PolicyValidationResponse","ResponseVersion":"1.0",)" + std::string(kServer) +
             R"(,"Validation":{"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":false,"Findings":[)" +
             std::string(kWarning) + "]}}",
         LenientRefusal<Api::PolicyValidationResponse>, StrictRefusal<Api::PolicyValidationResponse>,
         "Invalid policy validation results require at least one Error finding."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lenient(c.text), c.message);
        EXPECT_EQ(c.strict(c.text), c.message);
    }
}

// The policy, the validated draft and the policy in the snapshot must agree by content. The draft
// has no Revision or PublishedAt and the first case is still accepted, so the comparison with it
// leaves those two aside.
TEST(BrokerSerializer, AReplacementNamesOneValidatedDocumentThreeTimes) {
    const std::string invalid =
        R"({"ResultVersion":"1.0","ValidatorVersion":"v","IsValid":false,"Findings":[)" + std::string(kError) + "]}";
    // This holds the same values as Document() with the members in another order, at the top level
    // and within Metadata. Comparing raw texts would refuse it; comparing what was read does not.
    const std::string reordered =
        R"({"Rules":[)" + std::string(kRule) +
        R"(],"Enforcement":{"DefaultDecision":"Deny"},"PolicyFormatVersion":"1.0.0","Metadata":{"Revision":1,)"
        R"("Publisher":"IT","Id":"p","PublishedAt":"2025-03-01T12:00:00+00:00"}})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> message;
    };
    // Each refused case changes one of the three parts and keeps the other two, so the message
    // points to that part. An invalid result that also carries a draft fails the result's own
    // rule, before the replacement's rule that the validation must be valid.
    const std::vector<Case> cases = {
        {"member order does not count", Replacement(Document(), ValidResult(), reordered), std::nullopt},
        {"another decision", Replacement(Document(), ValidResult(), Replace(Document(), "\"Allow\"", "\"Deny\"")),
         "Policy replacement responses require Policy and Management.Policy to match."},
        {"an invalid validation", Replacement(Document(), invalid, Document()),
         "Policy replacement responses require a valid Validation result."},
        {"an invalid validation with a draft",
         Replacement(Document(), Replace(invalid, R"("Findings")", "\"CanonicalDraft\":" + Draft() + R"(,"Findings")"),
                     Document()),
         "Invalid policy validation results must not contain CanonicalDraft or ValidationReceipt."},
        {"another draft", Replacement(Document(), Replace(ValidResult(), "\"Allow\"", "\"Deny\""), Document()),
         "Policy replacement responses require Policy and Validation.CanonicalDraft to match."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LenientRefusal<Api::PolicyReplacementResponse>(c.text), c.message);
        EXPECT_EQ(StrictRefusal<Api::PolicyReplacementResponse>(c.text), c.message);
    }
}

// The two reads refuse the same texts but at different moments, and the path or the wording of the
// message shows it.
TEST(BrokerSerializer, ALenientReadChecksEachRecordAsItCompletesAndAStrictReadTheWholeMessage) {
    // The empty Range needs at least one bound. The lenient read checks the range by itself as
    // soon as it is complete, so its path is just $. The strict read reports the place within the
    // whole message, down to $.Policy.Rules[0].Match.Version.Range.
    const std::string brokenRange =
        PolicyResponse(Document(R"({"Id":"r","Priority":1,"Decision":"Allow","Match":{"Version":{"Range":{}}}})"));
    EXPECT_EQ(LenientRefusal<Api::PolicyResponse>(brokenRange),
              "The JSON object at $ must specify MinVersion or MaxVersion.");
    EXPECT_EQ(StrictRefusal<Api::PolicyResponse>(brokenRange),
              "The JSON object at $.Policy.Rules[0].Match.Version.Range must specify MinVersion or MaxVersion.");

    // The message's check sees the preset document before the reader misses the member.
    const std::string withoutPolicy =
        R"({"ResponseKind":"PolicyResponse","ResponseVersion":"1.0",)" + std::string(kServer) + "}";
    EXPECT_EQ(LenientRefusal<Api::PolicyResponse>(withoutPolicy), "Policy revision must be between 1 and 2147483647.");
    // The strict wording is not pinned in full: it must name Policy and must differ from the
    // lenient one. Both checks are needed, because the lenient message also contains the word
    // Policy and would satisfy the search alone.
    const auto strict = StrictRefusal<Api::PolicyResponse>(withoutPolicy);
    ASSERT_TRUE(strict.has_value());
    EXPECT_NE(strict->find("Policy"), std::string::npos) << *strict;
    EXPECT_NE(*strict, "Policy revision must be between 1 and 2147483647.");

    // The same builder with a complete document reads without a refusal, so the failures above
    // come from the parts that were broken or left out.
    const auto read = BrokerSerializer::DeserializeStrict<Api::PolicyResponse>(PolicyResponse(Document()));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Policy.Metadata.Id, "p");
}

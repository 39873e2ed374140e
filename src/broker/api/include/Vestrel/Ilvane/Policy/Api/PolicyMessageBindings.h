/*
 * Describes the members of each policy-management record and then states its reading rules, in the
 * same two-table scheme as the operation messages, whose header it includes for shared records
 * such as ServerContext. Top-level messages inherit their type name and fixed kind from
 * PolicyMessageRules and add their own list of required members. Nested records have no kind and
 * state a type name and, mostly, a list of required members directly. The required names are plain
 * texts that must match the described fields.
 */
#pragma once
// The binding tables of the policy-management messages and the error response, shared by the
// policy and the error contexts (lenient and strict). Members stand in the order they are written.

#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"
#include "Vestrel/Ilvane/Policy/Api/PolicyMessages.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"

#include <boost/describe/class.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace Vestrel::Ilvane::Policy::Api {

// Seven members are described, but the rules at the end of the file require only five of them;
// RuleId and Arguments may be left out.
BOOST_DESCRIBE_STRUCT(PolicyFinding, (), (FindingVersion, Severity, Code, Path, RuleId, Arguments, Message))
BOOST_DESCRIBE_STRUCT(InvalidPolicyDiagnostics, (), (DiagnosticsVersion, Findings))
BOOST_DESCRIBE_STRUCT(PolicyManagementSnapshot, (),
                      (State, ConfiguredPath, StoreToken, Source, WriteCapability, ReadOnlyReason, ElevationRequired,
                       Policy, InvalidDiagnostics))
BOOST_DESCRIBE_STRUCT(PolicyValidationResult, (),
                      (ResultVersion, ValidatorVersion, IsValid, CanonicalDraft, ValidationReceipt, Findings))
BOOST_DESCRIBE_STRUCT(ErrorDetail, (), (Code, Path, Message))
BOOST_DESCRIBE_STRUCT(ErrorResponse, (),
                      (ResponseKind, ResponseVersion, Server, Code, Message, Details, Validation, Management))
BOOST_DESCRIBE_STRUCT(PolicyResponse, (), (ResponseKind, ResponseVersion, Server, Policy))
BOOST_DESCRIBE_STRUCT(PolicyManagementResponse, (), (ResponseKind, ResponseVersion, Server, Management))
BOOST_DESCRIBE_STRUCT(PolicyValidationRequest, (), (RequestKind, RequestVersion, Draft))
BOOST_DESCRIBE_STRUCT(PolicyValidationResponse, (), (ResponseKind, ResponseVersion, Server, Validation))
BOOST_DESCRIBE_STRUCT(PolicyReplacementRequest, (),
                      (RequestKind, RequestVersion, ExpectedStoreToken, Operation, ConflictHandling, Draft,
                       ValidationReceipt))
BOOST_DESCRIBE_STRUCT(PolicyReplacementResponse, (),
                      (ResponseKind, ResponseVersion, Server, Policy, Validation, Management))

} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Model {

// A top-level policy message: its kind names it, and the listed members must all be present.
template <const char* Kind, const char* KindMember> struct PolicyMessageRules {
    // Unlike RequestRules and ResponseRules, this base has no Required list, so each message that
    // derives from it has to name its kind member there itself.
    static constexpr std::string_view TypeName = Kind;
    // KindMember lets one template serve requests and replies. PolicyResponse yields
    // {"ResponseKind", "PolicyResponse"} and PolicyValidationRequest yields {"RequestKind",
    // "PolicyValidationRequest"}. The braces are, from the outside in, the array, its inner
    // storage and the pair.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> FixedTexts{{{KindMember, TypeName}}};
};

// These two texts must be spelled like the described fields, because the fixed-text rule names its
// member by them. They are inline arrays for the same reason as the kinds: their addresses are
// template arguments.
inline constexpr char ResponseKindMember[] = "ResponseKind";
inline constexpr char RequestKindMember[] = "RequestKind";
inline constexpr char ErrorResponseKind[] = "ErrorResponse";
inline constexpr char PolicyResponseKind[] = "PolicyResponse";
inline constexpr char PolicyManagementResponseKind[] = "PolicyManagementResponse";
inline constexpr char PolicyValidationRequestKind[] = "PolicyValidationRequest";
inline constexpr char PolicyValidationResponseKind[] = "PolicyValidationResponse";
inline constexpr char PolicyReplacementRequestKind[] = "PolicyReplacementRequest";
inline constexpr char PolicyReplacementResponseKind[] = "PolicyReplacementResponse";

template <> struct ExactRecordRules<Api::ErrorResponse> : PolicyMessageRules<ErrorResponseKind, ResponseKindMember> {
    // The least demanding of the top-level messages here: an error reply needs only its kind, so a
    // reader cannot count on Server, Code or Message having been sent.
    static constexpr std::array<std::string_view, 1> Required{"ResponseKind"};
};
template <> struct ExactRecordRules<Api::PolicyResponse> : PolicyMessageRules<PolicyResponseKind, ResponseKindMember> {
    // Every described member is listed, so a reply without its policy is refused.
    static constexpr std::array<std::string_view, 4> Required{"ResponseKind", "ResponseVersion", "Server", "Policy"};
};
template <>
struct ExactRecordRules<Api::PolicyManagementResponse>
    : PolicyMessageRules<PolicyManagementResponseKind, ResponseKindMember> {
    static constexpr std::array<std::string_view, 4> Required{"ResponseKind", "ResponseVersion", "Server",
                                                              "Management"};
};
template <>
struct ExactRecordRules<Api::PolicyValidationRequest>
    : PolicyMessageRules<PolicyValidationRequestKind, RequestKindMember> {
    static constexpr std::array<std::string_view, 3> Required{"RequestKind", "RequestVersion", "Draft"};
};
template <>
struct ExactRecordRules<Api::PolicyValidationResponse>
    : PolicyMessageRules<PolicyValidationResponseKind, ResponseKindMember> {
    static constexpr std::array<std::string_view, 4> Required{"ResponseKind", "ResponseVersion", "Server",
                                                              "Validation"};
};
template <>
struct ExactRecordRules<Api::PolicyReplacementRequest>
    : PolicyMessageRules<PolicyReplacementRequestKind, RequestKindMember> {
    // All seven members are required, so a replacement cannot leave out the store token it
    // expects, how a conflict is handled or the validation receipt. The size must match the count:
    // with 8 and seven texts, the last entry would be an empty member name that is then required.
    static constexpr std::array<std::string_view, 7> Required{
        "RequestKind",      "RequestVersion", "ExpectedStoreToken", "Operation",
        "ConflictHandling", "Draft",          "ValidationReceipt"};
};
template <>
struct ExactRecordRules<Api::PolicyReplacementResponse>
    : PolicyMessageRules<PolicyReplacementResponseKind, ResponseKindMember> {
    // All six described members: the new policy, its validation and the resulting management state
    // come together or the reply is refused.
    static constexpr std::array<std::string_view, 6> Required{"ResponseKind", "ResponseVersion", "Server",
                                                              "Policy",       "Validation",      "Management"};
};
template <> struct ExactRecordRules<Api::ErrorDetail> {
    // Nothing is required of a detail; Code, Path and Message may each be missing.
    static constexpr std::string_view TypeName = "ErrorDetail";
};
template <> struct ExactRecordRules<Api::PolicyManagementSnapshot> {
    static constexpr std::string_view TypeName = "PolicyManagementSnapshot";
    // Six of the nine described members. ReadOnlyReason, Policy and InvalidDiagnostics are left
    // out of the list, so a snapshot without them is still accepted.
    static constexpr std::array<std::string_view, 6> Required{"State",  "ConfiguredPath",  "StoreToken",
                                                              "Source", "WriteCapability", "ElevationRequired"};
};
template <> struct ExactRecordRules<Api::PolicyValidationResult> {
    static constexpr std::string_view TypeName = "PolicyValidationResult";
    // CanonicalDraft and ValidationReceipt are not required, so a result may arrive without a
    // receipt; code that goes on to a replacement request, where the receipt is required, has to
    // check for it.
    static constexpr std::array<std::string_view, 4> Required{"ResultVersion", "ValidatorVersion", "IsValid",
                                                              "Findings"};
};
template <> struct ExactRecordRules<Api::InvalidPolicyDiagnostics> {
    static constexpr std::string_view TypeName = "InvalidPolicyDiagnostics";
    // Both described members, so diagnostics must carry their Findings member.
    static constexpr std::array<std::string_view, 2> Required{"DiagnosticsVersion", "Findings"};
};
template <> struct ExactRecordRules<Api::PolicyFinding> {
    static constexpr std::string_view TypeName = "PolicyFinding";
    static constexpr std::array<std::string_view, 5> Required{"FindingVersion", "Severity", "Code", "Path", "Message"};
};

} // namespace Vestrel::Ilvane::Policy::Model

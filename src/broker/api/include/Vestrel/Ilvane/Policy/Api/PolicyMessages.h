/*
 * Gives each message a plain struct whose defaults already fill in the kind and version text, and
 * binds the token type to JSON. PolicyManagementSnapshot and PolicyValidationResult are the shared
 * parts: the error and replacement responses can carry both, the management and validation
 * responses one each. The structs permit more combinations of members than a message may have;
 * BrokerSerializer's Validate functions hold the rules between members. Token text goes through
 * the ExactJsonBinding specialization at the end, which hands it to the guard named in the token's
 * type.
 */
#pragma once
// The policy-management messages (reading the active policy, validating a draft, replacing the
// policy), the error response and the records nested in them, value types with the presets a new
// message starts from. Store tokens and validation receipts travel through their guards; these
// records have no text form of their own, so a token never reaches a record's text.

#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"
#include "Vestrel/Ilvane/Policy/Api/OpaqueStringJsonConverter.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"
#include "Vestrel/Ilvane/Policy/Api/ServiceResponses.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vestrel::Ilvane::Policy::Api {

// An opaque token read and written only through its guard.
template <const OpaqueStringJsonConverter& Guard> struct OpaqueToken {
    // The guard is part of the type, so a store token cannot be assigned to a validation receipt
    // although both hold one string.
    std::string Value;
    friend bool operator==(const OpaqueToken&, const OpaqueToken&) = default;
};
using PolicyStoreToken = OpaqueToken<PolicyStoreTokenJsonConverter>;
using PolicyValidationReceipt = OpaqueToken<PolicyValidationReceiptJsonConverter>;

using RawArguments = std::vector<std::pair<std::string, Model::ExactJsonValue>>;

// A finding starts as an Error, so one whose severity is never set counts as an error when a
// result or snapshot is checked.
struct PolicyFinding {
    std::string FindingVersion{MessageVersion};
    PolicyFindingSeverity Severity = PolicyFindingSeverity::Error;
    PolicyFindingCode Code = PolicyFindingCode::SchemaViolation;
    std::string Path;
    std::optional<std::string> RuleId;
    // A vector of pairs keeps the arguments in the order they were added and does not itself
    // refuse a repeated name.
    RawArguments Arguments;
    std::string Message;
};

using FindingList = std::vector<std::optional<PolicyFinding>>;

struct InvalidPolicyDiagnostics {
    std::string DiagnosticsVersion{MessageVersion};
    // Entries are optional so that a JSON null can be held and then refused with its index by
    // BrokerSerializer::RejectNullElements.
    FindingList Findings;
};

// State decides which optionals may be set: Active needs Policy alone, Missing has neither Policy
// nor InvalidDiagnostics, Invalid needs InvalidDiagnostics alone. A default snapshot is Active
// without a Policy, so it fails ValidateManagement until one is set.
struct PolicyManagementSnapshot {
    PolicyManagementState State = PolicyManagementState::Active;
    std::string ConfiguredPath;
    PolicyStoreToken StoreToken;
    PolicyConfigurationSource Source = PolicyConfigurationSource::DefaultPath;
    PolicyWriteCapability WriteCapability = PolicyWriteCapability::Writable;
    // Set when WriteCapability is ReadOnly or Unsupported, and empty when it is Writable.
    std::optional<PolicyReadOnlyReason> ReadOnlyReason;
    bool ElevationRequired = false;
    std::optional<Model::PolicyDocument> Policy;
    std::optional<InvalidPolicyDiagnostics> InvalidDiagnostics;
};

struct PolicyValidationResult {
    std::string ResultVersion{MessageVersion};
    std::string ValidatorVersion;
    // True requires both CanonicalDraft and ValidationReceipt; false forbids both and requires an
    // Error finding, so a default result is not yet acceptable.
    bool IsValid = false;
    std::optional<Model::PolicyDraftDocument> CanonicalDraft;
    std::optional<PolicyValidationReceipt> ValidationReceipt;
    FindingList Findings;
};

struct ErrorDetail {
    std::optional<std::string> Code;
    std::optional<std::string> Path;
    std::string Message;
};

struct ErrorResponse {
    std::string ResponseKind = "ErrorResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    ErrorCode Code = ErrorCode::BadRequest;
    std::string Message;
    std::vector<std::optional<ErrorDetail>> Details;
    std::optional<PolicyValidationResult> Validation;
    // Required when Code is StalePolicyStoreToken, optional for other codes.
    std::optional<PolicyManagementSnapshot> Management;
};

struct PolicyResponse {
    std::string ResponseKind = "PolicyResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    Model::PolicyDocument Policy;
};

struct PolicyManagementResponse {
    std::string ResponseKind = "PolicyManagementResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    PolicyManagementSnapshot Management;
};

struct PolicyValidationRequest {
    std::string RequestKind = "PolicyValidationRequest";
    std::string RequestVersion{MessageVersion};
    Model::RawJsonValue Draft;
};

struct PolicyValidationResponse {
    std::string ResponseKind = "PolicyValidationResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    PolicyValidationResult Validation;
};

struct PolicyReplacementRequest {
    std::string RequestKind = "PolicyReplacementRequest";
    std::string RequestVersion{MessageVersion};
    PolicyStoreToken ExpectedStoreToken;
    PolicyReplacementOperation Operation = PolicyReplacementOperation::Update;
    PolicyConflictHandling ConflictHandling = PolicyConflictHandling::Reject;
    Model::RawJsonValue Draft;
    PolicyValidationReceipt ValidationReceipt;
};

// The same policy appears three times here: as Policy, inside Management and, in draft form,
// inside Validation. ValidateReplacement refuses a response in which they differ.
struct PolicyReplacementResponse {
    std::string ResponseKind = "PolicyReplacementResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    Model::PolicyDocument Policy;
    PolicyValidationResult Validation;
    PolicyManagementSnapshot Management;
};

} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Model {

// One partial specialization serves both token aliases. It stands in the Model namespace because a
// specialization must be declared in a namespace that encloses its primary template.
template <const Api::OpaqueStringJsonConverter& Guard> struct ExactJsonBinding<Api::OpaqueToken<Guard>> {
    static constexpr bool HandlesNull = false;
    static Api::OpaqueToken<Guard> Read(ExactJsonValue& json, const ExactJsonPath& path, const ExactJsonContext&) {
        // The guard gets the path as text to place its errors; the context is ignored, so a token
        // reads the same under each context.
        return Api::OpaqueToken<Guard>{Guard.Read(json, path.ToString())};
    }
    static ExactJsonValue Write(const Api::OpaqueToken<Guard>& token, const ExactJsonContext&) {
        return Guard.Write(token.Value);
    }
};

} // namespace Vestrel::Ilvane::Policy::Model

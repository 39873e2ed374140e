/*
 * Each enumeration is declared in the Api namespace and described in the Model namespace by an
 * EnumNames specialization, which holds its type name and its member names in order. The two
 * halves meet by position: the numeric value of a member is the index of its text in Members, so
 * Members[10] of ErrorCode is the text of Timeout. The converter aliases in between only bind the
 * policy model's converter template to one enumeration each. Adding, removing or moving a member
 * therefore means the same edit in the enumeration, in Members and in the array's size.
 */
#pragma once
// The broker enumerations that travel as their exact member names (Transport only where a policy
// context says so), numbered from 0 without gaps, with their names and their exact-case converters,
// which follow the policy model's rule and messages word for word.

#include "Vestrel/Ilvane/Policy/Model/ExactCaseStringEnumConverter.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Api {

// HttpNamedPipe is 0, so a value-initialized Transport names the pipe, which is also the preset of
// ClientContext.Transport.
enum class Transport : std::int32_t { HttpNamedPipe, HttpLoopbackSimulator };
// Values run from BadRequest = 0 to PolicyActivationFailed = 21. Unauthorized (1) and
// Unauthenticated (14) are separate codes with separate texts, so neither can stand in for the
// other. A code inserted in the middle shifts the number of each one after it, and the name table
// must shift with it.
enum class ErrorCode : std::int32_t {
    BadRequest,
    Unauthorized,
    Forbidden,
    NotFound,
    Conflict,
    PayloadTooLarge,
    UnsupportedMediaType,
    ValidationFailed,
    BrokerPaused,
    InternalError,
    Timeout,
    UnsupportedEndpoint,
    MalformedDraft,
    InvalidPolicy,
    Unauthenticated,
    AdministratorRequired,
    UnsafePolicyPath,
    UnsupportedPolicyFormat,
    StalePolicyStoreToken,
    UnsupportedPolicyFilesystem,
    PolicyPersistenceFailed,
    PolicyActivationFailed
};
enum class PolicyManagementState : std::int32_t { Active, Missing, Invalid };
enum class PolicyConfigurationSource : std::int32_t { DefaultPath, ConfiguredPath };
enum class PolicyWriteCapability : std::int32_t { Writable, ReadOnly, Unsupported };
// UnsupportedFileSystem is spelled here with a capital S, while the error code
// UnsupportedPolicyFilesystem has a small one. The texts are matched by exact case, so the two
// spellings must not be evened out on one side alone.
enum class PolicyReadOnlyReason : std::int32_t {
    ManagementDisabled,
    PathNotConfigured,
    UnsupportedFormat,
    UnsafePath,
    InsufficientPermissions,
    UnsupportedFileSystem
};
enum class PolicyFindingSeverity : std::int32_t { Error, Warning };
// The numbers run from 0 to 14 in this order and carry no severity: a finding states its
// PolicyFindingSeverity in a member of its own.
enum class PolicyFindingCode : std::int32_t {
    SchemaViolation,
    UnknownField,
    MissingRequiredField,
    InvalidFieldType,
    InvalidFieldValue,
    DuplicateRuleId,
    InvalidVersionRange,
    EmptyVersionRange,
    InvalidWildcardPattern,
    ContradictoryConstraints,
    InvalidValidityInterval,
    UnsupportedPolicyFormatVersion,
    AuditModeEnabled,
    DefaultAllow,
    SensitiveOptionAllowed
};
enum class PolicyReplacementOperation : std::int32_t { Update, ReplaceIdentity, Create, Repair };
enum class PolicyConflictHandling : std::int32_t { Reject, ConfirmOverwrite };

// Brings the model's converter into this namespace under the same name. Naming a specialization in
// an alias does not instantiate it, which is why the aliases below may stand before the EnumNames
// specializations; code that really instantiates a converter has to come after them.
template <class T> using ExactCaseStringEnumConverter = Model::ExactCaseStringEnumConverter<T>;

using ExactCaseTransportConverter = ExactCaseStringEnumConverter<Transport>;
using ExactCaseErrorCodeConverter = ExactCaseStringEnumConverter<ErrorCode>;
using ExactCasePolicyManagementStateConverter = ExactCaseStringEnumConverter<PolicyManagementState>;
using ExactCasePolicyConfigurationSourceConverter = ExactCaseStringEnumConverter<PolicyConfigurationSource>;
using ExactCasePolicyWriteCapabilityConverter = ExactCaseStringEnumConverter<PolicyWriteCapability>;
using ExactCasePolicyReadOnlyReasonConverter = ExactCaseStringEnumConverter<PolicyReadOnlyReason>;
using ExactCasePolicyFindingSeverityConverter = ExactCaseStringEnumConverter<PolicyFindingSeverity>;
using ExactCasePolicyFindingCodeConverter = ExactCaseStringEnumConverter<PolicyFindingCode>;
using ExactCasePolicyReplacementOperationConverter = ExactCaseStringEnumConverter<PolicyReplacementOperation>;
using ExactCasePolicyConflictHandlingConverter = ExactCaseStringEnumConverter<PolicyConflictHandling>;

} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Model {

// The specializations reopen the Model namespace because a template can only be specialized in its
// own namespace or an enclosing one. Each must be seen before the first use that would instantiate
// EnumNames for the same type.
template <> struct EnumNames<Api::Transport> {
    static constexpr std::string_view TypeName = "Transport";
    static constexpr std::array<std::string_view, 2> Members{"HttpNamedPipe", "HttpLoopbackSimulator"};
};
template <> struct EnumNames<Api::ErrorCode> {
    static constexpr std::string_view TypeName = "ErrorCode";
    // The size is written out, and the language checks it in one direction only: a 23rd text would
    // not compile, but with 21 texts the last element would silently become an empty name. Two
    // swapped texts compile as well and would give two codes each other's name. Check by counting:
    // StalePolicyStoreToken is value 18 and the 19th text.
    static constexpr std::array<std::string_view, 22> Members{"BadRequest",
                                                              "Unauthorized",
                                                              "Forbidden",
                                                              "NotFound",
                                                              "Conflict",
                                                              "PayloadTooLarge",
                                                              "UnsupportedMediaType",
                                                              "ValidationFailed",
                                                              "BrokerPaused",
                                                              "InternalError",
                                                              "Timeout",
                                                              "UnsupportedEndpoint",
                                                              "MalformedDraft",
                                                              "InvalidPolicy",
                                                              "Unauthenticated",
                                                              "AdministratorRequired",
                                                              "UnsafePolicyPath",
                                                              "UnsupportedPolicyFormat",
                                                              "StalePolicyStoreToken",
                                                              "UnsupportedPolicyFilesystem",
                                                              "PolicyPersistenceFailed",
                                                              "PolicyActivationFailed"};
};
template <> struct EnumNames<Api::PolicyManagementState> {
    static constexpr std::string_view TypeName = "PolicyManagementState";
    // Index 0 is Active, 1 is Missing and 2 is Invalid, as in the enumeration.
    static constexpr std::array<std::string_view, 3> Members{"Active", "Missing", "Invalid"};
};
template <> struct EnumNames<Api::PolicyConfigurationSource> {
    static constexpr std::string_view TypeName = "PolicyConfigurationSource";
    static constexpr std::array<std::string_view, 2> Members{"DefaultPath", "ConfiguredPath"};
};
template <> struct EnumNames<Api::PolicyWriteCapability> {
    static constexpr std::string_view TypeName = "PolicyWriteCapability";
    static constexpr std::array<std::string_view, 3> Members{"Writable", "ReadOnly", "Unsupported"};
};
template <> struct EnumNames<Api::PolicyReadOnlyReason> {
    static constexpr std::string_view TypeName = "PolicyReadOnlyReason";
    // The texts run left to right and then down, so UnsafePath, the second text of the second row,
    // is index 3 and matches its value 3.
    static constexpr std::array<std::string_view, 6> Members{"ManagementDisabled",      "PathNotConfigured",
                                                             "UnsupportedFormat",       "UnsafePath",
                                                             "InsufficientPermissions", "UnsupportedFileSystem"};
};
template <> struct EnumNames<Api::PolicyFindingSeverity> {
    static constexpr std::string_view TypeName = "PolicyFindingSeverity";
    static constexpr std::array<std::string_view, 2> Members{"Error", "Warning"};
};
template <> struct EnumNames<Api::PolicyFindingCode> {
    static constexpr std::string_view TypeName = "PolicyFindingCode";
    // Two texts stand on a row, read left to right: the row n (from 0) holds the values 2n and 2n
    // + 1. InvalidVersionRange opens row 3 and so has value 6; SensitiveOptionAllowed stands alone
    // on row 7 as value 14.
    static constexpr std::array<std::string_view, 15> Members{
        "SchemaViolation",         "UnknownField",
        "MissingRequiredField",    "InvalidFieldType",
        "InvalidFieldValue",       "DuplicateRuleId",
        "InvalidVersionRange",     "EmptyVersionRange",
        "InvalidWildcardPattern",  "ContradictoryConstraints",
        "InvalidValidityInterval", "UnsupportedPolicyFormatVersion",
        "AuditModeEnabled",        "DefaultAllow",
        "SensitiveOptionAllowed"};
};
template <> struct EnumNames<Api::PolicyReplacementOperation> {
    static constexpr std::string_view TypeName = "PolicyReplacementOperation";
    // Update is 0 and Repair is 3; the texts are the whole member names, so ReplaceIdentity stays
    // one word.
    static constexpr std::array<std::string_view, 4> Members{"Update", "ReplaceIdentity", "Create", "Repair"};
};
template <> struct EnumNames<Api::PolicyConflictHandling> {
    static constexpr std::string_view TypeName = "PolicyConflictHandling";
    static constexpr std::array<std::string_view, 2> Members{"Reject", "ConfirmOverwrite"};
};

} // namespace Vestrel::Ilvane::Policy::Model

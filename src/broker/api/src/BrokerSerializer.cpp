/*
 * Holds the rules between members that plain JSON binding cannot express, and the hooks that link
 * them to the exact JSON reader and writer. The context points to the hooks, which receive a
 * record as a type_info and an untyped pointer; ForRowOf finds the matching row of RecordTable,
 * and CheckRecord casts back and calls ValidateSemanticValue. The Validate functions build on each
 * other, with the replacement and error checks calling the management and validation checks. A
 * broken rule throws PolicyJsonError at the first failure, and nothing here keeps state between
 * calls.
 */
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <typeindex>

namespace Vestrel::Ilvane::Policy::Api {

namespace BrokerSerializerDetail {

// Falls back to the mangled name when demangling fails, so it still returns a usable text for the
// error message.
std::string FullTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so it must be released with std::free and not
    // with delete.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The type name follows `what` directly, so the caller's text must end with its own space.
void ThrowNotSupported(std::string_view what, const std::type_info& type) {
    throw BrokerSerializationNotSupportedError(std::string(what) + FullTypeName(type) + " is not source-generated.");
}

} // namespace BrokerSerializerDetail

namespace {

using Model::PolicyJsonError;
using Model::PolicySerializer;

using BrokerSerializerDetail::RecordRole;

constexpr bool IsPolicyModelRecord(RecordRole role) { return role.PolicyModel; }
// Checked as soon as it is read and before it is written; a record the table checks only through
// its message is left to that message.
constexpr bool IsCheckedAsRead(RecordRole role) {
    return role.Check != BrokerSerializerDetail::SemanticCheck::None && !role.OnlyThroughMessage;
}

// Whether `type` has a row of the table that `Wanted` picks; `then` gets that row's type as a
// std::type_identity.
template <bool (*Wanted)(RecordRole), class Then> bool ForRowOf(const std::type_info& type, Then then) {
    // mp_for_each visits each row and cannot stop early, so this flag keeps `then` to the first
    // matching row and later rows do nothing.
    bool found = false;
    boost::mp11::mp_for_each<BrokerSerializerDetail::RecordTable>([&](auto row) {
        using Row = decltype(row);
        // Rows that Wanted turns down are discarded at compile time, so `then` is not instantiated
        // for their types. CheckRecord relies on this: its body has to compile only for rows that
        // have a check.
        if constexpr (Wanted(Row::Value)) {
            if (!found && type == typeid(typename Row::Type)) {
                found = true;
                then(std::type_identity<typename Row::Type>{});
            }
        }
    });
    return found;
}

// Only the existence of a matching row matters, hence the empty callback; a type without a policy
// model row yields false.
bool RejectsUnknownMembers(const std::type_info& type) {
    return ForRowOf<&IsPolicyModelRecord>(type, [](auto) {});
}

void CheckRecord(const std::type_info& type, const void* record) {
    ForRowOf<&IsCheckedAsRead>(type, [&](auto row) {
        using T = typename decltype(row)::type;
        // The cast holds only because ForRowOf compared `type` with typeid(T), so the caller must
        // pass the type_info of the record that the pointer really refers to. A type without a
        // matching row is passed over without an error.
        BrokerSerializer::ValidateSemanticValue(*static_cast<const T*>(record));
    });
}

constexpr Model::ExactRecordHooks kHooks{.RejectsUnknownMembers = &RejectsUnknownMembers, .Check = &CheckRecord};

// Unknown members are tolerated for the context as a whole, while the hook answers per type and
// says true for policy model records. Both constants have static storage, so the reference from
// Context() and the Hooks pointer stay valid.
constexpr Model::ExactJsonContext kContext{.Name = "BrokerSerializer",
                                           .RejectUnknownMembers = false,
                                           .ExactCaseOverrides = false,
                                           .OmitEmptyMarkedLists = true,
                                           .Layout = Model::JsonLayout::Compact,
                                           .Hooks = &kHooks};

// Null entries are skipped, so the result is also defined for a list that has not been checked for
// nulls.
bool HasError(const FindingList& findings) {
    for (const auto& finding : findings) {
        if (finding && finding->Severity == PolicyFindingSeverity::Error) {
            return true;
        }
    }
    return false;
}

} // namespace

const Model::ExactJsonContext& BrokerSerializer::Context() { return kContext; }

// Takes a pointer so that a null can stand for a list that is absent, which is refused just like a
// null entry. With three entries and a null second one, the message names label[1].
void BrokerSerializer::RejectNullElements(const FindingList* list, std::string_view label) {
    if (list == nullptr) {
        throw PolicyJsonError("The JSON array at " + std::string(label) + " must not be null.");
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (!(*list)[i]) {
            throw PolicyJsonError("The JSON value at " + std::string(label) + "[" + std::to_string(i) +
                                  "] must not be null.");
        }
    }
}

// Checks the state, then the write capability, then the content of the policy. `path` is used only
// for that last step, where "$.Management" becomes "$.Management.Policy"; the other messages have
// fixed text.
void BrokerSerializer::ValidateManagement(const PolicyManagementSnapshot& snapshot, std::string_view path) {
    switch (snapshot.State) {
    case PolicyManagementState::Active:
        if (!snapshot.Policy || snapshot.InvalidDiagnostics) {
            throw PolicyJsonError("Active management snapshots require Policy and forbid InvalidDiagnostics.");
        }
        break;
    case PolicyManagementState::Missing:
        if (snapshot.Policy || snapshot.InvalidDiagnostics) {
            throw PolicyJsonError("Missing management snapshots forbid Policy and InvalidDiagnostics.");
        }
        break;
    case PolicyManagementState::Invalid: {
        if (snapshot.Policy) {
            throw PolicyJsonError("Invalid management snapshots forbid Policy.");
        }
        // Without diagnostics their list counts as absent.
        constexpr std::string_view label = "Management.InvalidDiagnostics.Findings";
        if (!snapshot.InvalidDiagnostics) {
            // This call throws for the null list, so the dereference below is reached only when
            // diagnostics exist.
            RejectNullElements(nullptr, label);
        }
        const FindingList& findings = snapshot.InvalidDiagnostics->Findings;
        RejectNullElements(&findings, label);
        // An empty list has no Error finding either, so this one test covers both an empty list
        // and one with only milder findings.
        if (!HasError(findings)) {
            throw PolicyJsonError("Invalid management snapshots require nonempty diagnostics with an Error finding.");
        }
        break;
    }
    }
    switch (snapshot.WriteCapability) {
    case PolicyWriteCapability::Writable:
        if (snapshot.ReadOnlyReason) {
            throw PolicyJsonError("Writable management snapshots forbid ReadOnlyReason.");
        }
        break;
    case PolicyWriteCapability::ReadOnly:
    case PolicyWriteCapability::Unsupported:
        if (!snapshot.ReadOnlyReason) {
            throw PolicyJsonError("ReadOnly and Unsupported management snapshots require ReadOnlyReason.");
        }
        break;
    }
    // The state rules above leave a Policy only in an Active snapshot, so this is the point where
    // its own content is checked.
    if (snapshot.Policy) {
        PolicySerializer::Validate(*snapshot.Policy, std::string(path) + ".Policy");
    }
}

// Null entries are refused first. Findings below Error severity may accompany a valid result,
// while an invalid result must name at least one Error to account for its verdict.
void BrokerSerializer::ValidateValidation(const PolicyValidationResult& result, std::string_view path) {
    RejectNullElements(&result.Findings, "Validation.Findings");
    const bool hasError = HasError(result.Findings);
    if (result.IsValid) {
        if (!result.CanonicalDraft || !result.ValidationReceipt) {
            throw PolicyJsonError("Valid policy validation results require CanonicalDraft and ValidationReceipt.");
        }
        if (hasError) {
            throw PolicyJsonError("Valid policy validation results must not contain Error findings.");
        }
        PolicySerializer::Validate(*result.CanonicalDraft, std::string(path) + ".CanonicalDraft");
    } else {
        if (result.CanonicalDraft || result.ValidationReceipt) {
            throw PolicyJsonError(
                "Invalid policy validation results must not contain CanonicalDraft or ValidationReceipt.");
        }
        if (!hasError) {
            throw PolicyJsonError("Invalid policy validation results require at least one Error finding.");
        }
    }
}

// Each part is checked alone before the parts are compared, so a malformed part is reported as
// such and not as a mismatch. The tests for a missing Policy or CanonicalDraft come first in their
// conditions because the right-hand side dereferences them.
void BrokerSerializer::ValidateReplacement(const PolicyReplacementResponse& response) {
    PolicySerializer::Validate(response.Policy, "$.Policy");
    ValidateValidation(response.Validation, "$.Validation");
    ValidateManagement(response.Management, "$.Management");
    if (!response.Validation.IsValid) {
        throw PolicyJsonError("Policy replacement responses require a valid Validation result.");
    }
    if (response.Management.State != PolicyManagementState::Active) {
        throw PolicyJsonError("Policy replacement responses require an Active Management snapshot.");
    }
    if (!response.Management.Policy || !PolicyDocumentsEqual(response.Policy, *response.Management.Policy)) {
        throw PolicyJsonError("Policy replacement responses require Policy and Management.Policy to match.");
    }
    // A stored policy and a draft are different types, so the policy is turned into a draft before
    // the two are compared.
    if (!response.Validation.CanonicalDraft ||
        !PolicyDraftDocumentsEqual(response.Policy.ToDraft(), *response.Validation.CanonicalDraft)) {
        throw PolicyJsonError("Policy replacement responses require Policy and Validation.CanonicalDraft to match.");
    }
}

// Management and Validation are checked whenever they are present, whatever the code.
void BrokerSerializer::ValidateError(const ErrorResponse& response) {
    if (response.Code == ErrorCode::StalePolicyStoreToken && !response.Management) {
        throw PolicyJsonError("StalePolicyStoreToken errors require Management.");
    }
    if (response.Management) {
        ValidateManagement(*response.Management, "$.Management");
    }
    if (response.Validation) {
        ValidateValidation(*response.Validation, "$.Validation");
    }
}

// Equality means identical serialized text, so a difference that the serializer does not write
// does not count. Each comparison serializes both documents in full.
bool BrokerSerializer::PolicyDocumentsEqual(const Model::PolicyDocument& a, const Model::PolicyDocument& b) {
    return PolicySerializer::Serialize(a) == PolicySerializer::Serialize(b);
}

bool BrokerSerializer::PolicyDraftDocumentsEqual(const Model::PolicyDraftDocument& a,
                                                 const Model::PolicyDraftDocument& b) {
    return PolicySerializer::Serialize(a) == PolicySerializer::Serialize(b);
}

} // namespace Vestrel::Ilvane::Policy::Api

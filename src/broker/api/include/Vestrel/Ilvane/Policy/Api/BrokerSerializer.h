#pragma once
// The one place where broker messages become JSON text and back. Only the seventeen top-level
// messages pass: Serialize checks a message and writes it compact; Deserialize reads leniently
// (unknown members of the broker's own records skipped, of the policy model refused, each record's
// semantic check run as soon as it is read); DeserializeStrict reads with the strict contexts and
// checks the whole message afterwards. Every refusal of a text or message is a PolicyJsonError;
// a type that is no top-level message is a BrokerSerializationNotSupportedError. No state.

#include "Lumapak/Core/Errors.h"
#include "Vestrel/Ilvane/Policy/Api/PolicyMessageBindings.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace Vestrel::Ilvane::Policy::Api {

// A type the broker facade does not read or write.
class BrokerSerializationNotSupportedError : public Lumapak::Core::Error {
public:
    using Error::Error;
    const char* TypeName() const noexcept override { return "BrokerSerializationNotSupportedError"; }
};

namespace BrokerSerializerDetail {

// The strict context family of a top-level message; None for every other record.
enum class MessageFamily { None, Operation, Policy, Error };

// How ValidateSemanticValue checks a record: not at all, by the policy model's own checks from "$",
// or by the facade's rule for its type (BrokerSerializer::CheckOwn).
enum class SemanticCheck { None, PolicyModel, Facade };

struct RecordRole {
    MessageFamily Family = MessageFamily::None;
    // A record of the policy model: unknown members are refused even in a lenient read.
    bool PolicyModel = false;
    SemanticCheck Check = SemanticCheck::None;
    // Checked only through the message that holds it, with the full path, never as it is read.
    bool OnlyThroughMessage = false;
};

template <class T, RecordRole Role> struct Row {
    using Type = T;
    static constexpr RecordRole Value = Role;
};

// Every record the facade treats apart from the rest, once: the seventeen top-level messages, the
// policy model's records and the two policy-management records with rules of their own. A record
// not listed is read by its binding alone.
using RecordTable = boost::mp11::mp_list<
    Row<PackageRequest, RecordRole{.Family = MessageFamily::Operation}>,
    Row<StatusRequest, RecordRole{.Family = MessageFamily::Operation}>,
    Row<CancelRequest, RecordRole{.Family = MessageFamily::Operation}>,
    Row<HealthResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<CapabilitiesResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<EvaluationResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<ExecutionResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<GrantExecutionResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<StatusResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<CancelResponse, RecordRole{.Family = MessageFamily::Operation}>,
    Row<PolicyValidationRequest, RecordRole{.Family = MessageFamily::Policy}>,
    Row<PolicyReplacementRequest, RecordRole{.Family = MessageFamily::Policy}>,
    Row<PolicyResponse, RecordRole{.Family = MessageFamily::Policy, .Check = SemanticCheck::Facade}>,
    Row<PolicyManagementResponse, RecordRole{.Family = MessageFamily::Policy, .Check = SemanticCheck::Facade}>,
    Row<PolicyValidationResponse, RecordRole{.Family = MessageFamily::Policy, .Check = SemanticCheck::Facade}>,
    Row<PolicyReplacementResponse, RecordRole{.Family = MessageFamily::Policy, .Check = SemanticCheck::Facade}>,
    Row<ErrorResponse, RecordRole{.Family = MessageFamily::Error, .Check = SemanticCheck::Facade}>,
    Row<Model::PolicyDocument,
        RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel, .OnlyThroughMessage = true}>,
    Row<Model::PolicyDraftDocument,
        RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel, .OnlyThroughMessage = true}>,
    Row<Model::PolicyMetadata,
        RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel, .OnlyThroughMessage = true}>,
    Row<Model::PolicyDraftMetadata,
        RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel, .OnlyThroughMessage = true}>,
    Row<Model::PolicyEnforcement, RecordRole{.PolicyModel = true}>,
    Row<Model::PolicyRule, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<Model::PolicyMatch, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<Model::PackageIdentifierCondition, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<Model::VersionCondition, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<Model::VersionRange, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<Model::PolicyConstraints, RecordRole{.PolicyModel = true, .Check = SemanticCheck::PolicyModel}>,
    Row<PolicyValidationResult, RecordRole{.Check = SemanticCheck::Facade, .OnlyThroughMessage = true}>,
    Row<PolicyManagementSnapshot, RecordRole{.Check = SemanticCheck::Facade, .OnlyThroughMessage = true}>>;

template <class R> using RowType = typename R::Type;
static_assert(boost::mp11::mp_is_set<boost::mp11::mp_transform<RowType, RecordTable>>::value,
              "a record has one row of the table");

template <class T> struct RowOf {
    template <class R> using fn = std::is_same<typename R::Type, T>;
};

// T's row of the table, or the role of an unlisted record.
template <class T> constexpr RecordRole RoleOf() {
    using Index = boost::mp11::mp_find_if_q<RecordTable, RowOf<T>>;
    if constexpr (Index::value < boost::mp11::mp_size<RecordTable>::value) {
        return boost::mp11::mp_at<RecordTable, Index>::Value;
    } else {
        return RecordRole{};
    }
}

template <class T> inline constexpr bool IsMessage = RoleOf<T>().Family != MessageFamily::None;

// "Vestrel::Ilvane::Policy::Model::PolicyDocument".
std::string FullTypeName(const std::type_info& type);
[[noreturn]] void ThrowNotSupported(std::string_view what, const std::type_info& type);

} // namespace BrokerSerializerDetail

class BrokerSerializer {
public:
    // The message's kind (Model::ValidateFixedTexts, as every record's before it is written), then
    // ValidateSemanticValue(value), so a bare record with a rule is checked before it is refused as
    // not supported; then the compact text, each record's check run before it is written
    // (outermost first). Nothing is returned from a failed call.
    template <class T> static std::string Serialize(const T& value) {
        Model::ValidateFixedTexts(value);
        ValidateSemanticValue(value);
        if constexpr (!BrokerSerializerDetail::IsMessage<T>) {
            BrokerSerializerDetail::ThrowNotSupported("Broker JSON serialization for ", typeid(T));
        } else if constexpr (std::is_same_v<T, GrantExecutionResponse>) {
            return GrantExecutionResponseConverter::Write(value);
        } else {
            return Model::WriteExact(value, Context());
        }
    }

    // The text scan first (syntax, repeated names), then the type; JSON null gives no message
    // (the grant response refuses it). Records are checked as they complete, innermost first and
    // before their required members are looked at; the message is checked once more at the end.
    template <class T> static std::optional<T> Deserialize(std::string_view json) {
        Model::ExactJsonValue tree = ParseText<T>(json);
        if constexpr (!BrokerSerializerDetail::IsMessage<T>) {
            BrokerSerializerDetail::ThrowNotSupported("Broker JSON serialization for ", typeid(T));
        } else if constexpr (std::is_same_v<T, GrantExecutionResponse>) {
            return GrantExecutionResponseConverter::Read(tree);
        } else {
            if (tree.IsNull()) {
                return std::nullopt;
            }
            T result = Model::ReadExactValue<T>(std::move(tree), Context());
            ValidateSemanticValue(result);
            return result;
        }
    }

    // The text scan, the grant response's structure check for that message, then the message's
    // strict context (unknown members refused everywhere, no check while reading), then the
    // message's check.
    template <class T> static std::optional<T> DeserializeStrict(std::string_view json) {
        Model::ExactJsonValue tree = ParseText<T>(json);
        if constexpr (std::is_same_v<T, GrantExecutionResponse>) {
            GrantResponseValidator::Validate(json);
        }
        if constexpr (!BrokerSerializerDetail::IsMessage<T>) {
            BrokerSerializerDetail::ThrowNotSupported("Strict broker JSON deserialization for ", typeid(T));
        } else {
            if (tree.IsNull()) {
                return std::nullopt;
            }
            T result = Model::ReadExactValue<T>(std::move(tree), StrictContextOf<T>());
            ValidateSemanticValue(result);
            return result;
        }
    }

    // The check that fits the value's type (its row of the record table): the policy model's own
    // checks from "$", a policy response's document under "$.Policy", the management, validation,
    // replacement and error rules below; nothing for any other type.
    template <class T> static void ValidateSemanticValue(const T& value) {
        constexpr BrokerSerializerDetail::RecordRole role = BrokerSerializerDetail::RoleOf<T>();
        if constexpr (role.Check == BrokerSerializerDetail::SemanticCheck::PolicyModel) {
            Model::PolicySerializer::Validate(value, "$");
        } else if constexpr (role.Check == BrokerSerializerDetail::SemanticCheck::Facade) {
            CheckOwn(value);
        }
    }

    // State rules, then write-capability rules, then the document under path + ".Policy".
    static void ValidateManagement(const PolicyManagementSnapshot& snapshot, std::string_view path);
    // Null findings refused, then the validity rules; a valid result's draft under
    // path + ".CanonicalDraft".
    static void ValidateValidation(const PolicyValidationResult& result, std::string_view path);
    // Each part checked, then a valid result, an Active snapshot and the same document in all three.
    static void ValidateReplacement(const PolicyReplacementResponse& response);
    // A stale-token error carries its snapshot; a snapshot and a validation result are checked.
    static void ValidateError(const ErrorResponse& response);
    // By canonical text (after each document's own checks), so member order and empty versus
    // absent match lists do not count.
    static bool PolicyDocumentsEqual(const Model::PolicyDocument& a, const Model::PolicyDocument& b);
    static bool PolicyDraftDocumentsEqual(const Model::PolicyDraftDocument& a, const Model::PolicyDraftDocument& b);
    // "The JSON array at {label} must not be null." for no list, else
    // "The JSON value at {label}[{i}] must not be null." at the first missing element.
    static void RejectNullElements(const FindingList* list, std::string_view label);

    // The lenient context of the entry points: unknown members skipped but for the policy model's
    // records, canonical match lists, the semantic checks as record hooks, compact text.
    static const Model::ExactJsonContext& Context();

private:
    // The text scan; a grant response names a string that is not valid text in its own words.
    template <class T> static Model::ExactJsonValue ParseText(std::string_view json) {
        if constexpr (std::is_same_v<T, GrantExecutionResponse>) {
            return GrantExecutionResponseConverter::ParseText(json);
        } else {
            return Model::ParseExactJson(json);
        }
    }

    template <class T> static const Model::ExactJsonContext& StrictContextOf() {
        constexpr BrokerSerializerDetail::MessageFamily family = BrokerSerializerDetail::RoleOf<T>().Family;
        if constexpr (family == BrokerSerializerDetail::MessageFamily::Policy) {
            return BrokerPolicyStrictSerializerContext;
        } else if constexpr (family == BrokerSerializerDetail::MessageFamily::Error) {
            return BrokerErrorStrictSerializerContext;
        } else {
            return BrokerStrictSerializerContext;
        }
    }

    // The facade's rules, one per record the table marks SemanticCheck::Facade.
    static void CheckOwn(const PolicyResponse& value) { Model::PolicySerializer::Validate(value.Policy, "$.Policy"); }
    static void CheckOwn(const PolicyManagementResponse& value) {
        ValidateManagement(value.Management, "$.Management");
    }
    static void CheckOwn(const PolicyValidationResponse& value) {
        ValidateValidation(value.Validation, "$.Validation");
    }
    static void CheckOwn(const PolicyReplacementResponse& value) { ValidateReplacement(value); }
    static void CheckOwn(const ErrorResponse& value) { ValidateError(value); }
    static void CheckOwn(const PolicyValidationResult& value) { ValidateValidation(value, "$"); }
    static void CheckOwn(const PolicyManagementSnapshot& value) { ValidateManagement(value, "$"); }
};

} // namespace Vestrel::Ilvane::Policy::Api

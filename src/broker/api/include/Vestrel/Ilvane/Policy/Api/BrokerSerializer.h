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

template <class T, class... Ts> inline constexpr bool OneOf = (std::is_same_v<T, Ts> || ...);

template <class T>
inline constexpr bool IsOperationMessage =
    OneOf<T, PackageRequest, StatusRequest, CancelRequest, HealthResponse, CapabilitiesResponse, EvaluationResponse,
          ExecutionResponse, GrantExecutionResponse, StatusResponse, CancelResponse>;
template <class T>
inline constexpr bool IsPolicyMessage =
    OneOf<T, PolicyValidationRequest, PolicyReplacementRequest, PolicyResponse, PolicyManagementResponse,
          PolicyValidationResponse, PolicyReplacementResponse>;
template <class T>
inline constexpr bool IsMessage = IsOperationMessage<T> || IsPolicyMessage<T> || std::is_same_v<T, ErrorResponse>;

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

    // The check that fits the value's type: the policy model's own checks from "$", a policy
    // response's document under "$.Policy", the management, validation, replacement and error
    // rules below; nothing for any other type.
    template <class T> static void ValidateSemanticValue(const T& value) {
        using Model::PolicySerializer;
        if constexpr (BrokerSerializerDetail::OneOf<T, Model::PolicyDocument, Model::PolicyDraftDocument,
                                                    Model::PolicyMetadata, Model::PolicyDraftMetadata,
                                                    Model::PolicyRule, Model::PolicyMatch,
                                                    Model::PackageIdentifierCondition, Model::VersionCondition,
                                                    Model::VersionRange, Model::PolicyConstraints>) {
            PolicySerializer::Validate(value, "$");
        } else if constexpr (std::is_same_v<T, PolicyResponse>) {
            PolicySerializer::Validate(value.Policy, "$.Policy");
        } else if constexpr (std::is_same_v<T, PolicyManagementResponse>) {
            ValidateManagement(value.Management, "$.Management");
        } else if constexpr (std::is_same_v<T, PolicyValidationResponse>) {
            ValidateValidation(value.Validation, "$.Validation");
        } else if constexpr (std::is_same_v<T, PolicyReplacementResponse>) {
            ValidateReplacement(value);
        } else if constexpr (std::is_same_v<T, PolicyValidationResult>) {
            ValidateValidation(value, "$");
        } else if constexpr (std::is_same_v<T, PolicyManagementSnapshot>) {
            ValidateManagement(value, "$");
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
            ValidateError(value);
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
        if constexpr (BrokerSerializerDetail::IsPolicyMessage<T>) {
            return BrokerPolicyStrictSerializerContext;
        } else if constexpr (std::is_same_v<T, ErrorResponse>) {
            return BrokerErrorStrictSerializerContext;
        } else {
            return BrokerStrictSerializerContext;
        }
    }
};

} // namespace Vestrel::Ilvane::Policy::Api

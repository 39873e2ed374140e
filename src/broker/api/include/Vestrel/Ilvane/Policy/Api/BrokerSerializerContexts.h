#pragma once
// The broker's serializer contexts: presets over the records' shared binding tables. The policy
// contexts carry the exact-case Transport converter; the operation and error contexts leave
// Transport to its own general form (any letter case or its number). Each strict twin refuses
// members a record does not have, where the lenient one skips them. All six write compact text.

#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"

#include <type_traits>

namespace Vestrel::Ilvane::Policy::Model {

// Transport's own binding is the general string form; a context may put the exact-case one first.
template <> struct IsGenericStringEnum<Api::Transport> : std::true_type {};
template <> struct HasExactCaseOverride<Api::Transport> : std::true_type {};

} // namespace Vestrel::Ilvane::Policy::Model

namespace Vestrel::Ilvane::Policy::Api {

// The operation messages' contexts: Transport in the general form.
inline constexpr Model::ExactJsonContext BrokerSerializerContext{
    .Name = "BrokerSerializerContext", .RejectUnknownMembers = false, .ExactCaseOverrides = false};
inline constexpr Model::ExactJsonContext BrokerStrictSerializerContext{
    .Name = "BrokerStrictSerializerContext", .RejectUnknownMembers = true, .ExactCaseOverrides = false};
// The policy-management messages' contexts.
inline constexpr Model::ExactJsonContext BrokerPolicySerializerContext{
    .Name = "BrokerPolicySerializerContext", .RejectUnknownMembers = false, .ExactCaseOverrides = true};
inline constexpr Model::ExactJsonContext BrokerPolicyStrictSerializerContext{
    .Name = "BrokerPolicyStrictSerializerContext", .RejectUnknownMembers = true, .ExactCaseOverrides = true};
inline constexpr Model::ExactJsonContext BrokerErrorSerializerContext{
    .Name = "BrokerErrorSerializerContext", .RejectUnknownMembers = false, .ExactCaseOverrides = false};
inline constexpr Model::ExactJsonContext BrokerErrorStrictSerializerContext{
    .Name = "BrokerErrorStrictSerializerContext", .RejectUnknownMembers = true, .ExactCaseOverrides = false};

} // namespace Vestrel::Ilvane::Policy::Api

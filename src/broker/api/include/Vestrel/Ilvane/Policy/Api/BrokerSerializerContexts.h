#pragma once
// The broker's serializer contexts: presets over the records' shared binding tables. The policy
// contexts carry the exact-case Transport converter; the error contexts leave Transport to its own
// generic binding (any letter case or its number). Each strict twin refuses members a record does
// not have, where the lenient one skips them. All four write compact text.

#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"

#include <type_traits>

namespace Vestrel::Ilvane::Policy::Model {

// Transport's own binding is the generic string binding; a context may put the exact-case one first.
template <> struct IsGenericStringEnum<Api::Transport> : std::true_type {};

} // namespace Vestrel::Ilvane::Policy::Model

namespace Vestrel::Ilvane::Policy::Api {

inline constexpr Model::ExactJsonContext BrokerPolicySerializerContext{
    .Name = "BrokerPolicySerializerContext", .RejectUnknownMembers = false, .ExactCaseGenericEnums = true};
inline constexpr Model::ExactJsonContext BrokerPolicyStrictSerializerContext{
    .Name = "BrokerPolicyStrictSerializerContext", .RejectUnknownMembers = true, .ExactCaseGenericEnums = true};
inline constexpr Model::ExactJsonContext BrokerErrorSerializerContext{
    .Name = "BrokerErrorSerializerContext", .RejectUnknownMembers = false, .ExactCaseGenericEnums = false};
inline constexpr Model::ExactJsonContext BrokerErrorStrictSerializerContext{
    .Name = "BrokerErrorStrictSerializerContext", .RejectUnknownMembers = true, .ExactCaseGenericEnums = false};

} // namespace Vestrel::Ilvane::Policy::Api

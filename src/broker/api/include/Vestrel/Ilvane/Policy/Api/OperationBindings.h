/*
 * Two tables per record drive how operation messages are read and written. The first lists the
 * record's members through Boost.Describe, in the Api namespace; the second, an ExactRecordRules
 * specialization in the Model namespace, gives its type name and, where needed, the members that
 * must be present, those that refuse null and those whose text is fixed. Top-level messages take
 * their rules from a shared envelope base, except the grant response, which spells out its own.
 * The rules refer to members by text, so a renamed field has to be renamed in both tables.
 */
#pragma once
// The binding tables of the operation messages, shared by the lenient and the strict operation
// context. Members stand in the order they are written.

#include "Vestrel/Ilvane/Policy/Api/BrokerSerializerContexts.h"
#include "Vestrel/Ilvane/Policy/Api/GrantExecutionResponse.h"
#include "Vestrel/Ilvane/Policy/Api/OperationResponses.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"
#include "Vestrel/Ilvane/Policy/Api/ServiceResponses.h"

#include <boost/describe/class.hpp>

#include <array>
#include <string_view>
#include <utility>

namespace Vestrel::Ilvane::Policy::Api {

// The empty parentheses mean that the record has no described base. The macro has to stand in the
// namespace of the struct, since Boost.Describe finds its description by argument-dependent
// lookup. The described name is the field's own identifier, and a field left out of the list is
// invisible to code that walks the description, so a new field must be added here too.
BOOST_DESCRIBE_STRUCT(RequestSource, (), (Name, Url))
BOOST_DESCRIBE_STRUCT(RequestPackage, (), (Id, Version, Architecture, Channel))
BOOST_DESCRIBE_STRUCT(RequestOptions, (),
                      (Scope, Interactive, SkipHashCheck, PreRelease, CustomInstallLocation, CustomParameters,
                       PreOperationCommand, PostOperationCommand, KillBeforeOperation, UninstallPrevious, NoUpgrade))
BOOST_DESCRIBE_STRUCT(ClientContext, (),
                      (Transport, RequestedElevation, EffectiveUser, ClientExecutablePath, ClientVersion))
BOOST_DESCRIBE_STRUCT(PackageRequest, (),
                      (RequestKind, RequestVersion, RequestId, CreatedAt, Operation, Manager, Source, Package, Options,
                       Client, IncludeCommandPreview, CaptureOutput))
BOOST_DESCRIBE_STRUCT(StatusRequest, (), (RequestKind, RequestVersion, OperationId, Client))
BOOST_DESCRIBE_STRUCT(CancelRequest, (), (RequestKind, RequestVersion, OperationId, Client))
BOOST_DESCRIBE_STRUCT(ServerContext, (), (ServerVersion, Transport))
BOOST_DESCRIBE_STRUCT(HealthResponse, (), (ResponseKind, ResponseVersion, Server, Status, PolicyId))
BOOST_DESCRIBE_STRUCT(ManagerCapability, (),
                      (Manager, Operations, Scopes, Architectures, SupportsCustomParameters,
                       SupportsCustomInstallLocation, SupportsCaptureOutput, SupportsDetails,
                       MaxOperationTimeoutSeconds))
BOOST_DESCRIBE_STRUCT(CapabilitiesResponse, (),
                      (ResponseKind, ResponseVersion, Server, Transports, Managers, MaxRequestBodyBytes))
BOOST_DESCRIBE_STRUCT(CancelResponse, (),
                      (ResponseKind, ResponseVersion, Server, OperationId, RequestId, Status, Message))

BOOST_DESCRIBE_STRUCT(DecisionInfo, (), (Decision, RuleId, Reason))
BOOST_DESCRIBE_STRUCT(ResponsePolicyInfo, (), (Id, Revision, PolicyFormatVersion))
BOOST_DESCRIBE_STRUCT(RequestSummary, (), (Manager, Source, PackageId, Operation))
BOOST_DESCRIBE_STRUCT(EventChannel, (), (Kind, Path))
BOOST_DESCRIBE_STRUCT(OperationSubmission, (), (OperationId, Status, SubmittedAt, EventChannel))
BOOST_DESCRIBE_STRUCT(OperationDiagnostics, (), (CommandPreview))
BOOST_DESCRIBE_STRUCT(EvaluationResponse, (),
                      (ResponseKind, ResponseVersion, Server, RequestId, ReceivedAt, CompletedAt, Request, Decision,
                       WouldExecute, Policy, Diagnostics))
BOOST_DESCRIBE_STRUCT(ExecutionResponse, (),
                      (ResponseKind, ResponseVersion, Server, RequestId, ReceivedAt, CompletedAt, Request, Decision,
                       Policy, Operation, Diagnostics))
BOOST_DESCRIBE_STRUCT(StatusResponse, (),
                      (ResponseKind, ResponseVersion, Server, OperationId, RequestId, Status, StartedAt, CompletedAt,
                       ExitCode, Message, Details))
BOOST_DESCRIBE_STRUCT(GrantAuthorization, (), (Kind))
BOOST_DESCRIBE_STRUCT(GrantExecutionResponse, (),
                      (ResponseKind, ResponseVersion, Server, RequestId, ReceivedAt, CompletedAt, Request,
                       Authorization, Operation))

} // namespace Vestrel::Ilvane::Policy::Api

namespace Vestrel::Ilvane::Policy::Model {

// A request's envelope: its kind is required and must name the request itself.
template <class T, const char* Kind> struct RequestRules {
    // The pointer is turned into a view of the text up to its terminating zero, at compile time.
    static constexpr std::string_view TypeName = Kind;
    static constexpr std::array<std::string_view, 1> Required{"RequestKind"};
    // Pairs of member name and the text it must hold. For PackageRequest this is {"RequestKind",
    // "PackageRequest"}, which equals the preset of the struct. TypeName must stay declared above,
    // because a static member's initializer inside the class sees only what precedes it.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> FixedTexts{
        {{"RequestKind", TypeName}}};
};

// A reply's envelope: the same rule for its ResponseKind.
template <class T, const char* Kind> struct ResponseRules {
    static constexpr std::string_view TypeName = Kind;
    // Only the kind is demanded of these replies; their ResponseVersion and Server are not in the
    // list.
    static constexpr std::array<std::string_view, 1> Required{"ResponseKind"};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> FixedTexts{
        {{"ResponseKind", TypeName}}};
};

// A string literal cannot be a template argument, so each kind is a named array whose address is
// passed instead. The arrays are inline so that they have one address in the whole program; with
// internal linkage each source file would give the rules a different base class and break the
// one-definition rule. The text must equal the RequestKind preset of the struct.
inline constexpr char PackageRequestKind[] = "PackageRequest";
inline constexpr char StatusRequestKind[] = "StatusRequest";
inline constexpr char CancelRequestKind[] = "CancelRequest";

// The body is empty because TypeName, Required and FixedTexts are all inherited from the base.
template <> struct ExactRecordRules<Api::PackageRequest> : RequestRules<Api::PackageRequest, PackageRequestKind> {};
template <> struct ExactRecordRules<Api::StatusRequest> : RequestRules<Api::StatusRequest, StatusRequestKind> {};
template <> struct ExactRecordRules<Api::CancelRequest> : RequestRules<Api::CancelRequest, CancelRequestKind> {};
// Reply kinds follow the same scheme as the request kinds above: named inline arrays, declared
// before the specializations that take their address.
inline constexpr char HealthResponseKind[] = "HealthResponse";
inline constexpr char CapabilitiesResponseKind[] = "CapabilitiesResponse";
inline constexpr char CancelResponseKind[] = "CancelResponse";

template <> struct ExactRecordRules<Api::HealthResponse> : ResponseRules<Api::HealthResponse, HealthResponseKind> {};
template <>
struct ExactRecordRules<Api::CapabilitiesResponse>
    : ResponseRules<Api::CapabilitiesResponse, CapabilitiesResponseKind> {};
template <> struct ExactRecordRules<Api::CancelResponse> : ResponseRules<Api::CancelResponse, CancelResponseKind> {};
inline constexpr char EvaluationResponseKind[] = "EvaluationResponse";
inline constexpr char ExecutionResponseKind[] = "ExecutionResponse";
inline constexpr char StatusResponseKind[] = "StatusResponse";

// The Decision member is not required here. A reply without it leaves DecisionInfo with no stated
// decision, and IsAllowed does not count that as an Allow.
template <>
struct ExactRecordRules<Api::EvaluationResponse> : ResponseRules<Api::EvaluationResponse, EvaluationResponseKind> {};
template <>
struct ExactRecordRules<Api::ExecutionResponse> : ResponseRules<Api::ExecutionResponse, ExecutionResponseKind> {};
template <> struct ExactRecordRules<Api::StatusResponse> : ResponseRules<Api::StatusResponse, StatusResponseKind> {};
// Stands without the ResponseRules base because it fixes two texts and requires more than the
// kind. The version text is the same "1.0" as MessageVersion, the preset of a new reply, so the
// two must change together.
template <> struct ExactRecordRules<Api::GrantExecutionResponse> {
    static constexpr std::string_view TypeName = "GrantExecutionResponse";
    // All nine described members, in the same order. The nested RequestSummary and
    // OperationSubmission are shared with other replies and require nothing below; the stricter
    // look at their members is the work of GrantResponseValidator.
    static constexpr std::array<std::string_view, 9> Required{"ResponseKind", "ResponseVersion", "Server",
                                                              "RequestId",    "ReceivedAt",      "CompletedAt",
                                                              "Request",      "Authorization",   "Operation"};
    // The only message whose version is compared.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> FixedTexts{
        {{"ResponseKind", "GrantExecutionResponse"}, {"ResponseVersion", "1.0"}}};
};
template <> struct ExactRecordRules<Api::GrantAuthorization> {
    static constexpr std::string_view TypeName = "GrantAuthorization";
    // A grant reply must state its kind of authorization; the struct's preset, RemoteGrant, does
    // not stand in for a missing one.
    static constexpr std::array<std::string_view, 1> Required{"Kind"};
};
template <> struct ExactRecordRules<Api::DecisionInfo> {
    static constexpr std::string_view TypeName = "DecisionInfo";
    // An absent decision stays unstated; JSON null is refused like any other non-decision.
    static constexpr std::array<std::string_view, 1> NullRefused{"Decision"};
};
template <> struct ExactRecordRules<Api::ResponsePolicyInfo> {
    static constexpr std::string_view TypeName = "ResponsePolicyInfo";
    // Id and Revision are not demanded, but the format version is.
    static constexpr std::array<std::string_view, 1> Required{"PolicyFormatVersion"};
};
template <> struct ExactRecordRules<Api::RequestSummary> {
    // All four members are optional in the struct, so a summary that names none of them breaks no
    // rule here.
    static constexpr std::string_view TypeName = "RequestSummary";
};
template <> struct ExactRecordRules<Api::EventChannel> {
    static constexpr std::string_view TypeName = "EventChannel";
};
template <> struct ExactRecordRules<Api::OperationSubmission> {
    // OperationId is not required at this level. IsAccepted is what insists on a non-empty
    // identifier before an execution counts as taken on.
    static constexpr std::string_view TypeName = "OperationSubmission";
};
template <> struct ExactRecordRules<Api::OperationDiagnostics> {
    static constexpr std::string_view TypeName = "OperationDiagnostics";
};
template <> struct ExactRecordRules<Api::ServerContext> {
    static constexpr std::string_view TypeName = "ServerContext";
    // Both described members are required. This applies inside a Server object: a HealthResponse
    // may lack Server as far as its own Required list goes, but one that is given must be
    // complete.
    static constexpr std::array<std::string_view, 2> Required{"ServerVersion", "Transport"};
};
template <> struct ExactRecordRules<Api::ManagerCapability> {
    static constexpr std::string_view TypeName = "ManagerCapability";
};
template <> struct ExactRecordRules<Api::RequestSource> {
    static constexpr std::string_view TypeName = "RequestSource";
};
template <> struct ExactRecordRules<Api::RequestPackage> {
    static constexpr std::string_view TypeName = "RequestPackage";
};
template <> struct ExactRecordRules<Api::RequestOptions> {
    // No option is required, so a request states only the ones it cares about.
    static constexpr std::string_view TypeName = "RequestOptions";
};
template <> struct ExactRecordRules<Api::ClientContext> {
    static constexpr std::string_view TypeName = "ClientContext";
};

} // namespace Vestrel::Ilvane::Policy::Model

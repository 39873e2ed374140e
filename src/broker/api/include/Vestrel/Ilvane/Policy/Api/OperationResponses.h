#pragma once
// The broker's evaluation, execution and status replies and the records nested in them, value
// types with the presets a new reply starts from.
//
// A decision is only what the broker stated: DecisionInfo.Decision has no value unless the reply
// names one, so a missing or empty decision never reads as Allow. The consumers below treat every
// status or decision they do not know as a failure.

#include "Vestrel/Ilvane/Policy/Api/ServiceResponses.h"
#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyFormatVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vestrel::Ilvane::Policy::Api {

struct DecisionInfo {
    std::optional<Api::Decision> Decision;
    std::string RuleId;
    std::string Reason;
};

struct ResponsePolicyInfo {
    std::string Id;
    std::int32_t Revision = 0;
    Model::PolicyFormatVersion PolicyFormatVersion;
};

struct RequestSummary {
    std::optional<ManagerName> Manager;
    std::optional<std::string> Source;
    std::optional<std::string> PackageId;
    std::optional<Api::Operation> Operation;
};

struct EventChannel {
    EventChannelKind Kind = EventChannelKind::LocalPipe;
    std::string Path;
};

struct OperationSubmission {
    std::string OperationId;
    OperationStatus Status = OperationStatus::Starting;
    Timestamp SubmittedAt;
    std::optional<Api::EventChannel> EventChannel;
};

struct OperationDiagnostics {
    TextList CommandPreview;
};

struct EvaluationResponse {
    std::string ResponseKind = "EvaluationResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::string RequestId;
    Timestamp ReceivedAt;
    Timestamp CompletedAt;
    RequestSummary Request;
    DecisionInfo Decision;
    bool WouldExecute = false;
    ResponsePolicyInfo Policy;
    std::optional<OperationDiagnostics> Diagnostics;
};

struct ExecutionResponse {
    std::string ResponseKind = "ExecutionResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::string RequestId;
    Timestamp ReceivedAt;
    Timestamp CompletedAt;
    RequestSummary Request;
    DecisionInfo Decision;
    ResponsePolicyInfo Policy;
    std::optional<OperationSubmission> Operation;
    std::optional<OperationDiagnostics> Diagnostics;
};

struct StatusResponse {
    std::string ResponseKind = "StatusResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::string OperationId;
    std::string RequestId;
    OperationStatus Status = OperationStatus::Starting;
    std::optional<Timestamp> StartedAt;
    std::optional<Timestamp> CompletedAt;
    std::optional<std::int32_t> ExitCode;
    std::optional<std::string> Message;
    std::optional<Model::ExactJsonValue> Details;
};

// Whether the decision is a stated Allow; none or an undefined value is not.
bool IsAllowed(const DecisionInfo& decision);

// Whether the broker took the operation on: an allowing decision and a submitted operation with a
// non-empty identifier to follow it by.
bool IsAccepted(const ExecutionResponse& response);

enum class OperationOutcome { Pending, Succeeded, Failed, Canceled };

// Where a reported status leaves the operation; a value without a member is a failure.
OperationOutcome OutcomeOf(OperationStatus status);

} // namespace Vestrel::Ilvane::Policy::Api

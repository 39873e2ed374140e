#pragma once
// The broker's health, capabilities and cancel replies and the records nested in them, value types
// with the presets a new reply starts from. A reply's kind always names the reply itself.
//
// A null entry in CapabilitiesResponse.Managers makes the reply unreadable: an entry is a record,
// never null, so no consumer has to pass over holes when it looks a manager up.

#include "Vestrel/Ilvane/Policy/Api/BrokerEnums.h"
#include "Vestrel/Ilvane/Policy/Api/ExactCaseEnums.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vestrel::Ilvane::Policy::Api {

// The answering broker, carried by every reply.
struct ServerContext {
    std::string ServerVersion;
    Api::Transport Transport = Api::Transport::HttpNamedPipe;
};

struct HealthResponse {
    std::string ResponseKind = "HealthResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    HealthStatus Status = HealthStatus::Ready;
    std::string PolicyId;
};

struct ManagerCapability {
    ManagerName Manager = ManagerName::Winget;
    std::vector<Operation> Operations;
    std::vector<Scope> Scopes;
    std::vector<Architecture> Architectures;
    bool SupportsCustomParameters = false;
    bool SupportsCustomInstallLocation = false;
    bool SupportsCaptureOutput = false;
    bool SupportsDetails = false;
    std::optional<std::uint64_t> MaxOperationTimeoutSeconds;
};

struct CapabilitiesResponse {
    std::string ResponseKind = "CapabilitiesResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::vector<Transport> Transports;
    std::vector<ManagerCapability> Managers;
    std::int64_t MaxRequestBodyBytes = 0;
};

struct CancelResponse {
    std::string ResponseKind = "CancelResponse";
    std::string ResponseVersion{MessageVersion};
    ServerContext Server;
    std::string OperationId;
    std::string RequestId;
    OperationStatus Status = OperationStatus::Starting;
    std::optional<std::string> Message;
};

} // namespace Vestrel::Ilvane::Policy::Api

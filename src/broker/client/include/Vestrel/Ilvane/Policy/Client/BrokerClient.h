#pragma once
// The client of the local agent's package broker: health, capabilities, execute, status and cancel
// as HTTP requests with JSON bodies over a transport, and the event channel of an accepted
// operation. A package operation is checked against the capabilities the broker advertises (asked
// once per client) and against its body limit before anything is sent, so an unsupported request
// fails here with a precise message. Every request carries the client's identity.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Api/OperationResponses.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"
#include "Vestrel/Ilvane/Policy/Api/ServiceResponses.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"
#include "Vestrel/Ilvane/Policy/Client/NamedPipeBrokerTransport.h"
#include "Vestrel/Ilvane/Policy/Client/OperationEventChannel.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Client {

struct BrokerClientOptions {
    // The account the client acts for, as DOMAIN\user; none or blank: the process's.
    std::optional<std::string> EffectiveUser;
    // Used instead of the default transport.
    std::shared_ptr<IBrokerTransport> Transport;
    // The broker pipe of the default transport, when its own options name none.
    std::optional<std::string> PipeName;
    std::optional<NamedPipeBrokerTransportOptions> TransportOptions;
    // None or blank: the running program's full path.
    std::optional<std::string> ClientExecutablePath;
    // None or blank: the client library's own version.
    std::optional<std::string> ClientVersion;
    Api::Elevation RequestedElevation = Api::Elevation::Standard;
};

// The engine's description of one package operation.
struct PackageOperationRequest {
    // None or blank: a new id; otherwise a GUID in any usual form.
    std::optional<std::string> RequestId;
    Api::RequestSource Source;
    Api::RequestPackage Package;
    Api::RequestOptions Options;
    Api::Operation Operation = Api::Operation::Install;
    Api::ManagerName Manager = Api::ManagerName::Winget;
    bool IncludeCommandPreview = false;
    bool CaptureOutput = false;
    // None: the time of sending, in UTC.
    std::optional<Api::Timestamp> CreatedAt;
};

// The id the broker gave a submitted operation.
struct OperationStatusQuery {
    std::optional<std::string> OperationId;
};
struct OperationCancelQuery {
    std::optional<std::string> OperationId;
};

class BrokerClient {
public:
    using TraceCallback = std::function<void(const std::string&)>;
    // An accepted operation's answer. The client remembers which broker process answered it for as
    // long as the caller keeps this pointer, so its event channel can demand the same server.
    using Execution = std::shared_ptr<const Api::ExecutionResponse>;

    static constexpr std::string_view HealthPath = "/v1/health";
    static constexpr std::string_view CapabilitiesPath = "/v1/capabilities";
    static constexpr std::string_view ExecutePath = "/v1/package-operations/execute";
    static constexpr std::string_view CancelPath = "/v1/package-operations/cancel";
    static constexpr std::string_view StatusPath = "/v1/package-operations/get-status";

    // Resolves the identity members and builds the default transport when none is given. Raises
    // InvalidOperationError when the user or the executable path cannot be found out, and the
    // transport options' ArgumentError.
    explicit BrokerClient(BrokerClientOptions options);
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;

    // Receives the client's and its default transport's notices; read anew at every use.
    void SetTrace(TraceCallback trace);

    // True exactly when the health request is answered with status 200 (the body is not read). A
    // failure of the transport is false (and traced); cancellation passes.
    bool IsAvailable(const Lumapak::Core::Runtime::CancellationToken& token);
    Api::HealthResponse GetHealth(const Lumapak::Core::Runtime::CancellationToken& token);
    // Always asks the broker, and keeps the answer for the checks of later requests.
    Api::CapabilitiesResponse GetCapabilities(const Lumapak::Core::Runtime::CancellationToken& token);
    // Checks the request against the capabilities and the body limit, sends it and records the
    // server that answered. ArgumentError/InvalidRequest for a bad request id arise before anything
    // is sent.
    Execution Execute(const PackageOperationRequest& request, const Lumapak::Core::Runtime::CancellationToken& token);
    Api::StatusResponse QueryStatus(const OperationStatusQuery& query,
                                    const Lumapak::Core::Runtime::CancellationToken& token);
    Api::CancelResponse Cancel(const OperationCancelQuery& query,
                               const Lumapak::Core::Runtime::CancellationToken& token);
    // The event channel of an operation this client's Execute returned, bound to the server that
    // accepted it; an answer this client did not record (or whose transport named no server) is
    // ServerAuthenticationFailed before anything is opened. The descriptor's pipe name must be plain
    // (or behind the local pipe prefix).
    std::unique_ptr<OperationEventChannel> OpenEventChannel(const Execution& response,
                                                            const Lumapak::Core::Runtime::CancellationToken& token);

    const std::string& EffectiveUser() const noexcept { return effectiveUser_; }
    const std::string& ClientExecutablePath() const noexcept { return clientExecutablePath_; }
    const std::string& ClientVersion() const noexcept { return clientVersion_; }
    Api::Elevation RequestedElevation() const noexcept { return requestedElevation_; }

    // A new random id: 36 characters, hyphenated, lower case.
    static std::string GenerateRequestId();
    // None or blank: a new id; a GUID in any usual form: its hyphenated lower-case form;
    // anything else: InvalidRequest "RequestId must be a valid GUID.".
    static std::string NormalizeRequestId(const std::optional<std::string>& requestId);
    // The message as sent: the normalized id, version "1.0", the creation time (now in UTC when
    // none), the request's parts and this client's context.
    Api::PackageRequest CreatePackageRequest(const PackageOperationRequest& request) const;
    // RequestTooLarge when the UTF-8 length of the body exceeds a limit above 0 (0 or less: the
    // broker advertised none).
    static void EnsureRequestBodySize(std::string_view body, std::int64_t limit, std::string_view endpoint);

private:
    using Token = Lumapak::Core::Runtime::CancellationToken;
    Api::ClientContext CreateClientContext() const;
    BrokerTransportResponse SendRequest(std::string_view method, std::string_view path, std::optional<std::string> body,
                                        const Token& token);
    Api::CapabilitiesResponse FetchCapabilities(const Token& token);
    std::shared_ptr<const Api::CapabilitiesResponse> GetCachedCapabilities(const Token& token);
    void Trace(const std::string& message) const;
    template <class T>
    T DeserializeResponse(const BrokerTransportResponse& response, std::string_view label, std::string_view endpoint);
    template <class Response, class Request>
    Response SendOperationQuery(const Request& request, std::string_view path, std::string_view label,
                                std::string_view description, const Token& token);

    std::shared_ptr<IBrokerTransport> transport_;
    std::string effectiveUser_;
    Api::Elevation requestedElevation_;
    std::string clientExecutablePath_;
    std::string clientVersion_;
    std::atomic<std::shared_ptr<const TraceCallback>> trace_;
    std::atomic<std::shared_ptr<const Api::CapabilitiesResponse>> capabilities_;
    // The servers that answered the executions still held by a caller.
    std::mutex identitiesLock_;
    std::map<std::weak_ptr<const Api::ExecutionResponse>, BrokerPipeServerIdentity, std::owner_less<>> identities_;
};

} // namespace Vestrel::Ilvane::Policy::Client

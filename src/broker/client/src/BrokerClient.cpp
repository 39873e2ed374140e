/*
 * Turns package operations into JSON requests to the broker and its answers into typed responses
 * or classified failures. An operation is built into a message, checked against the broker's
 * cached capabilities, measured against its advertised body limit and only then handed to the
 * transport; DeserializeResponse sorts what comes back. Execute also remembers which server
 * process answered, and OpenEventChannel needs that record to bind the operation's event pipe to
 * the same server. The event channel can therefore be opened only with the very response object
 * that Execute returned. The capabilities, the trace callback and the identity table are shared
 * between calls, the first two swapped atomically and the last guarded by a lock.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerClient.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"
#include "Vestrel/Ilvane/Policy/Api/TokenSecrets.h"

#include <algorithm>

namespace Vestrel::Ilvane::Policy::Client {

namespace Text = Lumapak::Core::Text;
using Lumapak::Core::ArgumentError;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Runtime::CancellationToken;

namespace {

using Lumapak::Core::Text::IsBlank;

template <class T> bool Contains(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

BrokerClientException Unsupported(const std::string& message, std::string_view endpoint) {
    return BrokerClientException(BrokerClientErrorKind::UnsupportedCapability, message, std::string(endpoint));
}

// The description is a verb phrase that completes the sentence after "cannot", so "cancel
// operation" gives "...transport support; cannot cancel operation."
void EnsureTransportSupported(const Api::CapabilitiesResponse& capabilities, Api::Transport transport,
                              std::string_view description, std::string_view endpoint) {
    if (!Contains(capabilities.Transports, transport)) {
        throw Unsupported("Broker does not advertise '" + Model::NameOrNumber(transport) +
                              "' transport support; cannot " + std::string(description) + ".",
                          endpoint);
    }
}

// Refuses a request the broker has not advertised support for, before anything is serialized or
// sent. The checks run from the general to the particular (transport, manager, operation, then
// options) and the first that fails is the one reported, so a request with several unsupported
// parts names just one of them.
void EnsurePackageRequestSupported(const Api::PackageRequest& request, const Api::CapabilitiesResponse& capabilities,
                                   std::string_view endpoint) {
    EnsureTransportSupported(capabilities, Api::Transport::HttpNamedPipe,
                             "send package operation requests to " + std::string(endpoint), endpoint);
    const std::string manager = Model::NameOrNumber(request.Manager);
    const auto entry = std::find_if(capabilities.Managers.begin(), capabilities.Managers.end(),
                                    [&](const Api::ManagerCapability& m) { return m.Manager == request.Manager; });
    if (entry == capabilities.Managers.end()) {
        throw Unsupported("Broker does not advertise support for package manager '" + manager + "'.", endpoint);
    }
    const std::string prefix = "Broker package manager '" + manager;
    if (!Contains(entry->Operations, request.Operation)) {
        throw Unsupported(prefix + "' does not support operation '" + Model::NameOrNumber(request.Operation) + "'.",
                          endpoint);
    }
    // An unset scope passes unchecked, as does an unset architecture below: the broker's lists are
    // consulted only for what the request actually asks for.
    if (request.Options.Scope && !Contains(entry->Scopes, *request.Options.Scope)) {
        throw Unsupported(prefix + "' does not support scope '" + Model::NameOrNumber(*request.Options.Scope) + "'.",
                          endpoint);
    }
    if (request.Package.Architecture && !Contains(entry->Architectures, *request.Package.Architecture)) {
        throw Unsupported(prefix + "' does not support architecture '" +
                              Model::NameOrNumber(*request.Package.Architecture) + "'.",
                          endpoint);
    }
    if (!request.Options.CustomParameters.empty() && !entry->SupportsCustomParameters) {
        throw Unsupported(prefix + "' does not support custom parameters.", endpoint);
    }
    if (!IsBlank(request.Options.CustomInstallLocation) && !entry->SupportsCustomInstallLocation) {
        throw Unsupported(prefix + "' does not support custom install locations.", endpoint);
    }
    if (request.CaptureOutput && !entry->SupportsCaptureOutput) {
        throw Unsupported(prefix + "' does not support captured operation output.", endpoint);
    }
}

std::string ResolveEffectiveUser() {
    const std::string user = Lumapak::Platform::UserName();
    if (Text::Trim(user).empty()) {
        throw InvalidOperationError("Unable to determine effective user. Pass EffectiveUser explicitly.");
    }
    const std::string domain = Lumapak::Platform::UserDomainName();
    return Text::Trim(domain).empty() ? user : domain + "\\" + user;
}

std::string ResolveClientExecutablePath() {
    const auto path = Lumapak::Platform::ExecutablePath();
    if (path.empty()) {
        throw InvalidOperationError(
            "Unable to determine client executable path. Pass ClientExecutablePath explicitly.");
    }
    return Lumapak::Platform::PathToUtf8(path);
}

// The client library carries no version resource of its own.
std::string ResolveClientVersion() { return "0.0.0.0"; }

std::shared_ptr<IBrokerTransport> CreateDefaultTransport(const BrokerClientOptions& options,
                                                         std::function<void(const std::string&)> trace) {
    NamedPipeBrokerTransportOptions transportOptions =
        options.TransportOptions.value_or(NamedPipeBrokerTransportOptions{});
    // A pipe name inside the transport options wins over the one in the client options. If both
    // are blank, the transport falls back to its own default name.
    if (IsBlank(transportOptions.PipeName)) {
        transportOptions.PipeName = options.PipeName;
    }
    auto transport = std::make_shared<NamedPipeBrokerTransport>(std::move(transportOptions));
    transport->SetTrace(std::move(trace));
    return transport;
}

} // namespace

BrokerClient::BrokerClient(BrokerClientOptions options) {
    // The default transport's trace callback holds this client by raw address, so the transport
    // must not send once the client is gone. It goes through Trace on each notice, which is why a
    // callback installed later by SetTrace still receives them. A transport supplied by the caller
    // is used as it is and gets no trace callback.
    transport_ = options.Transport
                     ? options.Transport
                     : CreateDefaultTransport(options, [this](const std::string& message) { Trace(message); });
    // The identity values are settled once here and reused for every message, so a user or path
    // that cannot be determined fails the construction rather than a later request. A value given
    // explicitly skips the lookup and with it that failure.
    effectiveUser_ = IsBlank(options.EffectiveUser) ? ResolveEffectiveUser() : *options.EffectiveUser;
    requestedElevation_ = options.RequestedElevation;
    clientExecutablePath_ =
        IsBlank(options.ClientExecutablePath) ? ResolveClientExecutablePath() : *options.ClientExecutablePath;
    clientVersion_ = IsBlank(options.ClientVersion) ? ResolveClientVersion() : *options.ClientVersion;
}

void BrokerClient::SetTrace(TraceCallback trace) {
    // An empty function is stored as a null pointer, so Trace only has to test the pointer before
    // calling.
    trace_.store(trace ? std::make_shared<const TraceCallback>(std::move(trace)) : nullptr);
}

void BrokerClient::Trace(const std::string& message) const {
    // The loaded pointer is a share of its own: a callback replaced by another thread during the
    // call stays alive until the call returns. It may therefore still run once after SetTrace has
    // put another in its place.
    if (const auto trace = trace_.load()) {
        (*trace)(message);
    }
}

// --- Requests --------------------------------------------------------------------------------

std::string BrokerClient::GenerateRequestId() { return Text::Guid::NewGuid().ToString(); }

// A blank id gets a fresh GUID, and a given one is accepted in any form the parser knows but
// rewritten in the single form ToString produces. The id sent can thus differ in spelling from the
// one the caller passed.
std::string BrokerClient::NormalizeRequestId(const std::optional<std::string>& requestId) {
    if (IsBlank(requestId)) {
        return GenerateRequestId();
    }
    if (const auto guid = Text::Guid::ParseAnyForm(*requestId)) {
        return guid->ToString();
    }
    throw BrokerClientException(BrokerClientErrorKind::InvalidRequest, "RequestId must be a valid GUID.");
}

Api::ClientContext BrokerClient::CreateClientContext() const {
    Api::ClientContext context;
    // Set regardless of the transport in use, so a caller-supplied transport also announces itself
    // as the named pipe.
    context.Transport = Api::Transport::HttpNamedPipe;
    context.RequestedElevation = requestedElevation_;
    context.EffectiveUser = effectiveUser_;
    context.ClientExecutablePath = clientExecutablePath_;
    context.ClientVersion = clientVersion_;
    return context;
}

Api::PackageRequest BrokerClient::CreatePackageRequest(const PackageOperationRequest& request) const {
    Api::PackageRequest message;
    message.RequestId = NormalizeRequestId(request.RequestId);
    message.RequestVersion = std::string(Api::MessageVersion);
    // Without a caller's time, the current clock is read, cut to the tick precision of the message
    // and marked with a zero offset, meaning UTC. Reading it through Clock::Current() lets a
    // substituted clock decide the value.
    message.CreatedAt = request.CreatedAt.value_or(
        Api::Timestamp(std::chrono::time_point_cast<Text::Ticks>(Lumapak::Core::Runtime::Clock::Current().UtcNow()),
                       std::chrono::minutes::zero()));
    message.Operation = request.Operation;
    message.Manager = request.Manager;
    message.Source = request.Source;
    message.Package = request.Package;
    message.Options = request.Options;
    message.IncludeCommandPreview = request.IncludeCommandPreview;
    message.CaptureOutput = request.CaptureOutput;
    message.Client = CreateClientContext();
    return message;
}

void BrokerClient::EnsureRequestBodySize(std::string_view body, std::int64_t limit, std::string_view endpoint) {
    // A broker that advertises no positive limit advertises none at all.
    if (limit <= 0 || static_cast<std::uint64_t>(body.size()) <= static_cast<std::uint64_t>(limit)) {
        return;
    }
    throw BrokerClientException(BrokerClientErrorKind::RequestTooLarge,
                                "Request body for " + std::string(endpoint) + " is " + std::to_string(body.size()) +
                                    " bytes, which exceeds broker limit of " + std::to_string(limit) + " bytes.",
                                std::string(endpoint));
}

// --- Sending ---------------------------------------------------------------------------------

BrokerTransportResponse BrokerClient::SendRequest(std::string_view method, std::string_view path,
                                                  std::optional<std::string> body, const CancellationToken& token) {
    // Both headers depend on a body being present, so the GET requests go out without an Accept
    // header.
    BrokerHeaders headers;
    if (body) {
        headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    }
    return transport_->Send(
        BrokerTransportRequest(std::string(method), std::string(path), std::move(body), std::move(headers)), token);
}

// Maps one answer to a value or to a BrokerClientException whose kind tells the cause. A status
// below 400 must carry a T; from 400 upwards the body is read as an ErrorResponse, and the call
// raises whether or not that succeeds. The label serves the message text, the endpoint goes into
// the failure's own field.
template <class T>
T BrokerClient::DeserializeResponse(const BrokerTransportResponse& response, std::string_view label,
                                    std::string_view endpoint) {
    const std::int32_t status = response.StatusCode;
    const std::string statusText = std::to_string(status);
    const std::string labelText(label);
    // Tested before the status is looked at, so an HTTP 500 without a body is reported as
    // EmptyResponse and not as BrokerError. The status still travels with the failure.
    if (Text::Trim(response.Body).empty()) {
        throw BrokerClientException(BrokerClientErrorKind::EmptyResponse,
                                    "Broker returned an empty response body for " + labelText + " (HTTP " + statusText +
                                        ").",
                                    std::string(endpoint), status);
    }
    if (status < 400) {
        std::optional<T> value;
        try {
            value = Api::BrokerSerializer::Deserialize<T>(response.Body);
        } catch (const Model::PolicyJsonError& error) {
            throw BrokerClientException(BrokerClientErrorKind::InvalidResponse,
                                        "Broker returned malformed JSON for " + labelText + ": " + error.what(),
                                        std::string(endpoint), status, nullptr, std::current_exception());
        }
        // The parser can also finish without an error and give no value, which is kept apart from
        // malformed JSON because there is no parse failure to attach.
        if (!value) {
            throw BrokerClientException(BrokerClientErrorKind::InvalidResponse,
                                        "Broker returned an empty JSON value for " + labelText + ".",
                                        std::string(endpoint), status);
        }
        return std::move(*value);
    }
    std::optional<Api::ErrorResponse> error;
    std::exception_ptr parseError;
    std::string parseMessage = "unknown parse error";
    // A body that is not a valid error document must not hide the HTTP failure, so the parse error
    // is kept aside and attached to the BrokerError raised at the end. If the parser gives no
    // value without raising, the message keeps its "unknown parse error" text and no cause is
    // attached.
    try {
        error = Api::BrokerSerializer::Deserialize<Api::ErrorResponse>(response.Body);
    } catch (const Model::PolicyJsonError& failure) {
        parseError = std::current_exception();
        parseMessage = failure.what();
    }
    if (error) {
        // The failure's text quotes the broker's message, which may name the tokens the body carries.
        Api::RegisterTokenSecrets(*error);
        const std::string message = "Broker returned HTTP " + statusText + " (" + Model::NameOrNumber(error->Code) +
                                    ") for " + labelText + ": " + error->Message;
        // The message has to be complete by now, because the error object it quotes is moved into
        // the exception here.
        throw BrokerClientException(BrokerClientErrorKind::BrokerError, message, std::string(endpoint), status,
                                    std::make_shared<const Api::ErrorResponse>(std::move(*error)));
    }
    throw BrokerClientException(BrokerClientErrorKind::BrokerError,
                                "Broker returned HTTP " + statusText + " for " + labelText +
                                    ", but the error body could not be parsed: " + parseMessage,
                                std::string(endpoint), status, nullptr, parseError);
}

// --- Operations ------------------------------------------------------------------------------

bool BrokerClient::IsAvailable(const CancellationToken& token) {
    // Only a status of exactly 200 counts, and the body is not examined. Failures of the
    // BrokerClientException type become false and are traced; anything else, such as the caller's
    // own cancellation, passes through to the caller.
    try {
        return SendRequest("GET", HealthPath, std::nullopt, token).StatusCode == 200;
    } catch (const BrokerClientException& failure) {
        Trace(std::string("Broker not available: ") + failure.what());
        return false;
    }
}

Api::HealthResponse BrokerClient::GetHealth(const CancellationToken& token) {
    return DeserializeResponse<Api::HealthResponse>(SendRequest("GET", HealthPath, std::nullopt, token), "health",
                                                    HealthPath);
}

Api::CapabilitiesResponse BrokerClient::FetchCapabilities(const CancellationToken& token) {
    return DeserializeResponse<Api::CapabilitiesResponse>(SendRequest("GET", CapabilitiesPath, std::nullopt, token),
                                                          "capabilities", CapabilitiesPath);
}

// Asks the broker on every call and replaces the cached answer, which makes it the way to refresh
// what the later operations are checked against. When the fetch fails, the exception leaves before
// the store and the earlier answer stays in place.
Api::CapabilitiesResponse BrokerClient::GetCapabilities(const CancellationToken& token) {
    auto fetched = std::make_shared<const Api::CapabilitiesResponse>(FetchCapabilities(token));
    capabilities_.store(fetched);
    return *fetched;
}

std::shared_ptr<const Api::CapabilitiesResponse> BrokerClient::GetCachedCapabilities(const CancellationToken& token) {
    // The cached answer has no age limit. Threads that find the cache empty at the same moment
    // each fetch for themselves, and the last to store wins; each still returns the answer it
    // fetched.
    if (auto cached = capabilities_.load()) {
        return cached;
    }
    auto fetched = std::make_shared<const Api::CapabilitiesResponse>(FetchCapabilities(token));
    capabilities_.store(fetched);
    return fetched;
}

// Validation comes in stages that each need the one before: the message is built first, the
// capabilities judge its content, and the size limit can only be applied once it is serialized. A
// request refused at any of these stages has not been posted. The first call may cost an
// additional exchange to fetch the capabilities.
BrokerClient::Execution BrokerClient::Execute(const PackageOperationRequest& request, const CancellationToken& token) {
    const Api::PackageRequest message = CreatePackageRequest(request);
    const auto capabilities = GetCachedCapabilities(token);
    EnsurePackageRequestSupported(message, *capabilities, ExecutePath);
    std::string body = Api::BrokerSerializer::Serialize(message);
    EnsureRequestBodySize(body, capabilities->MaxRequestBodyBytes, ExecutePath);
    const BrokerTransportResponse answer = SendRequest("POST", ExecutePath, std::move(body), token);
    auto response = std::make_shared<const Api::ExecutionResponse>(
        DeserializeResponse<Api::ExecutionResponse>(answer, ExecutePath, ExecutePath));
    // A transport that cannot name the server leaves nothing to record, so the event channel of
    // this operation is refused rather than bound to whoever serves its pipe.
    if (answer.ServerIdentity) {
        // The keys are weak, so the table does not keep a response alive. Entries whose response
        // has been released are swept out on each recorded execution, which keeps the table from
        // growing with every operation ever run. The lock covers both steps, as OpenEventChannel
        // may search the table from another thread.
        const std::lock_guard lock(identitiesLock_);
        std::erase_if(identities_, [](const auto& entry) { return entry.first.expired(); });
        identities_.emplace(response, *answer.ServerIdentity);
    }
    return response;
}

// The shared route of the status and cancel queries: the same transport and size checks as
// Execute, but no check of managers or options, since the message refers to an operation by its id
// alone. The answer's server is not recorded here.
template <class Response, class Request>
Response BrokerClient::SendOperationQuery(const Request& request, std::string_view path, std::string_view label,
                                          std::string_view description, const CancellationToken& token) {
    const auto capabilities = GetCachedCapabilities(token);
    EnsureTransportSupported(*capabilities, Api::Transport::HttpNamedPipe, description, path);
    std::string body = Api::BrokerSerializer::Serialize(request);
    EnsureRequestBodySize(body, capabilities->MaxRequestBodyBytes, path);
    return DeserializeResponse<Response>(SendRequest("POST", path, std::move(body), token), label, path);
}

namespace {

// Missing and blank ids raise ArgumentError with separate messages, before the capabilities are
// fetched or anything is sent. The id is copied exactly as given, without trimming. The client
// context is left for the caller to fill in.
template <class Message> Message OperationMessage(const std::optional<std::string>& operationId) {
    if (!operationId) {
        throw ArgumentError("Value cannot be null. (Parameter 'request.OperationId')");
    }
    if (Text::Trim(*operationId).empty()) {
        throw ArgumentError("The value cannot be an empty string or composed entirely of whitespace. (Parameter "
                            "'request.OperationId')");
    }
    Message message;
    message.RequestVersion = std::string(Api::MessageVersion);
    message.OperationId = *operationId;
    return message;
}

} // namespace

Api::StatusResponse BrokerClient::QueryStatus(const OperationStatusQuery& query, const CancellationToken& token) {
    auto message = OperationMessage<Api::StatusRequest>(query.OperationId);
    message.Client = CreateClientContext();
    return SendOperationQuery<Api::StatusResponse>(message, StatusPath, "status", "query operation status", token);
}

Api::CancelResponse BrokerClient::Cancel(const OperationCancelQuery& query, const CancellationToken& token) {
    auto message = OperationMessage<Api::CancelRequest>(query.OperationId);
    message.Client = CreateClientContext();
    return SendOperationQuery<Api::CancelResponse>(message, CancelPath, "cancel", "cancel operation", token);
}

// Opens the event pipe named in an execution response. The descriptor is examined first, then the
// recorded server is looked up, and a connection is attempted only when both are in order. A
// response without an operation or channel is treated as a broker lacking the feature, while an
// unknown channel kind is reported as UnsupportedCapability.
std::unique_ptr<OperationEventChannel> BrokerClient::OpenEventChannel(const Execution& response,
                                                                      const CancellationToken& token) {
    if (response == nullptr) {
        throw ArgumentError("Value cannot be null. (Parameter 'response')");
    }
    if (!response->Operation || !response->Operation->EventChannel) {
        throw BrokerClientException(BrokerClientErrorKind::InvalidResponse,
                                    "The execution response does not carry an event channel descriptor; the broker "
                                    "likely does not support event channels.");
    }
    const Api::EventChannel& channel = *response->Operation->EventChannel;
    if (channel.Kind != Api::EventChannelKind::LocalPipe) {
        throw BrokerClientException(BrokerClientErrorKind::UnsupportedCapability,
                                    "Unsupported event channel kind '" + Model::NameOrNumber(channel.Kind) + "'.");
    }
    if (Text::Trim(channel.Path).empty()) {
        throw BrokerClientException(BrokerClientErrorKind::InvalidResponse,
                                    "The event channel descriptor carries an empty path.");
    }
    // The name comes from the broker's answer: only a plain pipe name is taken, the local prefix is
    // ours to build.
    if (!OperationEventChannel::IsPlainPipeName(OperationEventChannel::NormalizePipeName(channel.Path))) {
        throw BrokerClientException(BrokerClientErrorKind::InvalidResponse,
                                    "The event channel descriptor carries a path that is no plain pipe name.");
    }
    // The identity is copied out so that the lock is released before connecting, which can wait
    // for seconds and would otherwise hold up every Execute that records a server.
    std::optional<BrokerPipeServerIdentity> server;
    {
        const std::lock_guard lock(identitiesLock_);
        // The search goes by the shared pointer, not by the content: a copy of the response, or
        // one the caller built, finds nothing and is refused below.
        if (const auto found = identities_.find(response); found != identities_.end()) {
            server = found->second;
        }
    }
    if (!server) {
        throw BrokerClientException(BrokerClientErrorKind::ServerAuthenticationFailed,
                                    "The operation event pipe server could not be authenticated as the broker "
                                    "instance that accepted the operation.");
    }
    Trace("Connecting to operation event channel pipe '" + channel.Path + "'.");
    // The path is passed as received, because Connect drops the local prefix itself. No additional
    // authenticator is given, so the comparison with the recorded process and session alone
    // decides whether the server is accepted.
    return OperationEventChannel::Connect(channel.Path, *server, nullptr, token);
}

} // namespace Vestrel::Ilvane::Policy::Client

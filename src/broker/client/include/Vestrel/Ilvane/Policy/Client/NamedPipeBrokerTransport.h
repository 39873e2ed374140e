#pragma once
// The broker client's transport: every attempt opens a connection of its own to the broker's
// pipe, checks that its server is the broker service running as the system account, exchanges one
// HTTP/1.1 request and response and closes the connection. Around the attempt, a busy broker (503
// with a usable Retry-After) and one that closed the connection without answering are tried again
// within one budget, and a request the broker may already have received is sent again only when
// that is safe. The server check cannot be switched off, and the identity of the server that
// answered travels back with the response.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerHttp.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::Platform {
class LocalSocket;
class PeerProcess;
} // namespace Lumapak::Platform

namespace Vestrel::Ilvane::Policy::Client {

// What a caller-supplied authenticator is shown of a verified connection. The pointers stay valid
// until the authenticator ends, also when the attempt gave up waiting for it.
struct BrokerPipeServerContext {
    Lumapak::Platform::LocalSocket* Pipe = nullptr;
    std::string PipeName;
    // The request path.
    std::string Endpoint;
    // The pipe server's process, held open.
    const Lumapak::Platform::PeerProcess* ServerProcess = nullptr;
    std::optional<std::int32_t> ServerProcessId;
};

// A caller's own check of the pipe server, run on the thread pool after the server was verified. It
// rejects the server by raising; what it gives (a lease, say) is kept alive while the request runs.
// Copies share one callback, and two authenticators are equal when they are copies of one.
class BrokerPipeServerAuthenticator {
public:
    using Callback = std::function<std::shared_ptr<void>(const BrokerPipeServerContext&,
                                                         const Lumapak::Core::Runtime::CancellationToken&)>;
    explicit BrokerPipeServerAuthenticator(Callback callback)
        : callback_(std::make_shared<const Callback>(std::move(callback))) {}
    std::shared_ptr<void> operator()(const BrokerPipeServerContext& context,
                                     const Lumapak::Core::Runtime::CancellationToken& token) const {
        return (*callback_)(context, token);
    }
    bool operator==(const BrokerPipeServerAuthenticator&) const = default;

private:
    std::shared_ptr<const Callback> callback_;
};

struct NamedPipeBrokerTransportOptions {
    static constexpr const char* kDefaultPipeName = "Vestrel.Ilvane.PackageBroker.v1";

    // None, empty or white space: kDefaultPipeName.
    std::optional<std::string> PipeName;
    BrokerTimeSpan ConnectTimeout = std::chrono::seconds(5);
    // Covers writing the request and reading the whole response.
    BrokerTimeSpan ResponseTimeout = std::chrono::seconds(30);
    std::int32_t MaxResponseBodyBytes = BrokerHttpLimits::kDefaultMaxBodyBytes;
    std::int32_t MaxResponseHeaderBytes = BrokerHttpLimits::kDefaultMaxHeaderBytes;
    // The services whose process may serve the pipe, tried in order; never empty.
    std::vector<std::string> ServerServiceNames{"VestrelAgent", "vestrel-agent"};
    std::optional<BrokerPipeServerAuthenticator> ServerAuthenticator;
    // How long the authenticator may take; past it the attempt is a Timeout and the connection is
    // left to the authenticator, closed when it ends.
    BrokerTimeSpan ServerAuthenticatorTimeout = std::chrono::seconds(4);
    std::int32_t MaxBusyRetries = 3;
    BrokerTimeSpan MaxBusyRetryDelay = std::chrono::seconds(5);
    // What a response cut short is reported as.
    BrokerClientErrorKind IncompleteResponseErrorKind = BrokerClientErrorKind::InvalidResponse;

    bool operator==(const NamedPipeBrokerTransportOptions&) const = default;
    std::string ResolvedPipeName() const;
    // "NamedPipeBrokerTransportOptions { PipeName = , ConnectTimeout = 00:00:05, ... }": the members in
    // order, time spans as [-][d.]hh:mm:ss[.fffffff], the service names joined by ", ", the
    // authenticator by its type name.
    std::string ToString() const;
    // Raises ArgumentError for the first member out of range, in the order of the members above
    // (time limits first, then sizes, retries, the error kind and the service names).
    void Validate() const;
    // Accepts -1 ms (no limit) and 1 tick up to 2147483647 ms; raises ArgumentError naming the
    // option otherwise.
    static void ThrowIfNotPositive(BrokerTimeSpan value, const char* optionName);
};

class NamedPipeBrokerTransport : public IBrokerTransport {
public:
    // Validates the options and keeps a copy of them.
    explicit NamedPipeBrokerTransport(NamedPipeBrokerTransportOptions options);

    // One exchange with the broker, busy and dropped attempts retried as described above; waits run
    // on Clock::Current(). Each time limit is its own cancellation linked to `token`: a limit that
    // passes is a Timeout failure, the caller's own cancellation passes as OperationCanceledError.
    BrokerTransportResponse Send(const BrokerTransportRequest& request,
                                 const Lumapak::Core::Runtime::CancellationToken& token) override;

    // Receives the retry notices.
    void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    const NamedPipeBrokerTransportOptions& Options() const noexcept { return options_; }
    const std::string& PipeName() const noexcept { return pipeName_; }

private:
    struct Answer;
    struct Connection;
    Answer SendOnce(const BrokerTransportRequest& request, const Lumapak::Core::Runtime::CancellationToken& token);
    void Authenticate(const std::shared_ptr<Connection>& connection, const std::string& path,
                      const Lumapak::Core::Runtime::CancellationToken& token);
    void Wait(BrokerTimeSpan delay, const Lumapak::Core::Runtime::CancellationToken& token);

    NamedPipeBrokerTransportOptions options_;
    std::string pipeName_;
    std::function<void(const std::string&)> trace_;
};

} // namespace Vestrel::Ilvane::Policy::Client

#pragma once
// The transport of the reachability probe: one attempt per call over a connection of its own, the
// server verified as the broker service before anything is written, fixed limits (5 s to connect,
// 30 s for the whole response, a body limit given at construction) and failures shaped so that a
// broker that closed the connection without answering can be told apart.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClientException.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerTransport.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation {

// The broker closed the connection without a response. This transport's own type: the probe's
// diagnosis recognises only it, never the client library's error of the same name.
class BrokerConnectionClosedException : public Lumapak::Core::IoError {
public:
    explicit BrokerConnectionClosedException(const std::string& message, std::exception_ptr inner = nullptr)
        : IoError(message), inner_(std::move(inner)) {}
    const std::exception_ptr& Inner() const noexcept { return inner_; }
    const char* TypeName() const noexcept override { return "BrokerConnectionClosedException"; }

private:
    std::exception_ptr inner_;
};

class BoundedNamedPipeBrokerTransport : public Vestrel::Ilvane::Policy::Client::IBrokerTransport {
public:
    static constexpr std::chrono::milliseconds ConnectLimit{5000};
    static constexpr std::chrono::milliseconds ResponseLimit{30000};
    static constexpr std::size_t HeadBufferBytes = 65536;

    // None or blank: the broker's pipe.
    BoundedNamedPipeBrokerTransport(std::optional<std::string> pipeName, std::int32_t maxResponseBodyBytes);

    // One exchange, never retried. A request with unsafe parts (a method or header name that is no
    // token, a control character in the path or a header value) raises ArgumentError before the pipe
    // is opened; the caller's Host, Connection, Content-Length and Transfer-Encoding headers are not
    // sent. Failures are BrokerClientException naming the path; the caller's own cancellation passes
    // as OperationCanceledError.
    Vestrel::Ilvane::Policy::Client::BrokerTransportResponse Send(
        const Vestrel::Ilvane::Policy::Client::BrokerTransportRequest& request,
        const Lumapak::Core::Runtime::CancellationToken& token) override;

    // One response: the head within 65536 bytes, a status line of at least two parts whose second is
    // a decimal status, exactly one Content-Length within the limit, the body, then the end of the
    // stream. Nothing at all before the end is `disconnectKind` with this transport's closed
    // connection inside.
    static Vestrel::Ilvane::Policy::Client::BrokerTransportResponse ReadResponse(
        Vestrel::Ilvane::Policy::Client::IBrokerStream& stream, std::string_view path, std::int32_t maxBodyBytes,
        Vestrel::Ilvane::Policy::Client::BrokerClientErrorKind disconnectKind,
        const Lumapak::Core::Runtime::CancellationToken& token);

    const std::string& PipeName() const noexcept { return pipeName_; }
    std::int32_t MaxResponseBodyBytes() const noexcept { return maxResponseBodyBytes_; }

private:
    std::string pipeName_;
    std::int32_t maxResponseBodyBytes_;
};

} // namespace Lumapak::PackageEngine::AgentBroker::PolicyWriteElevation

#pragma once
// The broker client as the package operations' broker route uses it: the calls of one attempt, a
// factory that makes a client per attempt and the diagnosis of an unreachable broker. Every call
// takes a cancellation signal and raises OperationCanceledError when it ends it; failures of the
// broker raise BrokerClientException.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerUnreachableCause.h"
#include "Vestrel/Ilvane/Policy/Api/EventFrame.h"
#include "Vestrel/Ilvane/Policy/Api/OperationResponses.h"
#include "Vestrel/Ilvane/Policy/Api/PackageRequests.h"
#include "Vestrel/Ilvane/Policy/Api/ServiceResponses.h"

#include <functional>
#include <memory>

namespace Lumapak::PackageEngine::AgentBroker {

// The event pipe of one accepted operation.
class IBrokerEventChannel {
public:
    using FrameHandler = std::function<void(const Vestrel::Ilvane::Policy::Api::EventFrame&)>;

    virtual ~IBrokerEventChannel() = default;
    // Hands each frame to `onFrame` in order and returns after the Finish frame. A protocol fault
    // raises EventFrameException, a broken pipe IoError. After a cancelled read the next call goes
    // on with the frames that follow.
    virtual void ReadEvents(const Core::Runtime::CancellationToken& token, const FrameHandler& onFrame) = 0;
};

class IBrokerRouteClient {
public:
    virtual ~IBrokerRouteClient() = default;
    // True exactly when the broker answers its health request with HTTP 200; failures are false.
    virtual bool IsAvailable(const Core::Runtime::CancellationToken& token) = 0;
    // The broker's capabilities, kept by the client for its checks of later requests.
    virtual Vestrel::Ilvane::Policy::Api::CapabilitiesResponse GetCapabilities(
        const Core::Runtime::CancellationToken& token) = 0;
    // Fills the request's client context and sends it.
    virtual Vestrel::Ilvane::Policy::Api::ExecutionResponse Execute(
        const Vestrel::Ilvane::Policy::Api::PackageRequest& request, const Core::Runtime::CancellationToken& token) = 0;
    virtual Vestrel::Ilvane::Policy::Api::StatusResponse QueryStatus(
        const Vestrel::Ilvane::Policy::Api::StatusRequest& request, const Core::Runtime::CancellationToken& token) = 0;
    virtual Vestrel::Ilvane::Policy::Api::CancelResponse Cancel(
        const Vestrel::Ilvane::Policy::Api::CancelRequest& request, const Core::Runtime::CancellationToken& token) = 0;
    // The accepted operation's event pipe, checked to belong to the broker that accepted it.
    virtual std::unique_ptr<IBrokerEventChannel> OpenEventChannel(
        const Vestrel::Ilvane::Policy::Api::ExecutionResponse& response,
        const Core::Runtime::CancellationToken& token) = 0;
};

class IBrokerRouteServices {
public:
    virtual ~IBrokerRouteServices() = default;
    // A client with the program's identity that asks for elevation or not.
    virtual std::shared_ptr<IBrokerRouteClient> Create(bool requestsElevation) = 0;
    // Why the broker could not be reached, by a bounded probe.
    virtual BrokerUnreachableCause DiagnoseUnreachable(const Core::Runtime::CancellationToken& token) = 0;
};

} // namespace Lumapak::PackageEngine::AgentBroker

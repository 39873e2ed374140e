#pragma once
// The broker route's services over the broker client library: each attempt's client made by
// BrokerClientFactory (the program's identity, the engine-log trace), the diagnosis of an unreachable
// broker by BrokerReachability's bounded probe.

#include "Lumapak/PackageEngine/AgentBroker/BrokerRouteClient.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClient.h"

#include <functional>
#include <memory>

namespace Lumapak::PackageEngine::AgentBroker {

class ClientBrokerRouteServices final : public IBrokerRouteServices {
public:
    using ClientFactory =
        std::function<std::unique_ptr<Vestrel::Ilvane::Policy::Client::BrokerClient>(bool requestsElevation)>;
    using Diagnosis = std::function<BrokerUnreachableCause(const Core::Runtime::CancellationToken&)>;

    // The factory's and the probe's defaults unless given (tests point them at their own broker).
    explicit ClientBrokerRouteServices(ClientFactory factory = {}, Diagnosis diagnosis = {});

    // A client of its own for one attempt. Its event channels open only for answers its Execute
    // returned, so the event pipe must belong to the broker that accepted the operation.
    std::shared_ptr<IBrokerRouteClient> Create(bool requestsElevation) override;
    BrokerUnreachableCause DiagnoseUnreachable(const Core::Runtime::CancellationToken& token) override;

private:
    ClientFactory factory_;
    Diagnosis diagnosis_;
};

} // namespace Lumapak::PackageEngine::AgentBroker

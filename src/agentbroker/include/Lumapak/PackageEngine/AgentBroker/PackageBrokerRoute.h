#pragma once
// The broker route of a package operation's attempt: the client's calls in their order (health,
// capabilities, the validated request, execute), the live output of the operation's event pipe or
// status polling, the broker's terminal status turned into a verdict and texts, cancellation, and
// the limits: 1 h for the accepted operation, 5 s for the cancel call, 30 s for confirming a
// cancellation and for draining the event pipe, 500 ms between status queries. An unreachable
// broker fails the operation; the route never falls back to the local one.

#include "Lumapak/PackageEngine/AgentBroker/BrokerRouteClient.h"
#include "Lumapak/PackageEngine/Operations/BrokerRoute.h"

#include <chrono>
#include <memory>

namespace Lumapak::PackageEngine::AgentBroker {

class PackageBrokerRoute final : public Operations::IBrokerRoute {
public:
    static constexpr std::chrono::milliseconds StatusPollInterval{500};
    static constexpr std::chrono::seconds CancelRequestLimit{5};
    static constexpr std::chrono::seconds CancellationConfirmLimit{30};
    static constexpr std::chrono::hours OperationLimit{1};

    explicit PackageBrokerRoute(std::shared_ptr<IBrokerRouteServices> services) : services_(std::move(services)) {}

    Enums::OperationVeredict Perform(Operations::IBrokerRouteAttempt& attempt) override;

private:
    std::shared_ptr<IBrokerRouteServices> services_;
};

} // namespace Lumapak::PackageEngine::AgentBroker

#pragma once
// Why the package broker could not be reached, as the reachability probe tells it.

#include <cstdint>

namespace Lumapak::PackageEngine::AgentBroker {

enum class BrokerUnreachableCause : std::int32_t {
    // The broker answered the probe, or the failure shows no known cause.
    Unknown = 0,
    // No pipe of the broker's name exists.
    NotListening = 1,
    // The broker closed the connection without answering.
    ConnectionClosed = 2,
};

} // namespace Lumapak::PackageEngine::AgentBroker

#pragma once
// Who serves a broker pipe: the server process's id and session. The broker client keeps the
// identity of the server that accepted an operation and demands the same one on its event pipe.

#include <cstdint>
#include <string>

namespace Vestrel::Ilvane::Policy::Client {

struct BrokerPipeServerIdentity {
    std::int32_t ProcessId = 0;
    std::int32_t SessionId = 0;
    bool operator==(const BrokerPipeServerIdentity&) const = default;
    // "BrokerPipeServerIdentity { ProcessId = 12, SessionId = 1 }".
    std::string ToString() const;
};

} // namespace Vestrel::Ilvane::Policy::Client

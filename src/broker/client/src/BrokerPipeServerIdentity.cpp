/*
 * Formats the process id and session id of a pipe server as one line of readable text.
 */
#include "Vestrel/Ilvane/Policy/Client/BrokerPipeServerIdentity.h"

namespace Vestrel::Ilvane::Policy::Client {

std::string BrokerPipeServerIdentity::ToString() const {
    return "BrokerPipeServerIdentity { ProcessId = " + std::to_string(ProcessId) +
           ", SessionId = " + std::to_string(SessionId) + " }";
}

} // namespace Vestrel::Ilvane::Policy::Client

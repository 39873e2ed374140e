#pragma once
// The system's answers about the server of a broker pipe on this platform: its process and account
// from the credentials the system recorded for the connection, its session, and the machine's
// service table.

#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerPipeServerIdentity.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerServerVerifier.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Vestrel::Ilvane::Policy::Client {

// An inspector over one connection's server process, held open (or none when there is no process
// to hold). The account is the one the system tells for the pipe's server (MachinePipeServerAccountSid).
class PipeServerInspector : public IBrokerServerInspector {
public:
    PipeServerInspector(const Lumapak::Platform::LocalSocket& pipe, const Lumapak::Platform::PeerProcess* process)
        : pipe_(pipe), process_(process) {}
    std::optional<BrokerServiceInfo> QueryService(std::string_view serviceName) override;
    std::optional<std::string> TryGetServerProcessUserSid() override;

private:
    const Lumapak::Platform::LocalSocket& pipe_;
    const Lumapak::Platform::PeerProcess* process_;
};

class PipeServerVerification {
public:
    // The process serving `pipe`, held open, once BrokerServerVerifier::Verify accepted it for
    // `serviceNames`. A server that went away before it could be identified raises its
    // std::system_error unchanged (MeansDisconnected tells it), so each transport decides what a
    // closed connection means; every other refusal is the ServerVerificationFailed failure.
    static Lumapak::Platform::PeerProcess Verify(const Lumapak::Platform::LocalSocket& pipe,
                                                 const std::vector<std::string>& serviceNames,
                                                 std::string_view endpoint);
    // The codes of a connection the other end closed.
    static bool MeansDisconnected(const std::error_code& code) noexcept;
};

class PipeServerIdentityReader {
public:
    // The process id and session of the pipe's server. Raises std::system_error when the system
    // cannot tell (the server is gone).
    static BrokerPipeServerIdentity Read(const Lumapak::Platform::LocalSocket& pipe);
    // The same for a server process already held open.
    static BrokerPipeServerIdentity Read(const Lumapak::Platform::PeerProcess& process);
};

} // namespace Vestrel::Ilvane::Policy::Client

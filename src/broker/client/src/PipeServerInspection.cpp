/*
 * Finds out which process serves a connected pipe and has BrokerServerVerifier judge it. Verify
 * opens the process by the id the pipe reports, then lends it to an inspector that can look up
 * services and the account behind the process. PipeServerIdentityReader judges nothing: it returns
 * the process and session ids, which the event channel compares with the expected ones.
 */
#include "Vestrel/Ilvane/Policy/Client/PipeServerInspection.h"

#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ServiceTable.h"

namespace Vestrel::Ilvane::Policy::Client {

namespace Platform = Lumapak::Platform;

std::optional<BrokerServiceInfo> PipeServerInspector::QueryService(std::string_view serviceName) {
    const auto status = Platform::QueryService(serviceName);
    if (!status) {
        return std::nullopt;
    }
    // A service that is not running reports process id 0, whatever id the service table gave.
    return BrokerServiceInfo{status->Running, status->Running ? status->ProcessId : 0, status->AccountName};
}

std::optional<std::string> PipeServerInspector::TryGetServerProcessUserSid() {
    if (process_ == nullptr) {
        return std::nullopt;
    }
    // Upper case gives the SID one spelling: s-1-5-18 and S-1-5-18 come out the same.
    return Lumapak::Core::Text::ToUpperInvariant(Platform::MachinePipeServerAccountSid(pipe_, *process_));
}

bool PipeServerVerification::MeansDisconnected(const std::error_code& code) noexcept {
    return code == std::errc::not_connected || code == std::errc::broken_pipe || code == std::errc::connection_reset;
}

Platform::PeerProcess PipeServerVerification::Verify(const Platform::LocalSocket& pipe,
                                                     const std::vector<std::string>& serviceNames,
                                                     std::string_view endpoint) {
    std::optional<Platform::PeerProcess> process;
    try {
        process.emplace(Platform::PeerProcess::Open(Platform::MachinePipeServerProcessId(pipe)));
    } catch (const std::system_error& error) {
        // A lost connection keeps its system_error, so the caller can tell it from a server that
        // could not be identified, which becomes a Failure.
        if (MeansDisconnected(error.code())) {
            throw;
        }
        throw BrokerServerVerifier::Failure("the pipe server process could not be determined", endpoint,
                                            std::current_exception());
    }
    try {
        PipeServerInspector inspector(pipe, &*process);
        BrokerServerVerifier::Verify(process->Id(), serviceNames, inspector, endpoint);
    } catch (const std::system_error&) {
        throw BrokerServerVerifier::Failure("the pipe server process or service could not be queried", endpoint,
                                            std::current_exception());
    }
    // The caller receives the same process object that was verified, so it need not open the
    // process again by id.
    return std::move(*process);
}

BrokerPipeServerIdentity PipeServerIdentityReader::Read(const Platform::LocalSocket& pipe) {
    return Read(Platform::PeerProcess::Open(Platform::MachinePipeServerProcessId(pipe)));
}

BrokerPipeServerIdentity PipeServerIdentityReader::Read(const Platform::PeerProcess& process) {
    return BrokerPipeServerIdentity{process.Id(), process.SessionId()};
}

} // namespace Vestrel::Ilvane::Policy::Client

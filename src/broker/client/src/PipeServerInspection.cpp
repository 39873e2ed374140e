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
    return BrokerServiceInfo{status->Running, status->Running ? status->ProcessId : 0, status->AccountName};
}

std::optional<std::string> PipeServerInspector::TryGetServerProcessUserSid() {
    if (process_ == nullptr) {
        return std::nullopt;
    }
    return Lumapak::Core::Text::ToUpperInvariant(Platform::AccountSidOf(serverUid_));
}

BrokerPipeServerIdentity PipeServerIdentityReader::Read(const Platform::LocalSocket& pipe) {
    const auto [pid, uid] = pipe.PeerCredentials();
    (void)uid;
    return Read(Platform::PeerProcess::Open(static_cast<std::int32_t>(pid)));
}

BrokerPipeServerIdentity PipeServerIdentityReader::Read(const Platform::PeerProcess& process) {
    return BrokerPipeServerIdentity{process.Id(), process.SessionId()};
}

} // namespace Vestrel::Ilvane::Policy::Client

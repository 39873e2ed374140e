#pragma once
// Every broker client the engine uses is made here, with the running program's identity and a
// trace into the engine log; and when the broker cannot be reached, a bounded probe tells why.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerUnreachableCause.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerClient.h"

#include <functional>
#include <memory>
#include <string>

namespace Lumapak::PackageEngine::AgentBroker {

class BrokerClientFactory {
public:
    // A client acting for the process's user (GetEffectiveUser), from the running program's path,
    // version "1.0.0.0", asking for elevation when `requestElevation`; over `transport`, or the
    // default transport when none. Its trace goes to the engine log at the info level as
    // "[AgentBroker] " + the message, control characters escaped (messages carry the broker's text).
    static std::unique_ptr<Vestrel::Ilvane::Policy::Client::BrokerClient> Create(
        bool requestElevation, std::shared_ptr<Vestrel::Ilvane::Policy::Client::IBrokerTransport> transport = nullptr);
    // The user name alone when the domain is blank, else domain + "\" + user name.
    static std::string GetEffectiveUser();
};

class BrokerReachability {
public:
    using PipeExists = std::function<bool()>;
    using ClientFactory = std::function<std::unique_ptr<Vestrel::Ilvane::Policy::Client::BrokerClient>()>;

    // Whether a pipe of the broker's name is served; a listing that is refused counts as yes.
    static bool BrokerPipeExists();
    // NotListening when the pipe is gone by now, ConnectionClosed when the probe's failure holds the
    // bounded transport's closed connection, else Unknown.
    static BrokerUnreachableCause Diagnose(const Vestrel::Ilvane::Policy::Client::BrokerClientException& failure,
                                           const PipeExists& pipeExists);
    // NotListening without a connection when there is no pipe; otherwise a health request by a
    // diagnostic client: Unknown when it is answered, the diagnosis of its broker failure otherwise.
    // Other errors (the caller's cancellation) pass; the client is gone before this returns.
    static BrokerUnreachableCause DiagnoseAsync(const Lumapak::Core::Runtime::CancellationToken& token);
    static BrokerUnreachableCause DiagnoseAsync(const PipeExists& pipeExists, const ClientFactory& clientFactory,
                                                const Lumapak::Core::Runtime::CancellationToken& token);
    // Over the bounded transport to the broker's pipe, responses up to 65536 bytes, no elevation.
    static std::unique_ptr<Vestrel::Ilvane::Policy::Client::BrokerClient> CreateDiagnosticClient();
};

} // namespace Lumapak::PackageEngine::AgentBroker

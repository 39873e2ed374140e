/*
 * Sets up the client through which package operations talk to the agent's broker, and works out
 * why that broker could not be reached. A client is built from one options object that is filled
 * first and then moved into it, with its trace output sent to the log. The diagnosis first asks
 * whether the broker's pipe exists; if it does, a health request over a fresh client provokes a
 * failure whose inner exception is then examined. No state is kept between calls.
 */
#include "Lumapak/PackageEngine/AgentBroker/BrokerClientFactory.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/AgentBroker/BoundedNamedPipeBrokerTransport.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/MachinePipe.h"

#include <system_error>

namespace Lumapak::PackageEngine::AgentBroker {

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Text = Lumapak::Core::Text;

namespace {

// Control characters are escaped first, so a line break inside a message cannot look like a new
// log entry.
void TraceToLog(const std::string& message) {
    Lumapak::Core::Logging::Logger::Add("[AgentBroker] " + Text::EscapeControlCharacters(message),
                                        Lumapak::Core::Logging::LevelInfo, "Create");
}

} // namespace

std::string BrokerClientFactory::GetEffectiveUser() {
    const std::string user = Lumapak::Platform::UserName();
    const std::string domain = Lumapak::Platform::UserDomainName();
    // A domain made of blanks counts as none: "PC1" and "anna" give "PC1\anna", a blank domain
    // gives just "anna".
    return Text::Trim(domain).empty() ? user : domain + "\\" + user;
}

std::unique_ptr<Client::BrokerClient> BrokerClientFactory::Create(bool requestElevation,
                                                                  std::shared_ptr<Client::IBrokerTransport> transport) {
    Client::BrokerClientOptions options;
    options.EffectiveUser = GetEffectiveUser();
    if (const auto path = Lumapak::Platform::ExecutablePath(); !path.empty()) {
        options.ClientExecutablePath = Platform::PathToUtf8(path);
    }
    options.ClientVersion = "1.0.0.0";
    options.RequestedElevation = requestElevation ? Vestrel::Ilvane::Policy::Api::Elevation::Elevated
                                                  : Vestrel::Ilvane::Policy::Api::Elevation::Standard;
    options.Transport = std::move(transport);
    // The options are moved away here, so every field has to be set before this line.
    auto client = std::make_unique<Client::BrokerClient>(std::move(options));
    client->SetTrace(TraceToLog);
    return client;
}

bool BrokerReachability::BrokerPipeExists() {
    try {
        return Lumapak::Platform::MachinePipeExists(Client::NamedPipeBrokerTransportOptions::kDefaultPipeName);
    } catch (const std::system_error&) {
        // A listing that is refused proves nothing, so the pipe is taken to be there.
        return true;
    }
}

// The pipe is asked about first, because a missing pipe explains the failure whatever the
// exception carries.
BrokerUnreachableCause BrokerReachability::Diagnose(const Client::BrokerClientException& failure,
                                                    const PipeExists& pipeExists) {
    if (!pipeExists()) {
        return BrokerUnreachableCause::NotListening;
    }
    if (failure.Inner()) {
        // The type behind an exception_ptr can be learned only by rethrowing it. The catch-all
        // keeps other types from escaping and lets them end as Unknown.
        try {
            std::rethrow_exception(failure.Inner());
        } catch (const PolicyWriteElevation::BrokerConnectionClosedException&) {
            return BrokerUnreachableCause::ConnectionClosed;
        } catch (...) {
        }
    }
    return BrokerUnreachableCause::Unknown;
}

BrokerUnreachableCause BrokerReachability::DiagnoseAsync(const Lumapak::Core::Runtime::CancellationToken& token) {
    return DiagnoseAsync(BrokerPipeExists, CreateDiagnosticClient, token);
}

// Blocks until the health request ends. If the request succeeds, there is no cause to name and the
// result is Unknown. Exceptions other than BrokerClientException pass through to the caller.
BrokerUnreachableCause BrokerReachability::DiagnoseAsync(const PipeExists& pipeExists,
                                                         const ClientFactory& clientFactory,
                                                         const Lumapak::Core::Runtime::CancellationToken& token) {
    if (!pipeExists()) {
        return BrokerUnreachableCause::NotListening;
    }
    const auto client = clientFactory();
    try {
        client->GetHealth(token);
        return BrokerUnreachableCause::Unknown;
    } catch (const Client::BrokerClientException& failure) {
        return Diagnose(failure, pipeExists);
    }
}

std::unique_ptr<Client::BrokerClient> BrokerReachability::CreateDiagnosticClient() {
    return BrokerClientFactory::Create(
        false, std::make_shared<PolicyWriteElevation::BoundedNamedPipeBrokerTransport>(std::nullopt, 65536));
}

} // namespace Lumapak::PackageEngine::AgentBroker

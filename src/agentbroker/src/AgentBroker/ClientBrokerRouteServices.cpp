/*
 * Adapts the Vestrel broker client to the interfaces the route works with, so the route itself
 * holds no client types. A factory builds one client per route client, and a diagnosis function
 * looks for the cause when the broker can't be reached. Requests, status queries and cancels are
 * turned into client types and passed straight on. The path with state is Execute followed by
 * OpenEventChannel: the execution handed out by the client is kept, because opening the channel
 * needs that same object again.
 */
#include "Lumapak/PackageEngine/AgentBroker/ClientBrokerRouteServices.h"

#include "Lumapak/PackageEngine/AgentBroker/BrokerClientFactory.h"
#include "Vestrel/Ilvane/Policy/Client/OperationEventChannel.h"

#include <mutex>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

namespace {

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Client = Vestrel::Ilvane::Policy::Client;
using Core::Runtime::CancellationToken;

class ClientEventChannel final : public IBrokerEventChannel {
public:
    explicit ClientEventChannel(std::unique_ptr<Client::OperationEventChannel> channel)
        : channel_(std::move(channel)) {}

    // After the Finish frame the pipe is closed at once: the broker may wait for that before it
    // answers anything else, and nothing may follow the end.
    void ReadEvents(const CancellationToken& token, const FrameHandler& onFrame) override {
        // The channel is empty once a read has reached the end, so a further call returns without
        // calling the handler.
        if (!channel_) {
            return;
        }
        auto events = channel_->ReadEvents(token);
        // If Next or the handler throws, the reset below is skipped and the channel stays open. A
        // caller that was canceled can therefore call ReadEvents again with a fresh token and read
        // what is left.
        while (const auto frame = events.Next()) {
            onFrame(*frame);
        }
        channel_.reset();
    }

private:
    std::unique_ptr<Client::OperationEventChannel> channel_;
};

class ClientRouteClient final : public IBrokerRouteClient {
public:
    explicit ClientRouteClient(std::unique_ptr<Client::BrokerClient> client) : client_(std::move(client)) {}

    bool IsAvailable(const CancellationToken& token) override { return client_->IsAvailable(token); }

    Api::CapabilitiesResponse GetCapabilities(const CancellationToken& token) override {
        return client_->GetCapabilities(token);
    }

    Api::ExecutionResponse Execute(const Api::PackageRequest& request, const CancellationToken& token) override {
        Client::PackageOperationRequest operation;
        operation.RequestId = request.RequestId;
        operation.Source = request.Source;
        operation.Package = request.Package;
        operation.Options = request.Options;
        operation.Operation = request.Operation;
        operation.Manager = request.Manager;
        operation.IncludeCommandPreview = request.IncludeCommandPreview;
        operation.CaptureOutput = request.CaptureOutput;
        operation.CreatedAt = request.CreatedAt;
        auto execution = client_->Execute(operation, token);
        {
            // The lock covers just the list, not the broker call above, so a slow Execute doesn't
            // block another thread that is opening a channel.
            const std::lock_guard lock(mutex_);
            executions_.push_back(execution);
        }
        return *execution;
    }

    Api::StatusResponse QueryStatus(const Api::StatusRequest& request, const CancellationToken& token) override {
        return client_->QueryStatus(Client::OperationStatusQuery{request.OperationId}, token);
    }

    Api::CancelResponse Cancel(const Api::CancelRequest& request, const CancellationToken& token) override {
        return client_->Cancel(Client::OperationCancelQuery{request.OperationId}, token);
    }

    std::unique_ptr<IBrokerEventChannel> OpenEventChannel(const Api::ExecutionResponse& response,
                                                          const CancellationToken& token) override {
        // The client knows the answering broker only under the answer it returned; a copy it never
        // returned is refused by it (fails closed).
        return std::make_unique<ClientEventChannel>(client_->OpenEventChannel(RecordedOrCopy(response), token));
    }

private:
    // Finds the kept execution by request id and operation id together. An answer without an
    // operation matches nothing, since both sides must have one before the ids are compared.
    Client::BrokerClient::Execution RecordedOrCopy(const Api::ExecutionResponse& response) {
        const std::lock_guard lock(mutex_);
        for (const auto& execution : executions_) {
            if (execution->RequestId == response.RequestId && execution->Operation && response.Operation &&
                execution->Operation->OperationId == response.Operation->OperationId) {
                return execution;
            }
        }
        return std::make_shared<const Api::ExecutionResponse>(response);
    }

    std::unique_ptr<Client::BrokerClient> client_;
    std::mutex mutex_;
    std::vector<Client::BrokerClient::Execution> executions_;
};

} // namespace

ClientBrokerRouteServices::ClientBrokerRouteServices(ClientFactory factory, Diagnosis diagnosis)
    : factory_(factory ? std::move(factory) : ClientFactory([](bool requestsElevation) {
          return BrokerClientFactory::Create(requestsElevation);
      })),
      diagnosis_(diagnosis ? std::move(diagnosis) : Diagnosis([](const CancellationToken& token) {
          return BrokerReachability::DiagnoseAsync(token);
      })) {}

std::shared_ptr<IBrokerRouteClient> ClientBrokerRouteServices::Create(bool requestsElevation) {
    // The factory must not return null, as the route client calls through the pointer without
    // checking it. Each call makes a new route client with its own list of executions.
    return std::make_shared<ClientRouteClient>(factory_(requestsElevation));
}

BrokerUnreachableCause ClientBrokerRouteServices::DiagnoseUnreachable(const CancellationToken& token) {
    return diagnosis_(token);
}

} // namespace Lumapak::PackageEngine::AgentBroker

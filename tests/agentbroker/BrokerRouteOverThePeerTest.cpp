// The broker route with the real broker client against the tests' broker peer (a process of its
// own): health, capabilities, the execute call, the operation's live output from the event pipe of
// the broker that accepted it, and the terminal status.

#include "../engine/model/support/FakeManager.h"
#include "BrokerPeer.h"
#include "Lumapak/Core/Text/DateTimeOffset.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/AgentBroker/ClientBrokerRouteServices.h"
#include "Lumapak/PackageEngine/AgentBroker/PackageBrokerRoute.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ModelTest;
namespace Api = Vestrel::Ilvane::Policy::Api;
using Api::BrokerSerializer;
using BrokerClientTest::BrokerMachine;
using BrokerClientTest::BrokerPeer;
using Lumapak::PackageEngine::AgentBroker::BrokerUnreachableCause;
using Lumapak::PackageEngine::AgentBroker::ClientBrokerRouteServices;
using Lumapak::PackageEngine::AgentBroker::PackageBrokerRoute;
using Lumapak::PackageEngine::Enums::LineType;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Strings = std::vector<std::string>;

// Plays the package operation for the real route: it hands out one fixed Winget package with
// default options and records what the route reports back. Only Information lines, the failure
// message and the arguments of ProcessVerdict are kept; titles, elevation decisions and other line
// types are dropped, since the two tests below don't check them.
class Attempt final : public Lumapak::PackageEngine::Operations::IBrokerRouteAttempt {
public:
    // The source is built from the manager, and the package from both, so manager_ and source_
    // must stay declared ahead of package_. Members are initialised in declaration order, whatever
    // order this list has.
    Attempt()
        : manager_(std::make_shared<FakeManager>("Winget", "Winget")),
          source_(std::make_shared<FakeSource>(*manager_, "winget", "https://feed.example/v3")),
          package_(std::make_shared<Lumapak::PackageEngine::Packages::Package>("Contoso App", "Contoso.App", "1.0",
                                                                               "1.1", source_, manager_)) {}

    Strings information;
    // Stays empty until the route asks for a verdict, which lets a test tell "no exit code was
    // mapped" from "exit code 0 was mapped".
    std::optional<std::pair<int, Strings>> mapped;
    std::optional<std::string> message;

    const Lumapak::PackageEngine::Interfaces::PackagePtr& Package() const override { return package_; }
    InstallOptions& Options() override { return options_; }
    OperationType CommandRole() const override { return OperationType::Install; }
    Lumapak::Core::Runtime::CancellationToken CancellationToken() const override { return cancellation_.Token(); }
    void Line(std::string_view text, LineType type) override {
        if (type == LineType::Information) {
            information.emplace_back(text);
        }
    }
    void SetFailureTitle(std::string) override {}
    void SetFailureMessage(std::string text) override { message = std::move(text); }
    void SetElevationDecision(bool) override {}
    OperationVeredict ProcessVerdict(int exitCode, Strings output) override {
        mapped.emplace(exitCode, std::move(output));
        return exitCode == 0 ? OperationVeredict::Success : OperationVeredict::Failure;
    }

private:
    std::shared_ptr<FakeManager> manager_;
    std::shared_ptr<FakeSource> source_;
    std::shared_ptr<Lumapak::PackageEngine::Packages::Package> package_;
    InstallOptions options_;
    Lumapak::Core::Runtime::CancellationTokenSource cancellation_;
};

// One connection of the peer answering its request with 200 and the body (the peer's script reads a
// backslash as the start of an escape).
std::string Answer(const std::string& body) {
    // Content-Length counts the body before its backslashes are doubled, because the peer turns
    // each doubled pair back into one byte. A body of three characters with one backslash is
    // declared as 3, though the script spends four characters on it.
    return "connection\nread-request\nsend HTTP/1.1 200 OK\\r\\nContent-Length: " + std::to_string(body.size()) +
           "\\r\\n\\r\\n" + Lumapak::Core::Text::ReplaceAll(body, "\\", "\\\\") + "\n";
}

// The canned answers go through the product's own serializer, so the client gets JSON in the shape
// that the API types define and a changed field needs no edit of hand-written text here.
std::string Health() {
    Api::HealthResponse health;
    health.Server.ServerVersion = "3.0";
    health.PolicyId = "policy";
    return BrokerSerializer::Serialize(health);
}

std::string Capabilities() {
    Api::ManagerCapability winget;
    // Manager and operation match what Attempt asks for: an Install through Winget.
    winget.Manager = Api::ManagerName::Winget;
    winget.Operations = {Api::Operation::Install, Api::Operation::Update};
    winget.Scopes = {Api::Scope::User, Api::Scope::Machine};
    winget.Architectures = {Api::Architecture::X64};
    winget.SupportsCaptureOutput = true;
    Api::CapabilitiesResponse capabilities;
    capabilities.Server.ServerVersion = "3.0";
    capabilities.Transports = {Api::Transport::HttpNamedPipe};
    capabilities.Managers = {winget};
    return BrokerSerializer::Serialize(capabilities);
}

// Counts from a fixed instant with a zero UTC offset, so the answers don't depend on when the test
// runs. At(1) lies one second after At(0).
Api::Timestamp At(int seconds) {
    return Api::Timestamp(Lumapak::Core::Text::UtcTicks(std::chrono::seconds(1'798'000'000 + seconds)),
                          std::chrono::minutes::zero());
}

// The request id is the route's own; the peer's answer need not repeat it for the route to follow.
std::string Accepted() {
    Api::ExecutionResponse response;
    response.Server.ServerVersion = "3.0";
    response.RequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    response.ReceivedAt = At(0);
    response.CompletedAt = At(1);
    response.Decision.Decision = Api::Decision::Allow;
    response.Decision.RuleId = "allow-all";
    response.Decision.Reason = "allowed";
    response.Policy.Id = "policy";
    Api::OperationSubmission operation;
    operation.OperationId = "op-7";
    operation.SubmittedAt = At(1);
    // The pipe name ends in the op-7 that the peer's script listens on, so the two must change
    // together. Each backslash of the name becomes two in the JSON and four in the script, and the
    // peer and the JSON reader undo one doubling each.
    operation.EventChannel = Api::EventChannel{Api::EventChannelKind::LocalPipe, "\\\\.\\pipe\\op-7"};
    response.Operation = operation;
    return BrokerSerializer::Serialize(response);
}

std::string Completed() {
    Api::StatusResponse status;
    status.Server.ServerVersion = "3.0";
    // Repeats the operation id that Accepted handed out, so the status belongs to the operation
    // the route is following.
    status.OperationId = "op-7";
    status.RequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    status.Status = Api::OperationStatus::Completed;
    status.ExitCode = 0;
    return BrokerSerializer::Serialize(status);
}

// Hello 1.0, Stdout "Installed\n", Finish; the pipe is kept until the client closes it.
const std::string kEventFrames = "send \\x04\\x00\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00"
                                 "\\x0a\\x00\\x00\\x00\\x03\\x00Installed\\n\\x00\\x00\\x00\\x00\\x02\\x00\ndrain\n";

TEST(BrokerRouteOverThePeer, AnInstallRunsOnTheBrokerWithItsLiveOutputAndTerminalStatus) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    BrokerMachine machine;
    // The script lists the connections in the order the route makes them. The event pipe comes
    // between the execute answer and the status answer, because the route reads the stream to its
    // end before it asks for the terminal status.
    BrokerPeer peer(machine, Answer(Health()) + Answer(Capabilities()) + Answer(Accepted()) + "connection op-7\n" +
                                 kEventFrames + Answer(Completed()));
    // Registration needs the pid of a running peer, so it follows the peer's start, and it must
    // come before Perform looks for the broker.
    machine.RegisterBroker(peer.Pid());
    PackageBrokerRoute route(std::make_shared<ClientBrokerRouteServices>());
    Attempt attempt;

    EXPECT_EQ(route.Perform(attempt), OperationVeredict::Success) << attempt.message.value_or("");
    ASSERT_TRUE(attempt.mapped);
    EXPECT_EQ(attempt.mapped->first, 0);
    // The line feed that ended the streamed text is gone: the mapping gets whole lines without
    // their breaks.
    EXPECT_EQ(attempt.mapped->second, Strings{"Installed"});
    EXPECT_NE(std::find(attempt.information.begin(), attempt.information.end(), "Installed"),
              attempt.information.end());
    const auto requests = peer.Requests();
    // The peer serves five connections, but the event pipe carries no request, so four remain.
    // This is an ASSERT because the checks below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    const Strings expected{"GET /v1/health HTTP/1.1", "GET /v1/capabilities HTTP/1.1",
                           "POST /v1/package-operations/execute HTTP/1.1",
                           "POST /v1/package-operations/get-status HTTP/1.1"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compares the request line alone, up to the first CR LF, so headers and bodies may vary.
        EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), expected[i]);
    }
    // Index 2 is the execute call. The quotes in the search text make the id match as a complete
    // JSON string and not as part of a longer one.
    EXPECT_NE(requests[2].find("\"Contoso.App\""), std::string::npos);
}

TEST(BrokerRouteOverThePeer, ABrokerThatIsNotThereFailsTheAttemptWithTheDiagnosis) {
    VKZ_SKIP_UNDER_WINE(
        "wine cannot list the pipe namespace (ERROR_BAD_DEV_TYPE), and a listing that fails counts as a pipe");
    Lumapak::Core::CoreTools::ReloadLanguageEngineInstance("en");
    BrokerMachine machine; // no peer: the broker pipe does not exist
    PackageBrokerRoute route(std::make_shared<ClientBrokerRouteServices>());
    Attempt attempt;

    EXPECT_EQ(route.Perform(attempt), OperationVeredict::Failure);
    // With no broker reached there is no exit code, so ProcessVerdict must not have been called.
    EXPECT_FALSE(attempt.mapped) << "nothing ran";
    ASSERT_TRUE(attempt.message);
    EXPECT_NE(attempt.message->find("could not find the package broker"), std::string::npos) << *attempt.message;
}

} // namespace

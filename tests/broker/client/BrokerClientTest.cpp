// The broker client: request ids, the capability cache and checks, the body limit, how answers and
// error bodies become results or failures, the event channel's preconditions, and a whole operation
// against the tests' broker peer.

#include "Vestrel/Ilvane/Policy/Client/BrokerClient.h"
#include "BrokerPeer.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Runtime = Lumapak::Core::Runtime;
using Api::BrokerSerializer;
using BrokerClientTest::BrokerMachine;
using BrokerClientTest::BrokerPeer;
using Client::BrokerClient;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerTransportRequest;
using Client::BrokerTransportResponse;
using namespace std::chrono_literals;

namespace {

// Answers each request with the next scripted reply and records what was sent.
class FakeTransport : public Client::IBrokerTransport {
public:
    using Reply = std::function<BrokerTransportResponse(const BrokerTransportRequest&)>;
    // Records the request before looking for a reply, so sent also holds requests that end in a
    // failure. A request nobody scripted fails as BrokerUnavailable, which a test expecting
    // another kind will notice.
    BrokerTransportResponse Send(const BrokerTransportRequest& request, const Runtime::CancellationToken&) override {
        sent.push_back(request);
        if (replies.empty()) {
            throw BrokerClientException(BrokerClientErrorKind::BrokerUnavailable, "no reply scripted");
        }
        // Moved out of the queue before the pop, because the pop destroys the slot and the
        // function still has to run.
        const Reply reply = std::move(replies.front());
        replies.pop_front();
        return reply(request);
    }
    // Queues an answer; the lambda copies its arguments, so callers may pass temporaries. The
    // reply names a server identity unless std::nullopt is passed, which stands for a transport
    // that can't tell who answered.
    void Answer(std::int32_t status, std::string body,
                std::optional<Client::BrokerPipeServerIdentity> server = Client::BrokerPipeServerIdentity{77, 3}) {
        replies.push_back([=](const BrokerTransportRequest&) { return BrokerTransportResponse{status, body, server}; });
    }
    // Queues a failure in place of an answer. It takes its turn in the same queue, so answers and
    // failures come out in the order in which they were scripted.
    void Fail(BrokerClientException failure) {
        replies.push_back([=](const BrokerTransportRequest&) -> BrokerTransportResponse { throw failure; });
    }
    // Method and path of the recorded requests in sending order, which lets a test compare the
    // whole conversation in one check.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const auto& request : sent) {
            paths.push_back(request.Method() + " " + request.Path());
        }
        return paths;
    }
    std::deque<Reply> replies;
    std::vector<BrokerTransportRequest> sent;
};

// The manager entry the capability checks run against: two operations, one scope, one
// architecture, and the Supports flags left at false. Widening it would make refusal cases pass
// that rely on these gaps.
Api::ManagerCapability Winget() {
    Api::ManagerCapability manager;
    manager.Manager = Api::ManagerName::Winget;
    manager.Operations = {Api::Operation::Install, Api::Operation::Update};
    manager.Scopes = {Api::Scope::User};
    manager.Architectures = {Api::Architecture::X64};
    return manager;
}

// Capabilities that let Install() through. The default limit of 0 means no body limit, so just the
// tests that pass a number meet one.
Api::CapabilitiesResponse Capabilities(std::int64_t maxBody = 0) {
    Api::CapabilitiesResponse capabilities;
    capabilities.Server.ServerVersion = "3.0";
    capabilities.Transports = {Api::Transport::HttpNamedPipe};
    capabilities.Managers = {Winget()};
    capabilities.MaxRequestBodyBytes = maxBody;
    return capabilities;
}

// A fixed UTC time, independent of any clock: At(1) is one second after At(0). Fixed times also
// keep the serialized size of a request the same from one run to the next, which the body limit
// test builds on.
Api::Timestamp At(int seconds) {
    return Api::Timestamp(Lumapak::Core::Text::UtcTicks(std::chrono::seconds(1'798'000'000 + seconds)),
                          std::chrono::minutes::zero());
}

// The serialized answer to an execute request. The parameter changes nothing but the path of the
// event channel; the operation id stays "op-42", so a test can vary the pipe name alone.
std::string Execution(const std::string& eventPipe = "op-42") {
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
    operation.OperationId = "op-42";
    operation.SubmittedAt = At(1);
    operation.EventChannel = Api::EventChannel{Api::EventChannelKind::LocalPipe, eventPipe};
    response.Operation = operation;
    return BrokerSerializer::Serialize(response);
}

std::string Status() {
    Api::StatusResponse response;
    response.Server.ServerVersion = "3.0";
    response.OperationId = "op-42";
    response.RequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    response.Status = Api::OperationStatus::Running;
    return BrokerSerializer::Serialize(response);
}

std::string Health() {
    Api::HealthResponse response;
    response.Server.ServerVersion = "3.0";
    response.PolicyId = "policy";
    return BrokerSerializer::Serialize(response);
}

// A request the default capabilities accept. Its id is in upper case on purpose, so that a test
// can see it normalized, and its scope, architecture and custom options stay unset, so that the
// checks on them have nothing to refuse.
Client::PackageOperationRequest Install() {
    Client::PackageOperationRequest request;
    request.RequestId = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    request.Source.Name = "winget";
    request.Package.Id = "Vendor.Tool";
    request.Operation = Api::Operation::Install;
    request.Manager = Api::ManagerName::Winget;
    request.CreatedAt = At(0);
    return request;
}

// Returns the broker failure the call throws, for the test to inspect. Other exception types pass
// through. If the call succeeds, the test is marked as failed but goes on, and the placeholder
// returned has a kind that no test here expects from a call.
template <class F> BrokerClientException FailureOf(F&& call) {
    try {
        call();
    } catch (const BrokerClientException& failure) {
        return failure;
    }
    ADD_FAILURE() << "the call did not fail as a broker failure";
    return BrokerClientException(BrokerClientErrorKind::UnsupportedEndpoint, "none");
}

// Gives each test a client on a scripted transport and a manual clock. The members are declared in
// order of need: the clock comes before the override that refers to it, so the override is undone
// while the clock still exists.
class BrokerClientTest : public ::testing::Test {
protected:
    // Replaces the client but keeps the transport with its queued replies and recorded requests.
    // The new client knows no capabilities and no executions yet, so its first operation fetches
    // the capabilities again. Tests that reuse the transport clear its records themselves.
    BrokerClient& MakeClient() {
        Client::BrokerClientOptions options;
        options.Transport = transport_;
        options.EffectiveUser = "CORP\\ann";
        options.ClientExecutablePath = "/opt/vkz/VKZ.UpdateManager";
        options.ClientVersion = "1.0.0.0";
        client_ = std::make_unique<BrokerClient>(options);
        client_->SetTrace([this](const std::string& message) { traces_.push_back(message); });
        return *client_;
    }
    void SetUp() override { MakeClient(); }

    Runtime::ManualClock clock_;
    Runtime::ScopedClockOverride useClock_{clock_};
    std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
    std::unique_ptr<BrokerClient> client_;
    std::vector<std::string> traces_;
};

} // namespace

// The accepted spellings are 32 bare digits, hyphens, braces, parentheses and the nested
// hexadecimal form, in either case and with blanks around them. They all end as one text, so ids
// can be compared as strings afterwards.
TEST(BrokerClientRequestIds, EveryUsualGuidFormBecomesTheHyphenatedLowerCaseFormAndAnythingElseIsRefused) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const std::string given :
         {"0f8fad5bd9cb469fa16570867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
          "  {0F8FAD5B-D9CB-469F-A165-70867728950E}  ", "(0f8fad5b-d9cb-469f-a165-70867728950e)",
          "{0x0f8fad5b,0xd9cb,0x469f,{0xa1,0x65,0x70,0x86,0x77,0x28,0x95,0x0e}}"}) {
        EXPECT_EQ(BrokerClient::NormalizeRequestId(given), id) << given;
    }
    // A missing or blank id is no error but asks for a new one. Its 36 characters are 32
    // hexadecimal digits and 4 hyphens, and a second call with the same blank input must give a
    // different id.
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        const std::string fresh = BrokerClient::NormalizeRequestId(blank);
        EXPECT_EQ(fresh.size(), 36u);
        EXPECT_EQ(fresh, Lumapak::Core::Text::ToLowerAscii(fresh));
        EXPECT_NE(fresh, BrokerClient::NormalizeRequestId(blank));
    }
    // Too short, no digits, and an opening brace without its partner. The failure has neither
    // endpoint nor status, since the id is judged before there is a request to send.
    for (const std::string bad : {"12", "not-a-guid", "{0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        const auto failure = FailureOf([&] { BrokerClient::NormalizeRequestId(bad); });
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::InvalidRequest) << bad;
        EXPECT_STREQ(failure.what(), "RequestId must be a valid GUID.");
        EXPECT_FALSE(failure.Endpoint());
        EXPECT_FALSE(failure.StatusCode());
    }
}

// No reply is scripted, so a client that fetched the capabilities first would fail as
// BrokerUnavailable instead of InvalidRequest.
TEST_F(BrokerClientTest, ABadRequestIdFailsBeforeTheCapabilitiesAreFetched) {
    auto request = Install();
    request.RequestId = "12";
    EXPECT_EQ(FailureOf([&] { client_->Execute(request, {}); }).Kind(), BrokerClientErrorKind::InvalidRequest);
    EXPECT_TRUE(transport_->sent.empty());
}

// The replies are queued in the order the client must ask for them: capabilities, then the
// execution. Reading the recorded body back shows what the client adds to the caller's request,
// namely version, normalized id and its own identity from the options.
TEST_F(BrokerClientTest, AnExecuteSendsTheNormalizedRequestWithTheClientsIdentityAfterTheCapabilities) {
    transport_->Answer(200, BrokerSerializer::Serialize(Capabilities()));
    transport_->Answer(200, Execution());
    const auto response = client_->Execute(Install(), {});
    EXPECT_EQ(response->Operation->OperationId, "op-42");
    EXPECT_EQ(transport_->Paths(),
              (std::vector<std::string>{"GET /v1/capabilities", "POST /v1/package-operations/execute"}));
    // The GET carries neither headers nor a body; the JSON headers belong to the POST alone.
    EXPECT_TRUE(transport_->sent[0].Headers().empty());
    EXPECT_FALSE(transport_->sent[0].Body());
    const auto& post = transport_->sent[1];
    EXPECT_EQ(post.Headers(),
              (Client::BrokerHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    const auto sent = BrokerSerializer::Deserialize<Api::PackageRequest>(*post.Body());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->RequestId, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(sent->RequestVersion, "1.0");
    EXPECT_EQ(sent->CreatedAt, At(0));
    EXPECT_EQ(sent->Package.Id, "Vendor.Tool");
    EXPECT_EQ(sent->Client.EffectiveUser, "CORP\\ann");
    EXPECT_EQ(sent->Client.ClientExecutablePath, "/opt/vkz/VKZ.UpdateManager");
    EXPECT_EQ(sent->Client.ClientVersion, "1.0.0.0");
    EXPECT_EQ(sent->Client.RequestedElevation, Api::Elevation::Standard);

    // Without a creation time the request is stamped with the clock's time, in UTC.
    auto unstamped = Install();
    unstamped.CreatedAt.reset();
    const auto stamped = client_->CreatePackageRequest(unstamped);
    // The clock's time is cut to ticks before comparing, as that is the precision a timestamp
    // holds.
    EXPECT_EQ(stamped.CreatedAt.Instant(), std::chrono::time_point_cast<Lumapak::Core::Text::Ticks>(clock_.UtcNow()));
    EXPECT_EQ(stamped.CreatedAt.Offset(), 0min);
}

// Follows the kept capabilities through a failed fetch, reuse and replacement. The expected paths
// show it: two fetches, as the first one timed out, then two cancels without another fetch, then
// the explicit GetCapabilities. The refused third cancel adds no request, because it is judged by
// the list already held.
TEST_F(BrokerClientTest, CapabilitiesAreAskedOnceAndReplacedOnlyByGetCapabilities) {
    const auto cancel = [&] { return client_->Cancel({"op-42"}, {}); };
    Api::CancelResponse answer;
    answer.Server.ServerVersion = "3.0";
    answer.OperationId = "op-42";
    answer.RequestId = "r";
    const std::string canceled = BrokerSerializer::Serialize(answer);

    // A failed fetch keeps nothing, so the next call asks again.
    transport_->Fail(BrokerClientException(BrokerClientErrorKind::Timeout, "slow"));
    EXPECT_EQ(FailureOf(cancel).Kind(), BrokerClientErrorKind::Timeout);
    transport_->Answer(200, BrokerSerializer::Serialize(Capabilities()));
    transport_->Answer(200, canceled);
    transport_->Answer(200, canceled);
    cancel();
    cancel();
    // From here on the broker offers the simulator transport but no named pipe. GetCapabilities
    // asks again even though a list is held, and its answer replaces that list for later calls.
    auto withoutPipe = Capabilities();
    withoutPipe.Transports = {Api::Transport::HttpLoopbackSimulator};
    transport_->Answer(200, BrokerSerializer::Serialize(withoutPipe));
    client_->GetCapabilities({});
    const auto refused = FailureOf(cancel);
    EXPECT_EQ(
        transport_->Paths(),
        (std::vector<std::string>{"GET /v1/capabilities", "GET /v1/capabilities", "POST /v1/package-operations/cancel",
                                  "POST /v1/package-operations/cancel", "GET /v1/capabilities"}));
    EXPECT_EQ(refused.Kind(), BrokerClientErrorKind::UnsupportedCapability);
    EXPECT_STREQ(refused.what(),
                 "Broker does not advertise 'HttpNamedPipe' transport support; cannot cancel operation.");
    EXPECT_EQ(refused.Endpoint(), "/v1/package-operations/cancel");

    // The status query has its own words, and checks nothing of the managers.
    const auto status = FailureOf([&] { client_->QueryStatus({"op-42"}, {}); });
    EXPECT_STREQ(status.what(),
                 "Broker does not advertise 'HttpNamedPipe' transport support; cannot query operation status.");
}

// A missing or blank operation id is the caller's mistake, so it raises ArgumentError and not a
// broker failure, and it does so before the capabilities are fetched.
TEST_F(BrokerClientTest, AStatusOrCancelQueryNeedsAnOperationIdBeforeAnythingIsSent) {
    for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        EXPECT_THROW(client_->QueryStatus({id}, {}), Lumapak::Core::ArgumentError);
        EXPECT_THROW(client_->Cancel({id}, {}), Lumapak::Core::ArgumentError);
    }
    EXPECT_TRUE(transport_->sent.empty());
    transport_->Answer(200, BrokerSerializer::Serialize(Capabilities()));
    transport_->Answer(200, Status());
    EXPECT_EQ(client_->QueryStatus({"op-42"}, {}).Status, Api::OperationStatus::Running);
    // Index 1, because the first request sent was the fetch of the capabilities.
    const auto sent = BrokerSerializer::Deserialize<Api::StatusRequest>(*transport_->sent[1].Body());
    EXPECT_EQ(sent->OperationId, "op-42");
    EXPECT_EQ(sent->RequestVersion, "1.0");
    EXPECT_EQ(sent->Client.EffectiveUser, "CORP\\ann");
}

// Runs one request per case against capabilities altered for it, and expects either success or the
// exact refusal. An unset option is not checked at all: a request without a scope passes even
// where the broker lists no scopes, and a blank install location counts as unset.
TEST_F(BrokerClientTest, APackageRequestIsCheckedAgainstTheManagersEntryInOrder) {
    // Ends before the closing quote, which the expected texts add themselves.
    const std::string p = "Broker package manager 'Winget";
    struct Case {
        const char* name;
        std::function<void(Client::PackageOperationRequest&)> change;
        std::function<void(Api::CapabilitiesResponse&)> capabilities;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {"a supported request", {}, {}, std::nullopt},
        {"no named pipe",
         {},
         [](auto& c) { c.Transports.clear(); },
         "Broker does not advertise 'HttpNamedPipe' transport support; cannot send package operation requests to "
         "/v1/package-operations/execute."},
        {"another manager",
         [](auto& r) { r.Manager = Api::ManagerName::Scoop; },
         {},
         "Broker does not advertise support for package manager 'Scoop'."},
        {"another operation",
         [](auto& r) { r.Operation = Api::Operation::Uninstall; },
         {},
         p + "' does not support operation 'Uninstall'."},
        {"another scope",
         [](auto& r) { r.Options.Scope = Api::Scope::Machine; },
         {},
         p + "' does not support scope 'Machine'."},
        {"no scope with no scopes advertised", {}, [](auto& c) { c.Managers[0].Scopes.clear(); }, std::nullopt},
        {"another architecture",
         [](auto& r) { r.Package.Architecture = Api::Architecture::Arm64; },
         {},
         p + "' does not support architecture 'Arm64'."},
        {"custom parameters",
         [](auto& r) { r.Options.CustomParameters = {std::string("--x")}; },
         {},
         p + "' does not support custom parameters."},
        {"an install location",
         [](auto& r) { r.Options.CustomInstallLocation = "C:\\Tools"; },
         {},
         p + "' does not support custom install locations."},
        {"a blank install location", [](auto& r) { r.Options.CustomInstallLocation = " "; }, {}, std::nullopt},
        {"captured output",
         [](auto& r) { r.CaptureOutput = true; },
         {},
         p + "' does not support captured operation output."},
        {"captured output supported", [](auto& r) { r.CaptureOutput = true; },
         [](auto& c) { c.Managers[0].SupportsCaptureOutput = true; }, std::nullopt},
        // The first failing check speaks.
        {"operation before scope",
         [](auto& r) {
             r.Operation = Api::Operation::Uninstall;
             r.Options.Scope = Api::Scope::Machine;
         },
         {},
         p + "' does not support operation 'Uninstall'."},
    };
    // An empty function in a case means "leave as it is" and must be tested before the call, since
    // calling an empty std::function throws.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per case, as the old one would judge the request by the capabilities kept
        // from the case before.
        MakeClient();
        // A refused case leaves its execution answer in the queue. Without clearing, the next case
        // would receive that answer to its capabilities request, and the count of sent requests
        // would be off.
        transport_->sent.clear();
        transport_->replies.clear();
        auto capabilities = Capabilities();
        if (c.capabilities) {
            c.capabilities(capabilities);
        }
        transport_->Answer(200, BrokerSerializer::Serialize(capabilities));
        transport_->Answer(200, Execution());
        auto request = Install();
        if (c.change) {
            c.change(request);
        }
        if (!c.refusal) {
            EXPECT_NO_THROW(client_->Execute(request, {}));
            continue;
        }
        const auto failure = FailureOf([&] { client_->Execute(request, {}); });
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::UnsupportedCapability);
        EXPECT_EQ(failure.what(), *c.refusal);
        EXPECT_EQ(failure.Endpoint(), "/v1/package-operations/execute");
        EXPECT_FALSE(failure.StatusCode());
        // The one request is the fetch of the capabilities; the refused operation itself was not
        // sent.
        EXPECT_EQ(transport_->sent.size(), 1u);
    }
}

// A body as long as the limit passes and one byte more is refused: 4 bytes pass a limit of 4, 5
// bytes do not. The text of two umlauts tells bytes from characters, since counting characters
// would give 2 and let it pass a limit of 3.
TEST_F(BrokerClientTest, TheBodyLimitCountsUtf8BytesAndALimitOfZeroOrLessIsNone) {
    const std::string endpoint = "/v1/package-operations/execute";
    EXPECT_NO_THROW(BrokerClient::EnsureRequestBodySize("abcd", 4, endpoint));
    const auto over = FailureOf([&] { BrokerClient::EnsureRequestBodySize("abcde", 4, endpoint); });
    EXPECT_EQ(over.Kind(), BrokerClientErrorKind::RequestTooLarge);
    EXPECT_STREQ(over.what(), "Request body for /v1/package-operations/execute is 5 bytes, which exceeds broker limit "
                              "of 4 bytes.");
    EXPECT_EQ(over.Endpoint(), endpoint);
    // Two characters, four bytes.
    EXPECT_THROW(BrokerClient::EnsureRequestBodySize("\xC3\xA4\xC3\xB6", 3, endpoint), BrokerClientException);
    for (const std::int64_t none : {0, -1}) {
        EXPECT_NO_THROW(BrokerClient::EnsureRequestBodySize(std::string(100000, 'x'), none, endpoint));
    }

    // Against the serialized request: exactly the limit is sent, one byte less refuses it unsent.
    const auto body = BrokerSerializer::Serialize(client_->CreatePackageRequest(Install()));
    const auto limit = static_cast<std::int64_t>(body.size());
    transport_->Answer(200, BrokerSerializer::Serialize(Capabilities(limit)));
    transport_->Answer(200, Execution());
    EXPECT_NO_THROW(client_->Execute(Install(), {}));
    // The limit is part of the kept capabilities, so the smaller one needs a client that has not
    // fetched them yet.
    MakeClient();
    transport_->sent.clear();
    transport_->Answer(200, BrokerSerializer::Serialize(Capabilities(limit - 1)));
    EXPECT_EQ(FailureOf([&] { client_->Execute(Install(), {}); }).Kind(), BrokerClientErrorKind::RequestTooLarge);
    EXPECT_EQ(transport_->sent.size(), 1u);
}

// An empty or blank body is reported as such whatever the status. Otherwise a status below 400 has
// its body read as the message asked for, and one from 400 on has it read as an error body. Health
// needs no capabilities, so one scripted answer per case is enough.
TEST_F(BrokerClientTest, AnswersBecomeMessagesOrFailuresByStatusAndBody) {
    Api::ErrorResponse error;
    error.Server.ServerVersion = "3.0";
    error.Code = Api::ErrorCode::BadRequest;
    error.Message = "Manager missing.";
    const std::string errorBody = BrokerSerializer::Serialize(error);
    struct Case {
        std::int32_t status;
        std::string body;
        // No kind means that the answer is accepted and read.
        std::optional<BrokerClientErrorKind> kind;
        std::string message;
        // Set where a parser's error is attached. The message then ends with that parser's own
        // words, so just its beginning is compared; in the other cases the whole text must match.
        bool inner;
    };
    const std::vector<Case> cases{
        {200, Health(), std::nullopt, "", false},
        {201, Health(), std::nullopt, "", false},
        {204, Health(), std::nullopt, "", false},
        {399, Health(), std::nullopt, "", false},
        {404, "", BrokerClientErrorKind::EmptyResponse, "Broker returned an empty response body for health (HTTP 404).",
         false},
        {200, " \r\n", BrokerClientErrorKind::EmptyResponse,
         "Broker returned an empty response body for health (HTTP 200).", false},
        {200, "null", BrokerClientErrorKind::InvalidResponse, "Broker returned an empty JSON value for health.", false},
        {200, "{", BrokerClientErrorKind::InvalidResponse, "Broker returned malformed JSON for health: ", true},
        {500, "<html>", BrokerClientErrorKind::BrokerError,
         "Broker returned HTTP 500 for health, but the error body could not be parsed: ", true},
        {400, "null", BrokerClientErrorKind::BrokerError,
         "Broker returned HTTP 400 for health, but the error body could not be parsed: unknown parse error", false},
        {400, errorBody, BrokerClientErrorKind::BrokerError,
         "Broker returned HTTP 400 (BadRequest) for health: Manager missing.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        transport_->Answer(c.status, c.body);
        if (!c.kind) {
            EXPECT_EQ(client_->GetHealth({}).PolicyId, "policy");
            continue;
        }
        const auto failure = FailureOf([&] { client_->GetHealth({}); });
        EXPECT_EQ(failure.Kind(), *c.kind);
        EXPECT_EQ(std::string(failure.what()).substr(0, c.message.size()), c.message);
        if (!c.inner) {
            EXPECT_EQ(failure.what(), c.message);
        }
        EXPECT_EQ(failure.Inner() != nullptr, c.inner);
        // The status stays on the failure even when it is 200, so a caller can tell an unreadable
        // success from an error answer.
        EXPECT_EQ(failure.StatusCode(), c.status);
        EXPECT_EQ(failure.Endpoint(), "/v1/health");
        // The parsed error is attached just where the error body could be read. For "<html>" and
        // "null" the pointer stays null, and callers have to test it before use.
        EXPECT_EQ(failure.BrokerError() != nullptr, c.body == errorBody);
        if (failure.BrokerError()) {
            EXPECT_EQ(failure.BrokerError()->Message, "Manager missing.");
        }
    }
}

// Reading an error body makes its store token known to SecretRedaction, so a log line that quotes
// the failure comes out without it. This holds only for a body accepted as a whole; the token of a
// refused body is not registered.
TEST_F(BrokerClientTest, TheTokensOfAnErrorBodyNeverReachALogThatQuotesTheFailure) {
    const std::string token = "store-7f3a9c1e-5b2d-4e11";
    Api::ErrorResponse error;
    error.Server.ServerVersion = "3.0";
    error.Code = Api::ErrorCode::StalePolicyStoreToken;
    error.Message = "The store token " + token + " is stale.";
    error.Management.emplace().State = Api::PolicyManagementState::Missing;
    error.Management->StoreToken.Value = token;
    const std::string body = BrokerSerializer::Serialize(error);
    // The same body with a snapshot its own rules refuse: read in part only, so nothing of it is ours.
    const std::string refusedToken = "store-0d4c2b1a-9e8f-7a6b";
    // Turns the good body into one that claims to be writable and gives a reason for being
    // read-only. It gets a token of its own, so that registering the good body's token can't blur
    // the check. Should the serialized text change so that a search finds nothing, replace throws
    // and the test stops here.
    std::string refused = body;
    const std::string member = "\"StoreToken\":\"";
    refused.replace(refused.find(member + token), member.size() + token.size(), member + refusedToken);
    refused.replace(refused.find("\"Writable\""), 10, "\"Writable\",\"ReadOnlyReason\":\"UnsafePath\"");
    transport_->Answer(409, refused);
    transport_->Answer(409, body);

    using Lumapak::Core::Logging::SecretRedaction;
    EXPECT_EQ(FailureOf([&] { client_->GetHealth({}); }).BrokerError(), nullptr);
    // Comes back unchanged, which shows that the refused body left nothing behind in the
    // redaction.
    EXPECT_EQ(SecretRedaction::Redact(refusedToken), refusedToken);
    const auto failure = FailureOf([&] { client_->GetHealth({}); });
    ASSERT_NE(failure.BrokerError(), nullptr);
    // Makes sure the token really is in the failure's text; without this the check on the redacted
    // text could pass with nothing to redact.
    ASSERT_NE(std::string(failure.what()).find(token), std::string::npos);
    EXPECT_EQ(SecretRedaction::Redact(failure.what()).find(token), std::string::npos);
}

// Only the status decides: 200 with an empty body is a yes, 204 with a readable health body is a
// no. A broker failure from the transport becomes false and leaves one trace, whereas a plain 503
// leaves none.
TEST_F(BrokerClientTest, IsAvailableIsTrueOnlyFor200AndAFailedTransportIsNoButACancellationPasses) {
    transport_->Answer(200, "");
    transport_->Answer(204, Health());
    transport_->Answer(503, "{");
    transport_->Fail(BrokerClientException(BrokerClientErrorKind::BrokerUnavailable, "no pipe"));
    EXPECT_TRUE(client_->IsAvailable({}));
    EXPECT_FALSE(client_->IsAvailable({}));
    EXPECT_FALSE(client_->IsAvailable({}));
    EXPECT_FALSE(client_->IsAvailable({}));
    EXPECT_EQ(traces_, (std::vector<std::string>{"Broker not available: no pipe"}));
    // Pushed by hand because Fail takes broker failures only. A cancellation must reach the
    // caller, as turning it into false would report a broker as absent when the caller merely
    // stopped asking.
    transport_->replies.push_back([](const BrokerTransportRequest&) -> BrokerTransportResponse {
        throw Lumapak::Core::OperationCanceledError("canceled");
    });
    EXPECT_THROW(client_->IsAvailable({}), Lumapak::Core::OperationCanceledError);
}

// The response's own descriptor is judged first: the hand-made responses were never executed by
// this client, yet they are refused for what they carry and not for their origin. Only a
// well-formed descriptor gets as far as the question of which server accepted the operation.
TEST_F(BrokerClientTest, AnEventChannelIsOpenedOnlyForAnExecutionThisClientRecordedWithAPlainPipeName) {
    // Runs a whole execution on a new client, with the pipe name and server identity the case asks
    // for. The answers can be queued before the client is made, since the transport outlives it.
    const auto execute = [&](const std::string& pipe, std::optional<Client::BrokerPipeServerIdentity> server) {
        transport_->Answer(200, BrokerSerializer::Serialize(Capabilities()));
        transport_->Answer(200, Execution(pipe), server);
        MakeClient();
        return client_->Execute(Install(), {});
    };
    const std::string notAuthenticated = "The operation event pipe server could not be authenticated as the broker "
                                         "instance that accepted the operation.";
    struct Case {
        const char* name;
        std::function<BrokerClient::Execution()> response;
        BrokerClientErrorKind kind;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no operation",
         [] {
             // A default response has no operation, and so no event channel to open.
             auto response = std::make_shared<Api::ExecutionResponse>();
             return response;
         },
         BrokerClientErrorKind::InvalidResponse,
         "The execution response does not carry an event channel descriptor; the broker likely does not support event "
         "channels."},
        {"an undefined kind",
         [] {
             auto response = std::make_shared<Api::ExecutionResponse>();
             response->Operation.emplace();
             // A value without a name in the enum. The message shows it as the number 1, so a
             // newer kind can still be recognized in the text.
             response->Operation->EventChannel = Api::EventChannel{Api::EventChannelKind(1), "op-42"};
             return response;
         },
         BrokerClientErrorKind::UnsupportedCapability, "Unsupported event channel kind '1'."},
        {"an empty path",
         [] {
             auto response = std::make_shared<Api::ExecutionResponse>();
             response->Operation.emplace();
             response->Operation->EventChannel = Api::EventChannel{Api::EventChannelKind::LocalPipe, " "};
             return response;
         },
         BrokerClientErrorKind::InvalidResponse, "The event channel descriptor carries an empty path."},
        {"a path outside the pipe namespace",
         [&] {
             // Execute itself accepts such an answer; the path is judged when the channel is
             // opened.
             return execute("../../tmp/evil", Client::BrokerPipeServerIdentity{1, 1});
         },
         BrokerClientErrorKind::InvalidResponse,
         "The event channel descriptor carries a path that is no plain pipe name."},
        {"a copy of the recorded answer",
         [&] {
             // The copy equals the recorded response in every member and is still refused, because
             // the client knows its executions by the object and not by content. Callers must pass
             // on the very pointer that Execute returned.
             const auto recorded = execute("op-42", Client::BrokerPipeServerIdentity{1, 1});
             return std::make_shared<Api::ExecutionResponse>(*recorded);
         },
         BrokerClientErrorKind::ServerAuthenticationFailed, notAuthenticated},
        {"a transport that named no server", [&] { return execute("op-42", std::nullopt); },
         BrokerClientErrorKind::ServerAuthenticationFailed, notAuthenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must run before the open: several cases replace client_ while making their response, and
        // the channel has to be asked of the client that did the execution.
        const auto response = c.response();
        // Drops what the execution may have traced, so that the check after the open covers the
        // open alone.
        traces_.clear();
        const auto failure = FailureOf([&] { client_->OpenEventChannel(response, {}); });
        EXPECT_EQ(failure.Kind(), c.kind);
        EXPECT_EQ(failure.what(), c.message);
        EXPECT_FALSE(failure.Endpoint());
        // Nothing was tried.
        EXPECT_TRUE(traces_.empty());
    }
    EXPECT_THROW(client_->OpenEventChannel(nullptr, {}), Lumapak::Core::ArgumentError);
}

// Runs the same path over the real pipe transport: no Transport is set in the options, so the
// client uses its default one against a scripted peer. The script must list the connections in the
// order the client makes them.
TEST(BrokerClientOverThePipe, AnOperationIsExecutedAndItsEventsAreReadFromTheServerThatAcceptedIt) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    BrokerMachine machine;
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    // The peer's script reads a backslash as the start of an escape.
    const auto send = [](const std::string& body) {
        return "send HTTP/1.1 200 OK\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n\\r\\n" +
               Lumapak::Core::Text::ReplaceAll(body, "\\", "\\\\") + "\n";
    };
    // Hello 1.0, Stdout "hi", Finish.
    const std::string frames = "send \\x04\\x00\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00"
                               "\\x02\\x00\\x00\\x00\\x03\\x00hi\\x00\\x00\\x00\\x00\\x02\\x00\ndrain\n";
    // A busy answer first: the default transport's notice reaches the client's trace.
    BrokerPeer peer(machine, std::string("connection\nread-request\nsend HTTP/1.1 503 Busy\\r\\nRetry-After: 0\\r\\n"
                                         "Content-Length: 0\\r\\n\\r\\n\n") +
                                 "connection\nread-request\n" + send(BrokerSerializer::Serialize(Capabilities())) +
                                 "connection\nread-request\n" + send(Execution("\\\\.\\pipe\\op-42")) +
                                 "connection op-42\n" + frames);
    // The peer has to be running by now, as its process id is what gets registered as the broker,
    // and this happens before the client connects for the first time.
    machine.RegisterBroker(peer.Pid());
    Client::BrokerClientOptions options;
    options.EffectiveUser = "CORP\\ann";
    options.ClientVersion = "1.0.0.0";
    BrokerClient client(options);
    // No path was given in the options, so the client takes that of the running executable.
    EXPECT_EQ(client.ClientExecutablePath(), Lumapak::Platform::ExecutablePath().string());
    std::vector<std::string> traces;
    client.SetTrace([&](const std::string& message) { traces.push_back(message); });

    const auto response = client.Execute(Install(), {});
    // The full pipe path is accepted here, while the scripted peer listens for the event
    // connection under the bare name "op-42".
    EXPECT_EQ(response->Operation->EventChannel->Path, "\\\\.\\pipe\\op-42");
    auto channel = client.OpenEventChannel(response, {});
    auto events = channel->ReadEvents();
    std::vector<std::uint16_t> kinds;
    // The loop ends when Next has no further frame, so a stream that broke off early or ran on
    // would show in the list of kinds.
    while (const auto frame = events.Next()) {
        kinds.push_back(frame->Kind());
    }
    // The order is that of arrival, not of the numbers: Hello is 0, Stdout 3 and Finish 2.
    EXPECT_EQ(kinds, (std::vector<std::uint16_t>{0, 3, 2}));
    // The first notice comes from the transport's retry after the 503, and its 0 ms from the
    // Retry-After of 0. That also lets the retry go ahead although nobody advances the manual
    // clock.
    EXPECT_EQ(traces, (std::vector<std::string>{"Package broker is busy; retrying /v1/capabilities in 0 ms.",
                                                "Connecting to operation event channel pipe '\\\\.\\pipe\\op-42'."}));
    const auto requests = peer.Requests();
    // The capabilities request that met the busy answer, its repetition and the execution. The
    // event connection has no read-request step in the script and adds none.
    ASSERT_EQ(requests.size(), 3u);
    // Cuts at the first line break to compare the request line without the headers. Index 1 is the
    // repeated request, which must be the same GET as the one turned away.
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /v1/capabilities HTTP/1.1");
    EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n")), "POST /v1/package-operations/execute HTTP/1.1");
}

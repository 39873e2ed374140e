// The engine's broker clients and the reachability probe: the bounded transport's reader over
// scripted bytes, its exchanges with the tests' broker peer, the diagnosis and the factory.

#include "BrokerPeer.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/AgentBroker/BoundedNamedPipeBrokerTransport.h"
#include "Lumapak/PackageEngine/AgentBroker/BrokerClientFactory.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "ScriptedStream.h"
#include "Vestrel/Ilvane/Policy/Api/BrokerSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace AgentBroker = Lumapak::PackageEngine::AgentBroker;
namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Runtime = Lumapak::Core::Runtime;
using AgentBroker::BrokerReachability;
using AgentBroker::BrokerUnreachableCause;
using AgentBroker::PolicyWriteElevation::BoundedNamedPipeBrokerTransport;
using AgentBroker::PolicyWriteElevation::BrokerConnectionClosedException;
using BrokerClientTest::BrokerMachine;
using BrokerClientTest::BrokerPeer;
using BrokerClientTest::Chunk;
using BrokerClientTest::ScriptedStream;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerTransportRequest;
using namespace std::chrono_literals;

namespace {

// Catches by reference and returns a copy, so the caller can inspect kind, status and endpoint
// after the throw is over. An exception of another type is not caught here and passes on to the
// test.
template <class F> BrokerClientException FailureOf(F&& call) {
    try {
        call();
    } catch (const BrokerClientException& failure) {
        return failure;
    }
    // The function returns a value, so a fatal ASSERT, which needs a void function, cannot be
    // used. The failure is recorded and a filler exception is returned, with a kind that no test
    // in this file expects.
    ADD_FAILURE() << "the call did not fail as a broker failure";
    return BrokerClientException(BrokerClientErrorKind::UnsupportedEndpoint, "none");
}

bool HoldsClosedConnection(const BrokerClientException& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, so a failure without an inner
    // exception has to leave here.
    if (!failure.Inner()) {
        return false;
    }
    try {
        // An exception_ptr does not reveal its type. Throwing it again and seeing which handler
        // takes it is the way to ask, and the catch-all keeps other types from escaping, so they
        // count as "no".
        std::rethrow_exception(failure.Inner());
    } catch (const BrokerConnectionClosedException&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// The reader is called directly on scripted chunks, so no pipe, peer or clock is involved. The
// rows fix how it parses the head, how strictly it takes the length, and which failure each kind
// of broken answer becomes.
TEST(BoundedBrokerResponse, TheReaderTakesOneResponseUnderItsOwnRules) {
    const std::string invalidLength =
        "The package broker returned an invalid or oversized Content-Length for /v1/health.";
    const std::string more = "The package broker returned more response data than declared for /v1/health.";
    const std::string badStatus = "The package broker returned an invalid HTTP status line for /v1/health.";
    const std::string head = "The package broker disconnected before sending a complete response for /v1/health.";
    // Exactly the limit that is passed to ReadResponse below. This body must be accepted, while
    // the row declaring 65537 must be refused from its head alone, since no body follows there.
    const std::string bigBody(65536, 'b');
    struct Case {
        // Rows that fail carry 0 as status, which is not looked at. Their failureStatus is set
        // where the status line was understood before the length or the body broke a rule, as with
        // 404 for a missing Content-Length. The disconnect rows expect none, even when the status
        // line had arrived in full.
        const char* name;
        std::vector<Chunk> reads;
        // Status and body, or the failure's message and status.
        std::int32_t status;
        std::string bodyOrMessage;
        bool fails;
        std::optional<std::int32_t> failureStatus = std::nullopt;
        BrokerClientErrorKind kind = BrokerClientErrorKind::InvalidResponse;
        bool closedInside = false;
    };
    // The limits are met to the byte. In the row ending at its last byte the fixed parts take 17
    // for the status line, 3 for "X: ", 19 for the line break and Content-Length, and 4 for the
    // closing breaks: 43 in all, so the padding of 65536 - 43 makes a head of 65536 bytes. The
    // status 2147483648 is one more than a signed 32-bit integer holds.
    const std::vector<Case> cases{
        {"any case of Content-Length",
         {Chunk::Data("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}")},
         200,
         "{}",
         false},
        {"split across reads",
         {Chunk::Data("HTTP/1.1 2"), Chunk::Data("01 Created\r\nContent-Length:  3 \r"), Chunk::Data("\n\r\nab"),
          Chunk::Data("c")},
         201,
         "abc",
         false},
        {"two spaces before the status", {Chunk::Data("HTTP/1.1  204\r\nContent-Length: 0\r\n\r\n")}, 204, "", false},
        {"lines without a name and other headers are ignored",
         {Chunk::Data("HTTP/1.1 503 Busy\r\nRetry-After: 1\r\n: x\r\nnoise\r\nContent-Length: 1\r\n\r\nb")},
         503,
         "b",
         false},
        {"a body of the whole limit",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n"), Chunk::Data(bigBody)},
         200,
         bigBody,
         false},
        {"a head ending at its last byte",
         {Chunk::Data("HTTP/1.1 200 OK\r\nX: " + std::string(65536 - 43, 'x') + "\r\nContent-Length: 0\r\n\r\n")},
         200,
         "",
         false},
        {"a head beyond its buffer",
         {Chunk::Data("HTTP/1.1 200 OK\r\nX: " + std::string(65536, 'x'))},
         0,
         "The package broker returned response headers that are too large for /v1/health.",
         true},
        {"two Content-Length lines",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}")},
         0,
         invalidLength,
         true,
         200},
        {"a Content-Length over the limit",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n")},
         0,
         invalidLength,
         true,
         200},
        {"a Content-Length with a sign",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\n{}")},
         0,
         invalidLength,
         true,
         200},
        {"no Content-Length",
         {Chunk::Data("HTTP/1.1 404 Not Found\r\n\r\n")},
         0,
         "The package broker response omitted Content-Length for /v1/health.",
         true,
         404},
        {"a longer body with the head",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}x")},
         0,
         more,
         true,
         200},
        {"more after the declared body",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"), Chunk::Data("x")},
         0,
         more,
         true,
         200},
        {"a signed status", {Chunk::Data("HTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n")}, 0, badStatus, true},
        {"a status with a letter", {Chunk::Data("HTTP/1.1 20x OK\r\nContent-Length: 0\r\n\r\n")}, 0, badStatus, true},
        {"a one-word status line", {Chunk::Data("HTTP/1.1\r\nContent-Length: 0\r\n\r\n")}, 0, badStatus, true},
        {"a status beyond 32 bits",
         {Chunk::Data("HTTP/1.1 2147483648\r\nContent-Length: 0\r\n\r\n")},
         0,
         badStatus,
         true},
        {"nothing at all", {Chunk::End()}, 0, head, true, std::nullopt, BrokerClientErrorKind::Timeout, true},
        {"a head cut short",
         {Chunk::Data("HTTP/1.1 200"), Chunk::End()},
         0,
         head,
         true,
         std::nullopt,
         BrokerClientErrorKind::Timeout,
         false},
        {"a body cut short",
         {Chunk::Data("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n{}"), Chunk::End()},
         0,
         "The package broker disconnected before sending the complete response body for /v1/health.",
         true,
         std::nullopt,
         BrokerClientErrorKind::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading uses the script up, so each row needs a stream of its own.
        ScriptedStream stream(c.reads);
        // The disconnect kind is the caller's; the probe passes InvalidResponse, this table another.
        const auto read = [&] {
            // Passing Timeout makes the source of a kind visible: rows expecting Timeout are the
            // disconnects, and InvalidResponse in the others must come from the reader's own
            // checks.
            return BoundedNamedPipeBrokerTransport::ReadResponse(stream, "/v1/health", 65536,
                                                                 BrokerClientErrorKind::Timeout, {});
        };
        // A successful row calls the reader without FailureOf, so an unexpected exception fails
        // the test instead of being taken for a result.
        if (!c.fails) {
            const auto response = read();
            EXPECT_EQ(response.StatusCode, c.status);
            EXPECT_EQ(response.Body, c.bodyOrMessage);
            continue;
        }
        const auto failure = FailureOf(read);
        // The right side is a std::string, so the text is compared. Where the other tests compare
        // what() with a literal they need EXPECT_STREQ, because two plain character pointers would
        // be compared by address.
        EXPECT_EQ(failure.what(), c.bodyOrMessage);
        EXPECT_EQ(failure.Kind(), c.kind);
        EXPECT_EQ(failure.StatusCode(), c.failureStatus);
        EXPECT_EQ(failure.Endpoint(), "/v1/health");
        // The closed-connection exception is expected inside the failure when not a single byte
        // came. After "HTTP/1.1 200" the kind and message are the same but the inner exception is
        // not, and the diagnosis further down depends on that difference.
        EXPECT_EQ(HoldsClosedConnection(failure), c.closedInside);
    }
}

namespace {

// The member order matters. The override refers to the clock, so the clock is declared first and
// destroyed later, and the transport comes last, so it is built while the manual clock is already
// in force.
class BoundedExchangeTest : public ::testing::Test {
protected:
    // Runs Send on a second thread so that the test can move the clock while the call waits. The
    // future's destructor blocks until Send has returned, so a test must bring the call to an end
    // through the clock, the peer or a cancellation.
    std::future<Client::BrokerTransportResponse> SendLater(BrokerTransportRequest request,
                                                           Runtime::CancellationToken token = {}) {
        // The async policy is needed: a deferred call would start only at get(), and the tests
        // wait for its timer before that. Request and token are captured by copy because the
        // parameters are gone once SendLater returns.
        return std::async(std::launch::async, [this, request, token] { return transport_.Send(request, token); });
    }

    BrokerMachine machine_;
    Runtime::ManualClock clock_;
    Runtime::ScopedClockOverride useClock_{clock_};
    BoundedNamedPipeBrokerTransport transport_{std::nullopt, 65536};
};

// The doubled backslashes leave the characters \r\n in the script for the peer to turn into line
// breaks, while the real newline at the end closes the script command. The length 2 matches the
// body {}.
const std::string kHealthy = "send HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n{}\n";

} // namespace

// The script serves two connections because each Send makes its own, in line with the "Connection:
// close" it writes.
TEST_F(BoundedExchangeTest, WritesTheFixedHeadDropsFramingHeadersAndRefusesControlCharactersBeforeConnecting) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    BrokerPeer peer(machine_, "connection\nread-request\n" + kHealthy + "connection\nread-request\n" + kHealthy);
    machine_.RegisterBroker(peer.Pid());
    const auto response = transport_.Send(BrokerTransportRequest("GET", "/v1/health"), {});
    EXPECT_EQ(response.StatusCode, 200);
    // Fatal, because the next line dereferences the optional identity.
    ASSERT_TRUE(response.ServerIdentity);
    EXPECT_EQ(response.ServerIdentity->ProcessId, peer.Pid());
    // The caller's Host and length lines never reach the broker; the fixed ones do.
    EXPECT_EQ(transport_
                  .Send(BrokerTransportRequest("GET", "/v1/health", std::nullopt,
                                               {{"HOST", "elsewhere"}, {"X-A", "1"}, {"Content-Length", "9"}}),
                        {})
                  .StatusCode,
              200);
    // The expected bytes also fix the order: request line, Host, Connection, then the caller's
    // headers, and Content-Length last.
    const std::string head = "GET /v1/health HTTP/1.1\r\nHost: ilvane-package-broker\r\nConnection: close\r\n";
    // From the second call X-A survives. HOST is dropped although its case differs from the fixed
    // line, and the claimed length 9 gives way to the real 0.
    EXPECT_EQ(peer.Requests(), (std::vector<std::string>{head + "Content-Length: 0\r\n\r\n",
                                                         head + "X-A: 1\r\nContent-Length: 0\r\n\r\n"}));
    // The peer has run through its script and is gone after this, which the next checks rely on.
    EXPECT_EQ(peer.Wait(), 0);
    // A line break in a header value or in the path, or a space in the method, would change how
    // the head splits into lines and words. They are caller errors, so an ArgumentError is
    // expected and not a broker failure.
    for (const auto& request :
         {BrokerTransportRequest("GET", "/v1/health", std::nullopt, {{"X", "a\r\nInjected: yes"}}),
          BrokerTransportRequest("GET", "/v1/health\r\nX: y"), BrokerTransportRequest("GE T", "/v1/health")}) {
        // No broker runs now: a request that got as far as the pipe would wait for it on the clock.
        EXPECT_THROW(transport_.Send(request, {}), Lumapak::Core::ArgumentError) << request.Path();
    }
}

// Being able to open the pipe is not enough: the process behind it must run under the right
// account and belong to the broker's service. Otherwise the request, which may hold details of the
// operation, must not be sent.
TEST_F(BoundedExchangeTest, AServerThatIsNotTheBrokerServiceIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::optional<int> uid;
        std::string service;
    };
    // One fact is wrong at a time. The first row has the right service name under another account,
    // the second leaves the account alone and registers the process under another service.
    for (const auto& c : std::vector<Case>{{"another account", 65534, "VestrelAgent"},
                                           {"another service", std::nullopt, "OtherAgent"}}) {
        SCOPED_TRACE(c.name);
        if (c.uid && VkzTest::MachinePipesAreShared()) {
            // Windows has no account switch for the peer; the other service is refused there by
            // the service control manager, which knows no broker service.
            continue;
        }
        BrokerPeer peer(machine_, "connection\nread-request\n" + kHealthy, c.uid);
        machine_.RegisterBroker(peer.Pid(), c.service);
        const auto failure = FailureOf([&] { transport_.Send(BrokerTransportRequest("GET", "/v1/health"), {}); });
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::ServerVerificationFailed);
        // Waiting for the peer to exit comes first, so the empty request list is final and not
        // just early. The script did ask for a request, so emptiness means the client wrote
        // nothing.
        EXPECT_EQ(peer.Wait(), 0);
        EXPECT_TRUE(peer.Requests().empty());
    }
}

// Three ways for a call to end without an answer, each in its own block so that its peer and
// future are gone before the next one starts.
TEST_F(BoundedExchangeTest, TheConnectAndResponseLimitsRunOnTheClockAndTheCallersCancellationPasses) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    {
        // No peer exists, so the call waits for a pipe and runs into the 5 s connect limit.
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
        // The clock may move only once the call has its timer registered. An earlier Advance would
        // be over before the limit starts to count, and the call would then wait for time that
        // never passes.
        ASSERT_TRUE(clock_.WaitForPending(1));
        clock_.Advance(5s);
        // get() throws the exception from the worker thread again here, which is how FailureOf
        // sees it.
        const auto failure = FailureOf([&] { pending.get(); });
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
        EXPECT_STREQ(failure.what(), "Timed out communicating with the package broker at /v1/health.");
    }
    {
        // The whole body, then the pipe stays open: the final read waits for the 30 s.
        BrokerPeer peer(machine_, "connection\nread-request\n" + kHealthy + "sleep 100000\n");
        machine_.RegisterBroker(peer.Pid());
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
        // Seeing the request at the peer proves that the connect phase is over. Without this wait
        // the advance by 29999 ms could hit the 5 s connect limit instead of the response limit.
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return peer.Requests().size() == 1; }));
        ASSERT_TRUE(clock_.WaitForPending(1));
        clock_.Advance(29999ms);
        // wait_for runs on real time and not on the manual clock. At 29999 ms the call must still
        // be pending, and the single millisecond after it completes the 30 s.
        EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
        clock_.Advance(1ms);
        EXPECT_EQ(FailureOf([&] { pending.get(); }).Kind(), BrokerClientErrorKind::Timeout);
    }
    {
        // Cancelling by the caller comes out as OperationCanceledError and not as a broker failure
        // of the kind Timeout, so callers can tell their own decision from a slow broker. The
        // clock is not moved here.
        Runtime::CancellationTokenSource caller;
        auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"), caller.Token());
        ASSERT_TRUE(clock_.WaitForPending(1));
        caller.Cancel();
        EXPECT_THROW(pending.get(), Lumapak::Core::OperationCanceledError);
    }
}

TEST_F(BoundedExchangeTest, TheResponseLimitCoversTheWholeResponseOfABrokerThatTricklesIt) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // A byte every 50 ms, for longer than the test runs: every read gets something.
    std::string script = "connection\nread-request\nsend HTTP/1.1 200 OK\\r\\nX-Pad: \n";
    // 400 rounds of 50 ms make about 20 s of real time. The bytes lengthen the value of X-Pad and
    // no line break follows, so the reader never gets past the head.
    for (int i = 0; i < 400; ++i) {
        script += "send a\nsleep 50\n";
    }
    BrokerPeer peer(machine_, script);
    machine_.RegisterBroker(peer.Pid());
    auto pending = SendLater(BrokerTransportRequest("GET", "/v1/health"));
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return peer.Requests().size() == 1; }));
    ASSERT_TRUE(clock_.WaitForPending(1));
    clock_.Advance(20s);
    // The 200 ms of real time leave room for a few more bytes to arrive. If every read restarted
    // the limit, the 10 s added afterwards would not be enough to end the call; with one limit for
    // the whole response, 20 s and 10 s make up the 30 s.
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    // More bytes came meanwhile; the limit runs on regardless.
    clock_.Advance(10s);
    const auto failure = FailureOf([&] { pending.get(); });
    EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::Timeout);
    EXPECT_STREQ(failure.what(), "Timed out communicating with the package broker at /v1/health.");
    // The peer is still sending, so the failure came from the limit and not from a disconnect.
    EXPECT_TRUE(peer.Running());
}

TEST_F(BoundedExchangeTest, TheProbeTellsAMissingPipeAClosedConnectionAndAnAnswer) {
    VKZ_SKIP_WITHOUT_SERVICE_TABLE();
    // No pipe: no client is made at all.
    bool made = false;
    // This overload takes the pipe check and the client factory as arguments, so the test can see
    // whether the factory was called. With no pipe the answer is settled before a client is
    // needed.
    EXPECT_EQ(BrokerReachability::DiagnoseAsync(BrokerReachability::BrokerPipeExists,
                                                [&] {
                                                    made = true;
                                                    return BrokerReachability::CreateDiagnosticClient();
                                                },
                                                {}),
              BrokerUnreachableCause::NotListening);
    EXPECT_FALSE(made);
    // The short overload must agree when it uses its own check and client.
    EXPECT_EQ(BrokerReachability::DiagnoseAsync({}), BrokerUnreachableCause::NotListening);

    // The body is made by the real serializer, so the client can parse it and the health call
    // succeeds. A hand-written body that failed to parse would give the same Unknown for another
    // reason.
    Vestrel::Ilvane::Policy::Api::HealthResponse health;
    health.Server.ServerVersion = "3.0";
    health.PolicyId = "policy";
    const std::string body = Vestrel::Ilvane::Policy::Api::BrokerSerializer::Serialize(health);
    struct Case {
        const char* name;
        std::string script;
        BrokerUnreachableCause cause;
    };
    // The causes follow from the reader's rules. Closing right after the request means zero bytes,
    // which carries the closed-connection exception and so gives ConnectionClosed. Closing after
    // "HTTP/1.1 200" is a head cut short, which has no such exception inside and stays Unknown.
    const std::vector<Case> cases{
        {"a broker that answers",
         "connection\nread-request\nsend HTTP/1.1 200 OK\\r\\nContent-Length: " + std::to_string(body.size()) +
             "\\r\\n\\r\\n" + body + "\n",
         BrokerUnreachableCause::Unknown},
        // A failure other than a closed connection shows no cause.
        {"a broker whose answer omits its length", "connection\nread-request\nsend HTTP/1.1 500 x\\r\\n\\r\\n\n",
         BrokerUnreachableCause::Unknown},
        {"a broker that turns the client away", "connection\nread-request\nclose\n",
         BrokerUnreachableCause::ConnectionClosed},
        {"a broker that stops mid-answer", "connection\nread-request\nsend HTTP/1.1 200\nclose\n",
         BrokerUnreachableCause::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The broker keeps its pipe after the connection, as a running service does.
        BrokerPeer peer(machine_, c.script + "close\nsleep 600000\n");
        machine_.RegisterBroker(peer.Pid());
        // The peer creates its pipe in its own time. A diagnosis started too early would find none
        // and report NotListening for every row.
        ASSERT_TRUE(VkzTest::WaitUntil([] { return BrokerReachability::BrokerPipeExists(); }));
        // Despite its name DiagnoseAsync returns the cause itself and not a future, so the whole
        // exchange with the peer is finished here.
        EXPECT_EQ(BrokerReachability::DiagnoseAsync({}), c.cause);
    }
}

TEST_F(BoundedExchangeTest, AKilledBrokersLeftoverSocketIsNoPipeSoTheDiagnosisIsNotListeningAtOnce) {
    VKZ_SKIP_UNDER_WINE(
        "wine cannot list the pipe namespace (ERROR_BAD_DEV_TYPE), and a listing that fails counts as a pipe");
    BrokerPeer peer(machine_, "connection\nread-request\n" + kHealthy);
    machine_.RegisterBroker(peer.Pid());
    // Proves that the pipe was seen while the broker lived. Otherwise its absence after the kill
    // would show nothing.
    ASSERT_TRUE(VkzTest::WaitUntil([] { return BrokerReachability::BrokerPipeExists(); }));
    peer.Kill();
    // The process has to be gone before the pipe is looked for again, or the check could still
    // meet the living listener.
    EXPECT_EQ(peer.Wait(), 137);
    if (!VkzTest::MachinePipesAreShared()) {
        // The killed listener never removed its socket file.
        const auto entries = std::filesystem::directory_iterator(std::getenv("VKZ_MACHINE_PIPE_FOLDER"));
        // Shows that the setup is the intended one: a socket file is left in the folder, so the
        // next check cannot pass merely because the folder is empty.
        EXPECT_TRUE(std::any_of(begin(entries), end(entries), [](const auto& entry) { return entry.is_socket(); }));
    }

    // A file name alone does not count as a pipe; somebody must be listening on it.
    EXPECT_FALSE(BrokerReachability::BrokerPipeExists());
    // Runs on another thread so that a diagnosis that wrongly waits can be noticed after 5 s of
    // real time instead of hanging the test.
    auto diagnosis = std::async(std::launch::async, [] { return BrokerReachability::DiagnoseAsync({}); });
    // No connection is tried, so nothing waits for the connect limit on the clock.
    if (diagnosis.wait_for(5s) != std::future_status::ready) {
        // Records the failure and then moves the manual clock past the connect limit, so that the
        // stuck call can end and get() below returns.
        ADD_FAILURE() << "the diagnosis waits";
        clock_.Advance(5s);
    }
    EXPECT_EQ(diagnosis.get(), BrokerUnreachableCause::NotListening);
}

// Diagnose itself only judges a failure that already happened, so hand-made exceptions and pipe
// checks cover combinations that are hard to bring about with a real peer.
TEST(BrokerReachability, TheDiagnosisLooksAtThePipeFirstThenForTheProbesOwnClosedConnection) {
    const auto closed =
        BrokerClientException(BrokerClientErrorKind::InvalidResponse, "closed", std::string("/v1/health"), std::nullopt,
                              nullptr, std::make_exception_ptr(BrokerConnectionClosedException("closed")));
    // The client library's error of the same name is not the probe's.
    const auto libraryClosed = BrokerClientException(
        BrokerClientErrorKind::BrokerUnavailable, "closed", std::string("/v1/health"), std::nullopt, nullptr,
        std::make_exception_ptr(Client::BrokerConnectionClosedException(true, nullptr)));
    // Has no inner exception, so it stands for failures that say nothing about the connection.
    const auto plain = BrokerClientException(BrokerClientErrorKind::Timeout, "slow");
    const auto present = [] { return true; };
    const auto gone = [] { return false; };
    EXPECT_EQ(BrokerReachability::Diagnose(closed, present), BrokerUnreachableCause::ConnectionClosed);
    // The missing pipe outranks the closed connection: a broker that went away during the probe is
    // reported as not running and not as one that refused the client.
    EXPECT_EQ(BrokerReachability::Diagnose(closed, gone), BrokerUnreachableCause::NotListening);
    EXPECT_EQ(BrokerReachability::Diagnose(libraryClosed, present), BrokerUnreachableCause::Unknown);
    EXPECT_EQ(BrokerReachability::Diagnose(plain, present), BrokerUnreachableCause::Unknown);
}

// A failed listing proves nothing about the broker. Counting it as a pipe lets the diagnosis go on
// to a connection attempt, whereas a "no" would report a missing broker without trying.
TEST(BrokerReachability, AListingThatIsRefusedCountsAsAPipe) {
    if (VkzTest::MachinePipesAreShared()) {
        GTEST_SKIP() << "the pipe folder that cannot be listed is the Linux stand-in's";
    }
    VkzTest::TempDir folder;
    VkzTest::ScopedEnv pipes("VKZ_MACHINE_PIPE_FOLDER", (folder.Path() / "file").string());
    // A pipe folder that is a file cannot be listed.
    VkzTest::WriteFile(folder.Path() / "file", "");
    EXPECT_TRUE(BrokerReachability::BrokerPipeExists());
}

// The flag given to Create decides the elevation that the client requests, Elevated for true and
// Standard for false.
TEST(BrokerClientFactory, TheEnginesClientActsForTheProcessAndTracesEscapedIntoTheLog) {
    const auto client = AgentBroker::BrokerClientFactory::Create(true);
    EXPECT_EQ(client->ClientVersion(), "1.0.0.0");
    EXPECT_EQ(client->RequestedElevation(), Vestrel::Ilvane::Policy::Api::Elevation::Elevated);
    EXPECT_EQ(client->ClientExecutablePath(), Lumapak::Platform::ExecutablePath().string());
    const std::string domain = Lumapak::Platform::UserDomainName();
    const std::string user = Lumapak::Platform::UserName();
    // The domain is put in front with a backslash, and an empty domain must not leave a lone
    // backslash before the name.
    EXPECT_EQ(client->EffectiveUser(), domain.empty() ? user : domain + "\\" + user);
    EXPECT_EQ(AgentBroker::BrokerClientFactory::Create(false)->RequestedElevation(),
              Vestrel::Ilvane::Policy::Api::Elevation::Standard);

    // A transport failure is traced with the broker's text, which may hold line breaks.
    class Failing : public Client::IBrokerTransport {
    public:
        Client::BrokerTransportResponse Send(const BrokerTransportRequest&,
                                             const Runtime::CancellationToken&) override {
            // The CRLF followed by a bracketed word is shaped to look like the start of a new log
            // entry if it were written as it is.
            throw BrokerClientException(BrokerClientErrorKind::BrokerError, "denied\r\n[forged] entry");
        }
    };
    const auto traced = AgentBroker::BrokerClientFactory::Create(false, std::make_shared<Failing>());
    // IsAvailable turns the transport's exception into false, so the trace in the log is what
    // remains of the reason.
    EXPECT_FALSE(traced->IsAvailable({}));
    const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(logs.empty());
    // CR and LF become the visible characters \x0D and \x0A, so the text stays within one entry.
    // The brackets are left as they are, since they do no harm without a line break.
    EXPECT_EQ(logs.back().Content, "[AgentBroker] Broker not available: denied\\x0D\\x0A[forged] entry");
    EXPECT_EQ(logs.back().Severity, Lumapak::Core::Logging::LevelInfo);
}

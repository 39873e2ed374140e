// The check against a loopback HTTPS update service whose certificate authority only this test's
// transport trusts, signing with a key the test makes.

#include "ServiceUpdateTestSupport.h"
#include "TestSupport.h"
#include "TlsLoopbackServer.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/HttpTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace VkzTest::Trust;
using Lumapak::Core::InvalidDataError;
using VkzTest::TlsLoopbackServer;
namespace Runtime = Lumapak::Core::Runtime;
namespace Http = VkzTest::Http;

namespace {

// One text covers expiry, replay and mismatch. A test expecting it should change a single claim,
// or the message will not tell which rule refused the answer.
constexpr const char* kMismatch = "VKZ-Updateantwort ist abgelaufen, wiederholt oder passt nicht zu dieser Anfrage.";

// Returns the raw text after the first "name=", without percent-decoding, or "" if there is none.
// In "?a=1&nonce=xy" the match is at 5 and the value starts at 11. No & follows, so find gives
// npos and substr stops at the end of the text, yielding "xy". The name must not be the tail of an
// earlier parameter's name.
std::string QueryValue(const std::string& target, const std::string& name) {
    const auto at = target.find(name + "=");
    if (at == std::string::npos)
        return "";
    const auto start = at + name.size() + 1;
    return target.substr(start, target.find('&', start) - start);
}

// The metadata is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string Body(const std::string& metadata) { return R"({"metadata":")" + metadata + R"("})"; }

// A test starts its own server, usually with Service as the handler, and points a client at it.
// The fixture holds what both sides share: the signer whose key the client accepts, the clock that
// dates the claims, and the data folder with the stored state.
class ServiceUpdateCheckTest : public ::testing::Test {
protected:
    // Swaps the process-wide transport and keeps the old one for the destructor. The body runs
    // after all members are built, so authority_ is ready although it is declared further down.
    ServiceUpdateCheckTest() {
        previous_ = Lumapak::Platform::SetHttpTransport(
            std::make_shared<Lumapak::Platform::CurlHttpTransport>(authority_.Certificate()));
    }
    ~ServiceUpdateCheckTest() override { Lumapak::Platform::SetHttpTransport(previous_); }

    // Answers each metadata request with claims signed for its nonce, as `shape` changes them.
    TlsLoopbackServer::Handler Service(std::function<void(ServiceUpdateClaims&, int)> shape = {}) {
        // Copies shape, because the handler lives on after Service returns. It also holds this, so
        // a server must not outlive the fixture; the servers are locals of the test bodies, which
        // end first.
        return [this, shape](const Http::Request& request) {
            auto claims = MakeClaims(QueryValue(request.Target, "nonce"), Now(), 1);
            const int number = ++answered_;
            // Runs before signing, so changed claims still carry a valid signature and a refusal
            // comes from their content.
            if (shape)
                shape(claims, number);
            return TlsLoopbackServer::Answer{Http::Response(200, "OK", Body(Sign(signer_, claims)))};
        };
    }
    // Every client gets the same data folder. Two clients for one endpoint therefore read and
    // write the same state file, which the test with two clients relies on.
    VkzServiceUpdates Client(const TlsLoopbackServer& server, bool msi = false) const {
        return VkzServiceUpdates(MakeConfiguration(signer_, server.Origin(), msi), data_.Path());
    }
    // Reads the manual clock, so it stays at kNow until a test advances it.
    std::int64_t Now() const {
        return std::chrono::floor<std::chrono::seconds>(clock_.UtcNow().time_since_epoch()).count();
    }
    // Blocks until the check ends and returns "" on success, so one EXPECT_EQ can cover both
    // outcomes. Any standard exception is reduced to its text; tests that care about the type
    // catch it themselves.
    static std::string Failure(const VkzServiceUpdates& client, const std::string& version = "1.0.0") {
        try {
            client.CheckAsync(version).Get();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    // Dereferences the parsed state at once, so call it after a check that is known to have
    // written the file.
    ServiceUpdateState StoredState(const VkzServiceUpdates& client) const {
        return *ServiceUpdateJsonContext::ReadState(VkzTest::ReadFile(client.StatePath()));
    }

    VkzTest::TestAuthority authority_;
    VkzTest::ServiceUpdateSigner signer_;
    VkzTest::TempDir data_;
    // Must precede clockOverride_, which takes it by reference, and so outlives the override on
    // the way out.
    Runtime::ManualClock clock_{Runtime::UtcTime(std::chrono::seconds(kNow))};
    Runtime::ScopedClockOverride clockOverride_{clock_};
    // Atomic because the handlers count here while the test body runs.
    std::atomic<int> answered_{0};
    std::shared_ptr<const Lumapak::Platform::IHttpTransport> previous_;
};

} // namespace

TEST_F(ServiceUpdateCheckTest, AFirstCheckSendsAFreshNonceAndWritesTheState) {
    TlsLoopbackServer server(authority_, Service([](auto& claims, int) {
                                 claims.Sequence = 4;
                                 claims.Release = std::nullopt;
                             }));
    const auto client = Client(server);
    EXPECT_EQ(client.CheckAsync("1.0.0").Get(), std::nullopt);
    // The service repeats sequence 4. An equal number has to pass, or a client could not check
    // twice between two releases.
    EXPECT_NO_THROW(client.CheckAsync("1.0.0").Get());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "GET");
    // Cuts the target at the first & after currentVersion, since the nonce differs on every run
    // and cannot be part of a fixed string.
    EXPECT_EQ(requests[0].Target.substr(0, requests[0].Target.find('&', requests[0].Target.find("currentVersion"))),
              "/v1/products/vkz-update-manager/updates?channel=stable&platform=windows&arch=x64&currentVersion=1.0.0");
    const std::string first = QueryValue(requests[0].Target, "nonce");
    const std::string second = QueryValue(requests[1].Target, "nonce");
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(VkzServiceUpdates::Decode(first).size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_EQ(requests[0].Header("X-VKZ-Package-Kind"), std::nullopt);
    EXPECT_EQ(StoredState(client), (ServiceUpdateState{client.Configuration().Endpoint, 4, kNow}));
}

TEST_F(ServiceUpdateCheckTest, AnOfferIsReturnedAndMsiRequestsSayTheirKind) {
    TlsLoopbackServer server(authority_, Service());
    const std::string digest(64, 'b');
    // The handler refers to the server it is being passed to. That works because it does not run
    // until a request arrives, and it lets the package address use the server's own origin.
    TlsLoopbackServer msiServer(authority_, [&](const Http::Request& request) {
        auto claims = MakeClaims(QueryValue(request.Target, "nonce"), Now(), 1);
        claims.Release = ServiceRelease{
            "r-3", "1.2.0", msiServer.Origin() + "/packages/" + digest + ".msi", 10, digest, "Neu", "authenticode-msi"};
        return TlsLoopbackServer::Answer{Http::Response(200, "OK", Body(Sign(signer_, claims)))};
    });
    const auto offer = Client(msiServer, true).CheckAsync("1.0.0").Get();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->ReleaseId, "r-3");
    EXPECT_EQ(msiServer.Requests().at(0).Header("X-VKZ-Package-Kind"), "authenticode-msi");
}

TEST_F(ServiceUpdateCheckTest, TheSequenceMovesOnlyForwardAndTheServerTimeNeverDrops) {
    // Read by the handler while the body changes them between checks, so the same server can give
    // a different answer each time.
    std::atomic<std::int64_t> sequence = 5, issued = kNow;
    TlsLoopbackServer server(authority_, Service([&](auto& claims, int) {
                                 claims.Sequence = sequence;
                                 claims.Iat = issued;
                                 claims.Exp = issued + 300;
                             }));
    const auto client = Client(server);
    EXPECT_EQ(Failure(client), "");
    // The answer now runs from kNow - 100 to kNow + 200, so it is still valid at kNow. It is
    // accepted, but the stored server time must stay at kNow.
    issued = kNow - 100; // older, still inside its window
    EXPECT_EQ(Failure(client), "");
    EXPECT_EQ(StoredState(client), (ServiceUpdateState{client.Configuration().Endpoint, 5, kNow}));
    sequence = 4;
    // 4 is below the stored 5. The refused answer must also leave the file alone, which the next
    // line checks.
    EXPECT_EQ(Failure(client), kMismatch);
    EXPECT_EQ(StoredState(client).Sequence, 5);
    // Jumping from 5 to 9 is fine: the sequence may skip numbers, and the refusal before it does
    // not block later checks.
    sequence = 9;
    EXPECT_EQ(Failure(client), "");
    EXPECT_EQ(StoredState(client).Sequence, 9);
}

TEST_F(ServiceUpdateCheckTest, TheStoredStateBindsEndpointSizeAndClock) {
    TlsLoopbackServer server(authority_, Service());
    const auto client = Client(server);
    const std::string endpoint = *client.Configuration().Endpoint;
    const auto state = [&](const std::string& e, std::int64_t sequence, std::int64_t serverTime) {
        return ServiceUpdateJsonContext::Write(ServiceUpdateState{e, sequence, serverTime});
    };
    // Trailing spaces are valid JSON whitespace, so the size changes and the meaning does not. The
    // size must be at least the length of the text, because the subtraction is unsigned.
    const auto padded = [&](std::size_t size) {
        std::string text = state(endpoint, 0, 0);
        return text + std::string(size - text.size(), ' ');
    };
    struct Case {
        const char* name;
        std::string file;
        std::string failure;
    };
    // The limits are inclusive: 16384 bytes pass and 16385 do not. With the local clock at kNow, a
    // stored time of kNow + 300 is tolerated and kNow + 301 is refused. The two size rows hold the
    // same valid state, so the length alone decides.
    const Case cases[] = {
        {"16384 bytes", padded(16384), ""},
        {"16385 bytes", padded(16385), "Der Update-Sequenznachweis ist zu groß."},
        {"JSON null", "null", "Ungültiger Update-Sequenznachweis."},
        {"missing member", R"({"endpoint":")" + endpoint + R"(","sequence":0})",
         "The JSON member $.serverTime is missing."},
        {"another endpoint", state("https://other.vkz.test/v1/products/vkz-update-manager/updates", 0, 0),
         "Der Update-Vertrauenspfad hat sich geändert. Konfiguration zuerst prüfen."},
        {"negative sequence", state(endpoint, -1, 0),
         "Der Update-Vertrauenspfad hat sich geändert. Konfiguration zuerst prüfen."},
        {"clock 300 s behind", state(endpoint, 0, kNow + 300), ""},
        {"clock 301 s behind", state(endpoint, 0, kNow + 301),
         "Die Systemzeit liegt vor der zuletzt geprüften Serverzeit."},
    };
    for (const auto& c : cases) {
        // The file is written directly, and before the first case no check has run that could have
        // created the folder.
        std::filesystem::create_directories(client.StateFolder());
        VkzTest::WriteFile(client.StatePath(), c.file);
        // The server's request list grows over all cases, so the count is compared with its value
        // just before this check.
        const auto before = server.Requests().size();
        EXPECT_EQ(Failure(client), c.failure) << c.name;
        // A refused state must stop the check before it reaches the network and must stay byte for
        // byte as it was, so a retry meets the same refusal.
        if (!c.failure.empty()) {
            EXPECT_EQ(server.Requests().size(), before) << c.name << ": asked the service";
            EXPECT_EQ(VkzTest::ReadFile(client.StatePath()), c.file) << c.name;
        }
    }
}

// A state that cannot be read blocks the check: taken as absent it would allow a rollback.
TEST_F(ServiceUpdateCheckTest, AnUnreadableStateBlocksTheCheck) {
    TlsLoopbackServer server(authority_, Service());
    const auto client = Client(server);
    // A folder at this path exists but cannot be read as a file, which sets it apart from a
    // missing state. Unlike permission bits, it also works when the tests run as root.
    std::filesystem::create_directories(client.StatePath()); // a folder where the file belongs
    try {
        client.CheckAsync("1.0.0").Get();
        ADD_FAILURE() << "the check ran without its state";
    } catch (const Lumapak::Core::IoError& error) {
        EXPECT_NE(std::string(error.what()).find("Der Update-Sequenznachweis kann nicht gelesen werden"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ServiceUpdateCheckTest, BodiesAreLimitedAndMustHoldMetadata) {
    std::string answer;
    // Guards answer, which the test body writes and the handler reads.
    std::mutex lock;
    TlsLoopbackServer server(authority_, [&](const Http::Request& request) {
        auto claims = MakeClaims(QueryValue(request.Target, "nonce"), Now(), 1);
        std::lock_guard guard(lock);
        std::string body = answer == "null" ? "null" : Body(Sign(signer_, claims));
        // "pad:65536" fills the body with spaces up to 65536 bytes in total, counting the signed
        // JSON. The content stays valid, so a refusal is down to size.
        if (answer.starts_with("pad:"))
            body += std::string(std::stoul(answer.substr(4)) - body.size(), ' ');
        // 70000 bytes are over the body limit. If the size were judged before the status, the size
        // message would appear instead of the 503.
        if (answer == "failure")
            return TlsLoopbackServer::Answer{Http::Response(503, "Service Unavailable", std::string(70000, 'x'))};
        return TlsLoopbackServer::Answer{Http::Response(200, "OK", body)};
    });
    const auto client = Client(server);
    // The lock is released before Failure runs. Held any longer, it would block the handler while
    // this thread waits for the handler's answer.
    const auto with = [&](std::string how) {
        {
            std::lock_guard guard(lock);
            answer = std::move(how);
        }
        return Failure(client);
    };
    EXPECT_EQ(with("pad:65536"), "");
    EXPECT_EQ(with("pad:65537"), "VKZ-Updatemetadaten sind zu groß.");
    EXPECT_EQ(with("null"), "Leere VKZ-Updateantwort.");
    // A failure status is judged at the headers, whatever the size of the body behind them.
    EXPECT_EQ(with("failure"), "Response status code does not indicate success: 503 (Service Unavailable).");
}

// The service sees the request's own headers and what the transport always sends, nothing more: no
// content encoding is offered, and a body is read as sent, so no decoder meets unverified bytes.
TEST_F(ServiceUpdateCheckTest, TheServiceSeesOnlyTheRequestsHeadersAndBodiesAreReadAsSent) {
    std::atomic<bool> labelled = false;
    TlsLoopbackServer server(authority_, [&](const Http::Request& request) {
        auto claims = MakeClaims(QueryValue(request.Target, "nonce"), Now(), 1);
        Http::Headers extra;
        if (labelled)
            extra.emplace_back("Content-Encoding", "gzip");
        return TlsLoopbackServer::Answer{Http::Response(200, "OK", Body(Sign(signer_, claims)), extra)};
    });
    EXPECT_EQ(Failure(Client(server)), "");
    EXPECT_EQ(Failure(Client(server, true)), "");
    // The host value is the origin without its scheme. The comparisons below take the whole header
    // list, so one extra header from the transport fails the test.
    const Http::Headers plain = {{"Host", server.Origin().substr(std::string("https://").size())}, {"Accept", "*/*"}};
    Http::Headers msi = plain;
    msi.emplace_back("X-VKZ-Package-Kind", "authenticode-msi");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Fields, plain);
    EXPECT_EQ(requests[1].Fields, msi);

    // Plain JSON labelled as gzip: a decoder would refuse it, read as sent it is the answer.
    labelled = true;
    EXPECT_EQ(Failure(Client(server)), "");
}

TEST_F(ServiceUpdateCheckTest, ARedirectFailsAndItsTargetIsNeverAsked) {
    // The target is a working service under the same authority and gets the original query with
    // its nonce. Following the redirect would reach a valid answer, so the failure shows that it
    // was not followed.
    TlsLoopbackServer target(authority_, Service());
    TlsLoopbackServer server(authority_, [&](const Http::Request& request) {
        return TlsLoopbackServer::Answer{
            Http::Response(302, "Found", "", {{"Location", target.Origin() + request.Target}})};
    });
    try {
        Client(server).CheckAsync("1.0.0").Get();
        ADD_FAILURE() << "the redirect was accepted";
    } catch (const Lumapak::Core::Net::HttpRequestError& error) {
        EXPECT_EQ(error.StatusCode(), 302);
    }
    EXPECT_TRUE(target.Requests().empty());
}

TEST_F(ServiceUpdateCheckTest, AServerOutsideTheTrustAnchorsIsRefused) {
    // Replaces the fixture's transport with one that was not given the test authority. The
    // destructor still restores previous_, which was saved before either of them.
    Lumapak::Platform::SetHttpTransport(std::make_shared<Lumapak::Platform::CurlHttpTransport>());
    TlsLoopbackServer server(authority_, Service());
    EXPECT_THROW(Client(server).CheckAsync("1.0.0").Get(), Lumapak::Core::Net::HttpRequestError);
    EXPECT_FALSE(std::filesystem::exists(Client(server).StatePath()));
}

TEST_F(ServiceUpdateCheckTest, ABadCurrentVersionOrConfigurationFailsBeforeAnyRequest) {
    TlsLoopbackServer server(authority_, Service());
    EXPECT_EQ(Failure(Client(server), "1.0"), "Ungültige VKZ-Version.");
    auto configuration = MakeConfiguration(signer_, server.Origin());
    configuration.ProductId = "other";
    // The client is built outside the try block in Failure, so the constructor has to accept this
    // configuration; the refusal comes from the check itself.
    EXPECT_EQ(Failure(VkzServiceUpdates(configuration, data_.Path())),
              "VKZ-Services-Updatekonfiguration ist unvollständig oder gehört zu einem anderen Produkt.");
    EXPECT_TRUE(server.Requests().empty());
}

// A server that sends its head and then trickles nothing cannot hold the check, nor its gate.
TEST_F(ServiceUpdateCheckTest, TheExchangeEndsAfterTwentySeconds) {
    TlsLoopbackServer server(authority_, [](const Http::Request&) {
        // Announces 100 body bytes but supplies six, so the client keeps waiting for the rest.
        return TlsLoopbackServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"meta", true};
    });
    const auto client = Client(server);
    auto check = client.CheckAsync("1.0.0");
    // The request must have arrived and a timer must be pending before the clock moves. Advanced
    // too early, the clock would pass before the deadline was set, and Get would wait for time
    // that never comes.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return !server.Requests().empty(); }));
    ASSERT_TRUE(clock_.WaitForPending(1));
    // 19 s and 1 s add up to the limit of 20 s on the manual clock, so the test does not really
    // wait that long.
    clock_.Advance(std::chrono::seconds(19));
    clock_.Advance(std::chrono::seconds(1));
    EXPECT_THROW(check.Get(), Lumapak::Core::OperationCanceledError);
}

// Checks of all clients queue behind one gate: the second waits for the first, then sends its own
// nonce and meets the state the first one wrote.
TEST_F(ServiceUpdateCheckTest, ChecksOfTwoClientsRunOneAfterTheOther) {
    std::promise<void> release;
    auto released = release.get_future().share();
    TlsLoopbackServer server(authority_, [&](const Http::Request& request) {
        auto claims = MakeClaims(QueryValue(request.Target, "nonce"), Now(), 0);
        // The count makes the order visible: the first request gets sequence 7 and later ones 6.
        // The second check can therefore fail only if it reads the state the first one wrote.
        if (++answered_ == 1) {
            // Holds back the first answer, which keeps the first check inside the gate until the
            // test sets the promise.
            released.wait();
            claims.Sequence = 7;
        } else {
            claims.Sequence = 6;
        }
        return TlsLoopbackServer::Answer{Http::Response(200, "OK", Body(Sign(signer_, claims)))};
    });
    const auto first = Client(server);
    const auto second = Client(server);
    auto one = first.CheckAsync("1.0.0");
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return server.Requests().size() == 1; }));
    auto two = second.CheckAsync("1.0.0");
    // Expected to time out: for 300 ms no second request may show up while the first is
    // unanswered.
    EXPECT_FALSE(VkzTest::WaitUntil([&] { return server.Requests().size() > 1; }, std::chrono::milliseconds(300)));
    // A waiting check that its caller gives up leaves the queue without asking the service.
    Runtime::CancellationTokenSource giveUp;
    auto abandoned = second.CheckAsync("1.0.0", giveUp.Token());
    giveUp.Cancel();
    // The first answer is still held back here, so a cancelled check has to end while it queues
    // and not when its turn comes.
    EXPECT_THROW(abandoned.Get(), Lumapak::Core::OperationCanceledError);
    // Must come before one.Get(), which would otherwise wait for an answer that is never released.
    release.set_value();
    EXPECT_NO_THROW(one.Get());
    try {
        two.Get();
        ADD_FAILURE() << "the second check did not see the first one's state";
    } catch (const InvalidDataError& error) {
        EXPECT_EQ(std::string(error.what()), kMismatch);
    }
    const auto requests = server.Requests();
    // Three checks were started but two requests arrived; the abandoned one sent none.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(QueryValue(requests[0].Target, "nonce"), QueryValue(requests[1].Target, "nonce"));
    EXPECT_EQ(StoredState(first).Sequence, 7);
}

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/Platform/Connectivity.h"
#include "Lumapak/Platform/CredentialVault.h"
#include "Lumapak/Platform/HttpTransport.h"

#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Net::HttpClient;
using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;
using Lumapak::Core::SettingsEngine::Settings;
using VkzTest::Http::LoopbackServer;
using VkzTest::Http::Request;
using VkzTest::Http::Response;
namespace CoreTools = Lumapak::Core::CoreTools;

Uri MakeUri(const std::string& text) {
    auto uri = Uri::TryCreate(text, UriKind::Absolute);
    if (!uri)
        throw std::runtime_error("bad test address " + text);
    return *uri;
}

std::size_t CountLogged(const std::string& text, int level) {
    const auto logs = Logger::GetLogs();
    return static_cast<std::size_t>(std::count_if(
        logs.begin(), logs.end(), [&](const auto& e) { return e.Content == text && e.Severity == level; }));
}

bool AnyLogContains(const std::string& text) {
    const auto logs = Logger::GetLogs();
    return std::any_of(logs.begin(), logs.end(),
                       [&](const auto& e) { return e.Content.find(text) != std::string::npos; });
}

VkzTest::Http::Handler Answer(std::string body, VkzTest::Http::Headers headers = {}) {
    return [body = std::move(body), headers = std::move(headers)](const Request& r) -> std::optional<std::string> {
        return Response(200, "OK", body, headers, r.Method != "HEAD");
    };
}

VkzTest::Http::Handler Silent() {
    return [](const Request&) -> std::optional<std::string> { return std::nullopt; };
}

void UseProxy(const std::optional<std::string>& address, const std::optional<std::string>& user = std::nullopt) {
    Settings::Set(Settings::K::EnableProxy, address.has_value());
    Settings::SetValue(Settings::K::ProxyURL, address.value_or(""));
    Settings::Set(Settings::K::EnableProxyAuth, user.has_value());
    Settings::SetValue(Settings::K::ProxyUsername, user.value_or(""));
}

constexpr const char* ProxyUser = "proxyuser";
constexpr const char* ProxyPassword = "s3cret!";

class NetworkHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto vault = std::make_shared<Lumapak::Platform::FakeCredentialVault>();
        vault->Add(std::string(Settings::ProxyCredentialResource), ProxyUser, ProxyPassword);
        Lumapak::Platform::SetCredentialVault(vault);
        UseProxy(std::nullopt);
    }
    void TearDown() override {
        Lumapak::Platform::SetCredentialVault(nullptr);
        Lumapak::Platform::SetConnectivitySource(nullptr);
        Lumapak::Platform::SetHttpTransport(nullptr);
        CoreTools::SetConnectivityTestAddress(std::nullopt);
    }
};

// --- The handler and the proxy ----------------------------------------------------------------

TEST_F(NetworkHelpersTest, HandlerCarriesTheProxyChoice) {
    const struct {
        const char* name;
        std::optional<std::string> proxy;
        std::optional<std::string> user;
        bool expectProxy;
        bool expectCredentials;
    } cases[] = {
        {"proxy off", std::nullopt, std::nullopt, false, false},
        {"proxy off, credentials on", std::nullopt, ProxyUser, false, false},
        {"proxy without credentials", "http://proxy.invalid:3128", std::nullopt, true, false},
        {"proxy with credentials", "http://proxy.invalid:3128", ProxyUser, true, true},
        {"invalid proxy address", "http://bad host:1", ProxyUser, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseProxy(c.proxy, c.user);
        if (!c.proxy && c.user) {
            Settings::Set(Settings::K::EnableProxyAuth, true);
            Settings::SetValue(Settings::K::ProxyUsername, *c.user);
        }
        const auto handler = CoreTools::GenericHttpClientParameters();
        EXPECT_TRUE(handler.AllowAutoRedirect);
        EXPECT_TRUE(handler.AutomaticDecompression);
        ASSERT_EQ(handler.Proxy.has_value(), c.expectProxy);
        if (handler.Proxy) {
            EXPECT_EQ(handler.Proxy->Address.OriginalString(), *c.proxy);
            ASSERT_EQ(handler.Proxy->Credentials.has_value(), c.expectCredentials);
            if (c.expectCredentials) {
                EXPECT_EQ(handler.Proxy->Credentials->UserName, ProxyUser);
                EXPECT_EQ(handler.Proxy->Credentials->Password, ProxyPassword);
            }
        }
    }
}

TEST_F(NetworkHelpersTest, WithTheProxyOffEnvironmentProxiesAreIgnored) {
    LoopbackServer origin(Answer("direct"));
    LoopbackServer proxy(VkzTest::Http::Forward);
    VkzTest::ScopedEnv lower("http_proxy", proxy.Url("")), upper("HTTP_PROXY", proxy.Url("")),
        all("ALL_PROXY", proxy.Url("")), allLower("all_proxy", proxy.Url(""));

    const HttpClient client(CoreTools::GenericHttpClientParameters());
    const auto response = client.Get(MakeUri(origin.Url("/file")));
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Content, "direct");
    EXPECT_TRUE(proxy.Requests().empty());
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].Target, "/file");
}

TEST_F(NetworkHelpersTest, DefaultHeadersGoWithEveryRequestAndTheReasonPhraseIsKept) {
    LoopbackServer origin(
        [](const Request&) -> std::optional<std::string> { return Response(304, "Not Modified", "", {}, false); });
    HttpClient client(CoreTools::GenericHttpClientParameters());
    client.AddDefaultRequestHeader("User-Agent", "Agent/1.0 (https://maker.test)");
    const auto plain = client.Get(MakeUri(origin.Url("/a")));
    const auto revalidated = client.Send(Lumapak::Core::Net::HttpMethod::Get, MakeUri(origin.Url("/b")),
                                         {{"If-None-Match", "W/\"tag\""}, {"Accept", "application/x-test"}});
    EXPECT_EQ(plain.StatusCode, 304);
    EXPECT_EQ(revalidated.ReasonPhrase, "Not Modified");
    const auto seen = origin.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Header("User-Agent"), "Agent/1.0 (https://maker.test)");
    EXPECT_FALSE(seen[0].Header("If-None-Match"));
    EXPECT_EQ(seen[1].Header("User-Agent"), "Agent/1.0 (https://maker.test)");
    EXPECT_EQ(seen[1].Header("If-None-Match"), "W/\"tag\"");
    EXPECT_EQ(seen[1].Header("Accept"), "application/x-test");
}

TEST_F(NetworkHelpersTest, WithTheProxyOnEveryRequestGoesThroughItLocalOnesToo) {
    LoopbackServer origin(Answer("via proxy"));
    LoopbackServer proxy(VkzTest::Http::Forward);
    VkzTest::ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost"), noProxyUpper("NO_PROXY", "127.0.0.1,localhost");
    UseProxy(proxy.Url(""));

    const HttpClient client(CoreTools::GenericHttpClientParameters());
    const auto response = client.Get(MakeUri(origin.Url("/file")));
    EXPECT_EQ(response.Content, "via proxy");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Target, origin.Url("/file"));
    EXPECT_FALSE(seen[0].Header("Proxy-Authorization"));
    EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(NetworkHelpersTest, ProxyCredentialsAreSentWhenTheProxyAsksForThem) {
    LoopbackServer origin([](const Request& r) -> std::optional<std::string> {
        return Response(200, "OK", "", {}, false, r.Method == "HEAD" ? std::optional<std::string>("4321") : "0");
    });
    LoopbackServer proxy([](const Request& r) -> std::optional<std::string> {
        if (r.Header("Proxy-Authorization") != "Basic cHJveHl1c2VyOnMzY3JldCE=") {
            return Response(407, "Proxy Authentication Required", "", {{"Proxy-Authenticate", "Basic realm=\"test\""}});
        }
        return VkzTest::Http::Forward(r);
    });
    UseProxy(proxy.Url(""), ProxyUser);

    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(origin.Url("/setup.exe"))), 4321);
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].Header("Proxy-Authorization"));
    EXPECT_EQ(seen[1].Method, "HEAD");
    // The password is a registered secret: no log line can show it.
    EXPECT_EQ(Lumapak::Core::Logging::SecretRedaction::Redact(ProxyPassword),
              Lumapak::Core::Logging::SecretRedaction::Mask);
    EXPECT_FALSE(AnyLogContains(ProxyPassword));
}

// The transport's error texts may quote the proxy address as configured, user information and all.
TEST_F(NetworkHelpersTest, ProxyCredentialsInTheProxyAddressNeverReachTheLog) {
    LoopbackServer origin(Answer("unreached"));
    for (const char* proxy : {"ftp://proxyuser:hunter2@127.0.0.1:1", "socks9://proxyuser:hunter2@127.0.0.1:1"}) {
        SCOPED_TRACE(proxy);
        UseProxy(std::string(proxy));
        EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(origin.Url("/setup.exe"))), 0);
        EXPECT_TRUE(AnyLogContains("Could not load file size for url=" + origin.Url("/setup.exe")));
        EXPECT_FALSE(AnyLogContains("hunter2"));
    }
    EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(NetworkHelpersTest, ContentEncodingsAreOfferedAndDecoded) {
    static const std::string gzipped("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xF3\xCD\x4C\x2E\xCA\x2F\xCE\x4F\x2B\x51"
                                     "\x70\xCE\xCF\xCB\x4B\x4D\x2E\x51\x08\x49\x2D\x2E\xE1\xE5\x02\x00\xD3\x27\x5B\x81"
                                     "\x18\x00\x00\x00",
                                     44);
    LoopbackServer origin(Answer(gzipped, {{"Content-Encoding", "gzip"}}));
    const HttpClient client(CoreTools::GenericHttpClientParameters());
    const auto response = client.Get(MakeUri(origin.Url()));
    EXPECT_EQ(response.Content, "Microsoft Connect Test\r\n");
    EXPECT_EQ(response.ContentLength, std::nullopt); // the header counted the compressed bytes
    const auto offered = origin.Requests().at(0).Header("Accept-Encoding").value_or("");
    for (const char* encoding : {"gzip", "deflate", "br"}) {
        EXPECT_NE(offered.find(encoding), std::string::npos) << encoding << " in " << offered;
    }
}

// The cap holds for the bytes on the wire too: a gzip header can carry any amount of comment
// that decodes to nothing.
TEST_F(NetworkHelpersTest, TheBodyCapCountsTheBytesReceivedAsWellAsTheDecodedOnes) {
    const std::string header("\x1F\x8B\x08\x10\x00\x00\x00\x00\x00\x03", 10);
    const std::string deflated("\xCB\xC8\x04\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00", 12); // "hi"
    const struct {
        const char* name;
        std::size_t comment;
        bool fits;
    } cases[] = {{"short comment", 16, true}, {"long comment", 1 << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer origin(
            Answer(header + std::string(c.comment, 'a') + '\0' + deflated, {{"Content-Encoding", "gzip"}}));
        HttpClient client(CoreTools::GenericHttpClientParameters());
        client.SetMaxResponseContentBufferSize(1024);
        if (c.fits) {
            EXPECT_EQ(client.Get(MakeUri(origin.Url())).Content, "hi");
        } else {
            EXPECT_THROW(client.Get(MakeUri(origin.Url())), Lumapak::Core::Net::HttpRequestError);
        }
    }
}

// --- Time limits and redirects ----------------------------------------------------------------

TEST_F(NetworkHelpersTest, AHeadRequestEndsAtTheTimeout) {
    LoopbackServer silent(Silent());
    HttpClient client(CoreTools::GenericHttpClientParameters());
    client.SetTimeout(300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Head(MakeUri(silent.Url("/big.msi"))), Lumapak::Core::TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(silent.Requests().at(0).Method, "HEAD");
}

TEST_F(NetworkHelpersTest, ACancelledTokenEndsARequest) {
    LoopbackServer silent(Silent());
    Lumapak::Core::Runtime::CancellationTokenSource source;
    const HttpClient client(CoreTools::GenericHttpClientParameters());
    std::atomic<bool> cancelled{false};
    auto request = Lumapak::Core::Runtime::Run([&, token = source.Token()] {
        try {
            client.Get(MakeUri(silent.Url()), token);
        } catch (const Lumapak::Core::OperationCanceledError&) {
            cancelled = true;
        }
    });
    while (silent.Requests().empty())
        std::this_thread::yield();
    source.Cancel();
    EXPECT_TRUE(request.WaitFor(10s));
    EXPECT_TRUE(cancelled);
}

// A self-signed certificate for 127.0.0.1 and a Python HTTPS server using it.
class HttpsServer {
public:
    HttpsServer(const std::filesystem::path& folder, const std::string& httpTarget) {
        cert_ = folder / "server.pem";
        const auto key = folder / "server.key";
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("openssl failed");
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = VkzTest::FixturePath("https_redirect_server.py").string();
        const std::string certText = cert_.string(), keyText = key.string();
        std::vector<char*> argv{const_cast<char*>("python3"),          const_cast<char*>(script.c_str()),
                                const_cast<char*>(certText.c_str()),   const_cast<char*>(keyText.c_str()),
                                const_cast<char*>(httpTarget.c_str()), nullptr};
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0)
            throw std::runtime_error("python3 did not start");
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        port_ = std::stoi(line);
    }
    ~HttpsServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    const std::filesystem::path& Certificate() const { return cert_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path cert_;
};

TEST_F(NetworkHelpersTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs openssl and python3";
    }
    VkzTest::TempDir folder;
    LoopbackServer plain([](const Request& r) -> std::optional<std::string> {
        if (r.Target == "/hop")
            return Response(301, "Moved", "", {{"Location", "/plain-final"}});
        return Response(200, "OK", "plain");
    });
    HttpsServer secure(folder.Path(), plain.Url("/leaked"));
    Lumapak::Platform::SetHttpTransport(std::make_shared<Lumapak::Platform::CurlHttpTransport>(secure.Certificate()));
    LoopbackServer upgrade([&](const Request&) -> std::optional<std::string> {
        return Response(302, "Found", "", {{"Location", secure.Url("/final")}});
    });

    const HttpClient client(CoreTools::GenericHttpClientParameters());
    EXPECT_EQ(client.Get(MakeUri(plain.Url("/hop"))).Content, "plain");
    EXPECT_EQ(client.Get(MakeUri(upgrade.Url("/"))).Content, "secure");
    EXPECT_EQ(client.Get(MakeUri(secure.Url("/to-https"))).Content, "secure");

    const auto before = plain.Requests().size();
    try {
        client.Get(MakeUri(secure.Url("/to-http")));
        ADD_FAILURE() << "the redirect to http was followed";
    } catch (const Lumapak::Core::Net::HttpRequestError& error) {
        EXPECT_NE(std::string(error.what()).find("Refused a redirect from https"), std::string::npos) << error.what();
    }
    EXPECT_EQ(plain.Requests().size(), before); // nothing went out in the clear

    // With redirects off, the redirect itself is the answer.
    auto handler = CoreTools::GenericHttpClientParameters();
    handler.AllowAutoRedirect = false;
    const auto response = HttpClient(handler).Get(MakeUri(secure.Url("/to-http")));
    EXPECT_EQ(response.StatusCode, 302);
    EXPECT_EQ(response.Header("location"), plain.Url("/leaked"));
}

TEST_F(NetworkHelpersTest, RedirectsStopAtTheHandlersLimit) {
    LoopbackServer loop([](const Request& r) -> std::optional<std::string> {
        return Response(302, "Found", "", {{"Location", r.Target + "x"}});
    });
    auto handler = CoreTools::GenericHttpClientParameters();
    handler.MaxAutomaticRedirections = 3;
    EXPECT_THROW(HttpClient(handler).Get(MakeUri(loop.Url("/a"))), Lumapak::Core::Net::HttpRequestError);
    EXPECT_EQ(loop.Requests().size(), 4u); // the first request and three redirects
}

// Only the redirect statuses are followed; a 304 or 305 that carries a Location is the answer.
TEST_F(NetworkHelpersTest, OnlyRedirectStatusesAreFollowed) {
    const struct {
        int status;
        bool followed;
    } cases[] = {{300, true}, {301, true},  {302, true},  {303, true},  {307, true},
                 {308, true}, {304, false}, {305, false}, {306, false}, {399, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer target(Answer("moved"));
        LoopbackServer origin([&](const Request&) -> std::optional<std::string> {
            return Response(c.status, "X", "", {{"Location", target.Url("/elsewhere")}});
        });
        const auto response = HttpClient(CoreTools::GenericHttpClientParameters()).Get(MakeUri(origin.Url("/")));
        EXPECT_EQ(response.StatusCode, c.followed ? 200 : c.status);
        EXPECT_EQ(target.Requests().size(), c.followed ? 1u : 0u);
    }
}

// A streamed body reaches the sink only for a success answer, redirects followed included, and a
// sink's failure ends the request and reaches the caller unchanged.
TEST_F(NetworkHelpersTest, AStreamedBodyReachesTheSinkOnlyForASuccessAnswer) {
    const std::string body(300000, 'b');
    LoopbackServer target(Answer(body));
    LoopbackServer server([&](const Request& request) -> std::optional<std::string> {
        if (request.Target == "/missing")
            return Response(404, "Not Found", "no such file");
        if (request.Target == "/moved")
            return Response(302, "Found", "see there", {{"Location", target.Url("/file")}});
        if (request.Target == "/unavailable")
            return Response(503, "Service Unavailable", body);
        return Response(200, "OK", body);
    });
    const HttpClient client(CoreTools::GenericHttpClientParameters());
    struct Row {
        const char* path;
        int status;
        std::string streamed;
    };
    for (const Row& row : {Row{"/file", 200, body}, Row{"/moved", 200, body}, Row{"/missing", 404, ""}}) {
        SCOPED_TRACE(row.path);
        std::string streamed;
        const auto response =
            client.GetStreaming(MakeUri(server.Url(row.path)), [&](std::string_view piece) { streamed += piece; });
        EXPECT_EQ(response.StatusCode, row.status);
        EXPECT_EQ(response.Content, "");
        EXPECT_EQ(streamed, row.streamed);
    }

    // A failure answer ends at its head: its body, longer than the client's limit here, is never
    // read, so the caller meets the status rather than a size failure.
    HttpClient limited(CoreTools::GenericHttpClientParameters());
    limited.SetMaxResponseContentBufferSize(1000);
    std::string dropped;
    const auto failure =
        limited.GetStreaming(MakeUri(server.Url("/unavailable")), [&](std::string_view piece) { dropped += piece; });
    EXPECT_EQ(failure.StatusCode, 503);
    EXPECT_EQ(failure.ReasonPhrase, "Service Unavailable");
    EXPECT_EQ(dropped, "");

    std::size_t pieces = 0;
    EXPECT_THROW(client.GetStreaming(MakeUri(server.Url("/file")),
                                     [&](std::string_view) {
                                         ++pieces;
                                         throw Lumapak::Core::InvalidDataError("enough");
                                     }),
                 Lumapak::Core::InvalidDataError);
    EXPECT_EQ(pieces, 1u);
}

TEST_F(NetworkHelpersTest, AVeryLongTimeoutDoesNotEndTheRequestAtOnce) {
    LoopbackServer slow([](const Request&) -> std::optional<std::string> {
        std::this_thread::sleep_for(100ms); // longer than a time-out that wrapped round to nothing
        return Response(200, "OK", "late");
    });
    for (const auto timeout :
         {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 400))}) {
        HttpClient client(CoreTools::GenericHttpClientParameters());
        client.SetTimeout(timeout);
        EXPECT_EQ(client.Get(MakeUri(slow.Url())).Content, "late");
    }
}

// A POST carries its body and media type; after a redirect that turns it into a GET (301, 302,
// 303) the body stays behind, while 307 and 308 send it again.
TEST_F(NetworkHelpersTest, PostSendsItsBodyAndRedirectsKeepItOnlyWhereTheyRepeatTheRequest) {
    const std::string body = std::string(3000, 'x') + "\xC3\xA4"; // longer than an Expect threshold
    const struct {
        int status;
        const char* method;
        bool bodyAgain;
    } cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer target(Answer("done"));
        LoopbackServer origin([&](const Request&) -> std::optional<std::string> {
            return Response(c.status, "X", "", {{"Location", target.Url("/next")}});
        });
        const HttpClient client(CoreTools::GenericHttpClientParameters());
        const auto started = std::chrono::steady_clock::now();
        const auto response = client.Post(MakeUri(origin.Url("/search")), body, "application/json; charset=utf-8",
                                          {{"Version", "1.9.0"}});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms); // no wait for "100 Continue"
        EXPECT_EQ(response.Content, "done");
        const auto first = origin.Requests().at(0);
        EXPECT_EQ(first.Method, "POST");
        EXPECT_EQ(first.Body, body);
        EXPECT_EQ(first.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(first.Header("Version"), "1.9.0");
        EXPECT_FALSE(first.Header("Expect"));
        const auto second = target.Requests().at(0);
        EXPECT_EQ(second.Method, c.method);
        EXPECT_EQ(second.Body, c.bodyAgain ? body : "");
    }
}

// A connect time-out bounds connecting alone: with no overall limit a slow answer still arrives.
TEST_F(NetworkHelpersTest, AConnectTimeoutLeavesASlowAnswerAlone) {
    LoopbackServer slow([](const Request&) -> std::optional<std::string> {
        std::this_thread::sleep_for(600ms);
        return Response(200, "OK", "late");
    });
    HttpClient client(CoreTools::GenericHttpClientParameters());
    client.SetTimeout(HttpClient::InfiniteTimeout);
    client.SetConnectTimeout(200ms);
    EXPECT_EQ(client.Get(MakeUri(slow.Url())).Content, "late");
    EXPECT_EQ(client.ConnectTimeout(), 200ms);
    EXPECT_THROW(client.SetConnectTimeout(0ms), Lumapak::Core::ArgumentError);
}

// Bodies can be left as the server encoded them, with their Content-Length, and the response
// headers come as sent.
TEST_F(NetworkHelpersTest, WithoutDecompressionTheBodyStaysEncodedAndHeadersStayAsSent) {
    const std::string encoded("\x1F\x8B\x08\x00rest", 8);
    LoopbackServer origin(Answer(encoded, {{"Content-Encoding", "gzip"},
                                           {"ETag", "\"0x8DC\""},
                                           {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"},
                                           {"x-ms-meta-sourceversion", "2026.1201.1000.5"}}));
    auto handler = CoreTools::GenericHttpClientParameters();
    handler.AutomaticDecompression = false;
    const auto response = HttpClient(handler).Get(MakeUri(origin.Url()));
    EXPECT_EQ(response.Content, encoded);
    EXPECT_EQ(response.ContentLength, 8);
    EXPECT_FALSE(origin.Requests().at(0).Header("Accept-Encoding"));
    EXPECT_EQ(response.Header("etag"), "\"0x8DC\"");
    EXPECT_EQ(response.Header("Last-Modified"), "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(response.Header("X-MS-Meta-SourceVersion"), "2026.1201.1000.5");
}

// A failing status raises the request error carrying it; a success does not.
TEST_F(NetworkHelpersTest, EnsureSuccessStatusCodeCarriesTheStatus) {
    Lumapak::Core::Net::HttpResponseMessage response;
    response.StatusCode = 404;
    response.ReasonPhrase = "Not Found";
    try {
        response.EnsureSuccessStatusCode();
        ADD_FAILURE() << "no error";
    } catch (const Lumapak::Core::Net::HttpRequestError& error) {
        EXPECT_EQ(error.StatusCode(), 404);
        EXPECT_STREQ(error.what(), "Response status code does not indicate success: 404 (Not Found).");
    }
    response.StatusCode = 204;
    EXPECT_NO_THROW(response.EnsureSuccessStatusCode());
}

// A request that starts in the clear, is upgraded to https and then sent back to http must stop at
// the step down, like one that started on https.
TEST_F(NetworkHelpersTest, ARedirectChainNeverStepsDownFromHttpsToHttp) {
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs openssl and python3";
    }
    VkzTest::TempDir folder;
    LoopbackServer plain([](const Request&) -> std::optional<std::string> { return Response(200, "OK", "plain"); });
    HttpsServer secure(folder.Path(), plain.Url("/leaked"));
    Lumapak::Platform::SetHttpTransport(std::make_shared<Lumapak::Platform::CurlHttpTransport>(secure.Certificate()));
    LoopbackServer upgrade([&](const Request&) -> std::optional<std::string> {
        return Response(302, "Found", "", {{"Location", secure.Url("/to-http")}});
    });

    const HttpClient client(CoreTools::GenericHttpClientParameters());
    try {
        client.Get(MakeUri(upgrade.Url("/")));
        ADD_FAILURE() << "the redirect from https to http was followed";
    } catch (const Lumapak::Core::Net::HttpRequestError& error) {
        EXPECT_NE(std::string(error.what()).find("Refused a redirect from https"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(plain.Requests().empty()); // nothing went out in the clear after the upgrade
}

// --- File sizes -------------------------------------------------------------------------------

TEST_F(NetworkHelpersTest, FileSizeFromTheContentLengthOfAHeadRequest) {
    LoopbackServer sized([](const Request& r) -> std::optional<std::string> {
        return Response(r.Target == "/missing" ? 404 : 200, "X", "", {}, false, "1234567890123");
    });
    LoopbackServer unsized(
        [](const Request&) -> std::optional<std::string> { return Response(200, "OK", "", {}, false, std::nullopt); });
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(sized.Url("/setup.exe"))), 1234567890123);
    // The status is not examined.
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(sized.Url("/missing"))), 1234567890123);
    EXPECT_EQ(sized.Requests().at(0).Method, "HEAD");

    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(unsized.Url("/setup.exe"))), 0);
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(std::nullopt), 0);
    EXPECT_FALSE(AnyLogContains("Could not load file size"));
}

TEST_F(NetworkHelpersTest, FileSizeOnlyFromOneUsableContentLength) {
    const struct {
        const char* name;
        const char* fields;
        std::int64_t size;
    } cases[] = {
        {"one length", "Content-Length: 4096\r\n", 4096},
        {"the same length twice", "Content-Length: 4096\r\nContent-Length: 4096\r\n", 4096},
        {"two different lengths", "Content-Length: 4096\r\nContent-Length: 999999\r\n", 0},
        {"negative", "Content-Length: -5\r\n", 0},
        {"above the 64-bit range", "Content-Length: 99999999999999999999\r\n", 0},
        {"above the signed 64-bit range", "Content-Length: 9999999999999999999\r\n", 0},
        {"not a number", "Content-Length: 0x10\r\n", 0},
        {"none", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const Request&) -> std::optional<std::string> {
            return std::string("HTTP/1.1 200 OK\r\n") + c.fields + "Connection: close\r\n\r\n";
        });
        EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(server.Url("/setup.exe"))), c.size);
    }
}

TEST_F(NetworkHelpersTest, FileSizeOfAFileAddressIsRefusedWithoutTouchingTheFile) {
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "setup.exe", std::string(100, 'x'));
    const std::string address = "file://" + (folder / "setup.exe").string();
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(address)), 0);
    EXPECT_EQ(CountLogged("Refusing to measure the file system address " + address +
                              ": this helper answers for network addresses only, and its callers take the address "
                              "from package metadata",
                          Lumapak::Core::Logging::LevelWarn),
              1u);
}

TEST_F(NetworkHelpersTest, FileSizeFailuresAreWarningsWithoutTheAddressCredentials) {
    int closedPort = 0;
    {
        LoopbackServer gone(Silent(), 0);
        closedPort = gone.Port();
    }
    const std::string address = "http://feeduser:feedtoken@127.0.0.1:" + std::to_string(closedPort) + "/pkg.nupkg";
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri(address)), 0);
    EXPECT_EQ(CountLogged("Could not load file size for url=http://<vertraulich>@127.0.0.1:" +
                              std::to_string(closedPort) + "/pkg.nupkg",
                          Lumapak::Core::Logging::LevelWarn),
              1u);
    EXPECT_TRUE(AnyLogContains("HttpRequestError: "));
    EXPECT_FALSE(AnyLogContains("feedtoken"));

    // Only http and https are fetched.
    EXPECT_EQ(CoreTools::GetFileSizeAsLong(MakeUri("ftp://127.0.0.1:" + std::to_string(closedPort) + "/pkg")), 0);
    EXPECT_EQ(CountLogged("Could not load file size for url=ftp://127.0.0.1:" + std::to_string(closedPort) + "/pkg",
                          Lumapak::Core::Logging::LevelWarn),
              1u);
}

// --- The connectivity probe -------------------------------------------------------------------

TEST_F(NetworkHelpersTest, ProbeAcceptsOnlyTheExpectedAnswer) {
    LoopbackServer portal(Answer("Microsoft Connect Test"));
    const struct {
        const char* name;
        VkzTest::Http::Handler handler;
        bool passes;
    } cases[] = {
        {"exact text", Answer("Microsoft Connect Test"), true},
        {"text and a line break", Answer("Microsoft Connect Test\r\n"), true},
        {"UTF-8 byte-order mark", Answer("\xEF\xBB\xBFMicrosoft Connect Test"), true},
        {"UTF-16 byte-order mark",
         Answer(std::string("\xFF\xFEM\0i\0c\0r\0o\0s\0o\0f\0t\0 \0C\0o\0n\0n\0e\0c\0t\0 \0T\0e\0s\0t\0", 46)), true},
        {"other letter case", Answer("microsoft connect test"), false},
        {"another text", Answer("<html>Login</html>"), false},
        {"the text on a 404",
         [](const Request&) -> std::optional<std::string> {
             return Response(404, "Not Found", "Microsoft Connect Test");
         },
         false},
        {"a captive portal's redirect",
         [&](const Request&) -> std::optional<std::string> {
             return Response(302, "Found", "", {{"Location", portal.Url("/login")}});
         },
         false},
        {"more than 1024 bytes", Answer("Microsoft Connect Test" + std::string(1100, ' ')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.handler);
        CoreTools::SetConnectivityTestAddress(server.Url("/connecttest.txt"));
        EXPECT_EQ(CoreTools::TryHttpConnectivityCheck(5s), c.passes);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].Method, "GET");
    }
    EXPECT_TRUE(portal.Requests().empty());
}

TEST_F(NetworkHelpersTest, ProbeGoesThroughTheProxyAndGivesUpAtItsTimeLimit) {
    LoopbackServer origin(Answer("Microsoft Connect Test"));
    LoopbackServer proxy(VkzTest::Http::Forward);
    UseProxy(proxy.Url(""));
    CoreTools::SetConnectivityTestAddress(origin.Url("/connecttest.txt"));
    EXPECT_TRUE(CoreTools::TryHttpConnectivityCheck(5s));
    EXPECT_EQ(proxy.Requests().size(), 1u);

    UseProxy(std::nullopt);
    LoopbackServer silent(Silent());
    CoreTools::SetConnectivityTestAddress(silent.Url("/connecttest.txt"));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(CoreTools::TryHttpConnectivityCheck(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

// --- The connectivity wait --------------------------------------------------------------------

// Advances the manual clock a second whenever the code under test sleeps, until `done`.
void AdvanceWhileWaiting(Lumapak::Core::Runtime::ManualClock& clock, const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
        if (clock.WaitForPending(1, 200ms)) {
            clock.Advance(1s);
        }
    }
}

TEST_F(NetworkHelpersTest, WaitEndsWhenTheSystemOrTheProbeReportsAccess) {
    using Lumapak::Core::Logging::LevelDebug;
    using Lumapak::Core::Logging::LevelWarn;
    const struct {
        const char* name;
        int systemAccessAfterChecks; // the system check answers yes from this call on (1 = at once)
        int probeSucceedsOnCall; // 0 = never
        bool established;
        int sleeps;
        int probes;
        const char* finalLine;
    } cases[] = {
        {"system reports access", 1, 0, true, 0, 0, "Internet connectivity was established."},
        {"system stale, probe passes", 1000, 1, true, 0, 1,
         "Internet connectivity was established (HTTP check passed, NCSI was stale)."},
        {"probe passes later", 1000, 4, true, 3, 4,
         "Internet connectivity was established (HTTP check passed, NCSI was stale)."},
        {"system reports access after 5 s", 6, 0, true, 5, 5, "Internet connectivity was established."},
        {"nothing ever", 1000, 0, false, 30, 30, "Internet connectivity check timed out after 30s, proceeding anyway."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lumapak::Core::Runtime::ManualClock clock;
        Lumapak::Core::Runtime::ScopedClockOverride use(clock);
        std::atomic<int> checks{0}, probes{0};
        std::vector<std::chrono::nanoseconds> given;
        std::mutex givenLock;
        const auto logsBefore = Logger::GetLogs().size();
        const auto start = clock.SteadyNow();
        auto wait = Lumapak::Core::Runtime::Run([&] {
            return CoreTools::WaitForConnectivity([&] { return ++checks >= c.systemAccessAfterChecks; },
                                                  [&](std::chrono::nanoseconds remaining) {
                                                      std::lock_guard lock(givenLock);
                                                      given.push_back(remaining);
                                                      return ++probes == c.probeSucceedsOnCall;
                                                  },
                                                  30s, 1s);
        });
        AdvanceWhileWaiting(clock, [&] { return wait.IsCompleted(); });
        ASSERT_TRUE(wait.WaitFor(10s));
        EXPECT_EQ(wait.Get(), c.established);
        EXPECT_EQ(clock.SteadyNow() - start, std::chrono::seconds(c.sleeps));

        const auto logs = Logger::GetLogs();
        std::vector<std::string> lines;
        for (auto i = logsBefore; i < logs.size(); ++i)
            lines.push_back(logs[i].Content);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.finalLine);
        EXPECT_EQ(logs.back().Severity, c.established ? LevelDebug : LevelWarn);
        const auto waiting =
            std::count(lines.begin(), lines.end(),
                       "User is not connected to the internet, waiting for an internet connection to be available...");
        EXPECT_EQ(waiting, c.sleeps > 0 ? 1 : 0);
        // Each probe is given the time left: 30 s, then 29 s, ...
        for (std::size_t i = 0; i < given.size(); ++i) {
            EXPECT_EQ(given[i], 30s - std::chrono::seconds(i)) << i;
        }
        EXPECT_EQ(static_cast<int>(given.size()), c.probes);
    }
}

TEST_F(NetworkHelpersTest, WaitIsSkippedWhenSwitchedOff) {
    auto source = std::make_shared<Lumapak::Platform::FakeConnectivitySource>();
    Lumapak::Platform::SetConnectivitySource(source);
    Settings::Set(Settings::K::DisableWaitForInternetConnection, true);
    EXPECT_TRUE(CoreTools::WaitForInternetConnection().WaitFor(10s));
    EXPECT_EQ(source->QueryCount(), 0);
    EXPECT_EQ(CountLogged("Checking for internet connectivity...", Lumapak::Core::Logging::LevelDebug), 0u);
}

TEST_F(NetworkHelpersTest, StaleSystemStatusEndsAtTheFirstGoodProbe) {
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride use(clock);
    Lumapak::Platform::SetConnectivitySource(std::make_shared<Lumapak::Platform::FakeConnectivitySource>(
        Lumapak::Platform::NetworkConnectivityLevel::ConstrainedInternetAccess));
    LoopbackServer endpoint(Answer("Microsoft Connect Test\n"));
    CoreTools::SetConnectivityTestAddress(endpoint.Url("/connecttest.txt"));

    EXPECT_TRUE(CoreTools::WaitForInternetConnection().WaitFor(10s));
    EXPECT_EQ(CountLogged("Internet connectivity was established (HTTP check passed, NCSI was stale).",
                          Lumapak::Core::Logging::LevelDebug),
              1u);
    EXPECT_EQ(clock.SleeperCount(), 0u);
}

TEST_F(NetworkHelpersTest, ConcurrentCallersShareOneWaitBehindACaptivePortal) {
    Lumapak::Core::Runtime::ManualClock clock;
    Lumapak::Core::Runtime::ScopedClockOverride use(clock);
    auto source = std::make_shared<Lumapak::Platform::FakeConnectivitySource>(std::nullopt);
    Lumapak::Platform::SetConnectivitySource(source);
    LoopbackServer login(Answer("<html>Please log in</html>"));
    LoopbackServer portal(
        [&](const Request&) -> std::optional<std::string> {
            return Response(302, "Found", "", {{"Location", login.Url("/login")}});
        },
        64);
    CoreTools::SetConnectivityTestAddress(portal.Url("/connecttest.txt"));

    auto first = CoreTools::WaitForInternetConnection();
    auto second = CoreTools::WaitForInternetConnection();
    EXPECT_EQ(first.Id(), second.Id());
    AdvanceWhileWaiting(clock, [&] { return first.IsCompleted(); });
    ASSERT_TRUE(first.WaitFor(10s));
    ASSERT_TRUE(second.WaitFor(10s));
    EXPECT_TRUE(login.Requests().empty());
    EXPECT_EQ(portal.Requests().size(), 30u);

    using Lumapak::Core::Logging::LevelWarn;
    EXPECT_EQ(CountLogged("Checking for internet connectivity...", Lumapak::Core::Logging::LevelDebug), 1u);
    EXPECT_EQ(
        CountLogged("User is not connected to the internet, waiting for an internet connection to be available...",
                    LevelWarn),
        1u);
    EXPECT_EQ(CountLogged("Internet connectivity check timed out after 30s, proceeding anyway.", LevelWarn), 1u);

    // The run is over: the next caller starts a new one.
    source->SetLevel(Lumapak::Platform::NetworkConnectivityLevel::InternetAccess);
    auto third = CoreTools::WaitForInternetConnection();
    EXPECT_TRUE(third.WaitFor(10s));
    EXPECT_NE(third.Id(), first.Id());
    EXPECT_EQ(CountLogged("Internet connectivity was established.", Lumapak::Core::Logging::LevelDebug), 1u);
}

} // namespace

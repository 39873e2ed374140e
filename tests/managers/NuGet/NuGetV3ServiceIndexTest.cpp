/*
 * Checks how a source address is recognised as a V3 feed, how its service index is loaded, judged
 * and kept, and how single requests report their outcome. GetServiceIndexUrl works on the address
 * alone, while Resolve downloads the document, picks one address per resource kind and keeps only
 * usable results. The last tests follow a credential: when it is sent, when it is withheld, and
 * that user information in an address stays out of the log. Loopback servers record the requests,
 * and many outcomes are checked through the text of log entries.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3ServiceIndex.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;
namespace Http = VkzTest::Http;
using NuGetTest::LoopbackFeed;

using NuGetTest::CountLogs;

// The line break after each entry keeps a search from matching text that runs across two entries.
std::string AllLogs() {
    std::string all;
    for (const auto& entry : Logger::GetLogs()) {
        all += entry.Content + "\n";
    }
    return all;
}

TEST(NuGetV3ServiceIndex, RecognisesAV3FeedByItsUrlAlone) {
    const struct {
        const char* Source;
        // Empty where the address is not taken for a V3 feed.
        std::optional<std::string> Index;
    } cases[] = {
        {"https://feed.test/v3", "https://feed.test/v3/index.json"},
        {"https://feed.test/api/V3/", "https://feed.test/api/V3/index.json"},
        {"https://feed.test/api/v3/index.json", "https://feed.test/api/v3/index.json"},
        {"https://feed.test/API/V3/INDEX.JSON/?x=1#f", "https://feed.test/API/V3/INDEX.JSON"},
        {"https://feed.test/index.json", "https://feed.test/index.json"},
        {"http://127.0.0.1:8080/nuget/v3", "http://127.0.0.1:8080/nuget/v3/index.json"},
        {"https://feed.test/v2", std::nullopt},
        {"https://feed.test/v3x", std::nullopt},
        {"https://feed.test/nuget/v3/feed", std::nullopt},
        {"https://feed.test/nuget", std::nullopt},
        {"https://feed.test/x/index_json", std::nullopt},
        {"/relative/v3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The last path segment decides, in any case: "v3" gets index.json appended, "index.json"
        // is taken as it is. "/nuget/v3/feed" fails because v3 is not last, and "/v3x" because the
        // segment has to match whole. Query, fragment and a trailing slash are dropped, and the
        // spelling of the path is kept.
        const auto index = NuGetV3ServiceIndex::GetServiceIndexUrl(c.Source);
        EXPECT_EQ(index ? std::optional<std::string>(index->ToString()) : std::nullopt, c.Index) << c.Source;
    }
    const auto key = [](std::string_view text) {
        return NuGetV3ServiceIndex::NormalizeCacheKey(*Uri::TryCreate(text, UriKind::Absolute));
    };
    // Scheme and host are lower-cased, the default port 443, the trailing slashes, the query and
    // the fragment go away. The path keeps its case, since two paths that differ in case may be
    // two different feeds, as the last check demands.
    EXPECT_EQ(key("HTTPS://Feed.TEST:443/Api/v3/index.json//?q#f"), "https://feed.test/Api/v3/index.json");
    EXPECT_EQ(key("https://feed.test:8443/Api/v3/index.json"), "https://feed.test:8443/Api/v3/index.json");
    EXPECT_NE(key("https://feed.test/api/v3/index.json"), key("https://feed.test/Api/v3/index.json"));
}

TEST(NuGetV3ServiceIndex, PicksThePreferredAbsoluteWebAddressOfEachResourceKind) {
    LoopbackFeed feed;
    // Trailing commas, an array @type, a relative @id, a file: @id, a blank @id, a number as @type,
    // a null entry, a lower-cased type and two resources of one type.
    feed.Serve("/v3/index.json", R"({
  "version": "3.0.0",
  "resources": [
    {"@id": "/query-relative", "@type": "SearchQueryService/3.5.0"},
    {"@id": "{base}/query", "@type": ["SearchQueryService", "SearchQueryService/3.0.0-rc", 7, "  "]},
    {"@id": "file:///etc/registration/", "@type": "RegistrationsBaseUrl/3.6.0"},
    {"@id": "   ", "@type": "RegistrationsBaseUrl/3.4.0"},
    {"@id": "{base}/registration-numbered/", "@type": 5},
    {"@id": "{base}/registration/", "@type": ["RegistrationsBaseUrl/3.0.0-rc", "RegistrationsBaseUrl"]},
    null,
    {"@id": "{base}/flat-first/", "@type": "packagebaseaddress/3.0.0"},
    {"@id": "{base}/flat-second/", "@type": "PackageBaseAddress/3.0.0"},
  ],
})");
    // Unusable addresses are passed over before preference counts. The search resource 3.5.0 has
    // only a relative address, so the array entry with an absolute one wins. Of the registration
    // entries the file: one, the blank one and the one with a number as type drop out, leaving the
    // last. The package address is matched despite its lower-case type, and the first of two
    // equals is taken.
    const auto index = NuGetV3ServiceIndex::Resolve(feed.Url("/v3/"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->ServiceIndexUrl().ToString(), feed.Url("/v3/index.json"));
    EXPECT_EQ(index->SearchUrl()->ToString(), feed.Url("/query"));
    EXPECT_EQ(index->RegistrationUrl()->ToString(), feed.Url("/registration/"));
    EXPECT_EQ(index->ContentUrl()->ToString(), feed.Url("/flat-first/"));
    // Index downloads carry the client's own User-Agent.
    EXPECT_EQ(feed.Requests().at(0).Header("User-Agent"), NuGetV3Client::UserAgent());
    EXPECT_EQ(CountLogs("Resolved NuGet V3 service index at Url=" + feed.Url("/v3/index.json") + " (search="), 1);
    // Nothing the answer named outside the web was followed, nor anything else.
    EXPECT_EQ(feed.Requests().size(), 1u);
}

TEST(NuGetV3ServiceIndex, GivesNoIndexForDocumentsItCannotUseAndSaysWhy) {
    LoopbackFeed feed;
    const struct {
        const char* Path;
        const char* Body;
        int Status;
        const char* Warning;
    } cases[] = {
        {"/search-only/v3/index.json", R"({"resources":[{"@id":"{base}/query","@type":"SearchQueryService"}]})", 200,
         " exposes neither PackageBaseAddress nor RegistrationsBaseUrl"},
        {"/relative/v3/index.json", R"({"resources":[{"@id":"/flat/","@type":"PackageBaseAddress/3.0.0"}]})", 200,
         " exposes neither PackageBaseAddress nor RegistrationsBaseUrl"},
        {"/comment/v3/index.json", R"({"resources":[] /* none */})", 200, "Malformed NuGet V3 service index at Url="},
        {"/kind/v3/index.json", R"({"resources":[{"@id":5}]})", 200, "Malformed NuGet V3 service index at Url="},
        {"/empty/v3/index.json", R"({"resources":[]})", 200, " advertises no resources"},
        {"/null/v3/index.json", "null", 200, " advertises no resources"},
        {"/absent/v3/index.json", R"({"version":"3.0.0"})", 200, " advertises no resources"},
        {"/failing/v3/index.json", "", 500, "Could not load the NuGet V3 service index at Url="},
    };
    for (const auto& c : cases) {
        feed.Serve(c.Path, c.Body, c.Status);
        // Several rows expect the same warning text, so each row compares with the count before
        // its own call instead of with a fixed number.
        const int before = CountLogs(c.Warning);
        // No row throws: malformed JSON, a missing resource list and a failed request all end as
        // an empty result, and only the warning tells them apart. An index is refused as well when
        // it offers nothing but search, or only relative addresses.
        EXPECT_FALSE(NuGetV3ServiceIndex::Resolve(feed.Url(c.Path))) << c.Path;
        EXPECT_EQ(CountLogs(c.Warning), before + 1) << c.Path;
    }
    // The status of the failed request is logged by itself, in addition to the warning about the
    // index.
    EXPECT_EQ(CountLogs("failed with status code InternalServerError"), 1);
}

TEST(NuGetV3ServiceIndex, KeepsAUsableIndexForTheProcessAndAsksAgainAfterAFailure) {
    LoopbackFeed feed;
    const std::string usable = R"({"resources":[{"@id":"{base}/flat/","@type":"PackageBaseAddress/3.0.0"}]})";
    feed.Serve("/good/v3/index.json", usable);
    feed.Serve("/late/v3/index.json", "", 503);

    EXPECT_TRUE(NuGetV3ServiceIndex::Resolve(feed.Url("/good/v3")));
    // The same index named with another case of scheme and host, and with trailing slashes.
    std::string variant = feed.Url("/good/v3//");
    // Replaces the four letters of "http", so this address differs from the first one in the
    // scheme's case as well as in its slashes.
    variant.replace(0, 4, "HTTP");
    EXPECT_TRUE(NuGetV3ServiceIndex::Resolve(variant));
    EXPECT_TRUE(NuGetV3ServiceIndex::Resolve(feed.Url("/good/v3/index.json?again=1")));
    // Three spellings, one download: they all lead to the same cache key, which ignores the query
    // too.
    EXPECT_EQ(feed.RequestsFor("/good/v3/index.json"), 1);

    // The failure must not be remembered, or a feed that was down for a moment would stay unusable
    // until the process ends.
    EXPECT_FALSE(NuGetV3ServiceIndex::Resolve(feed.Url("/late/v3/")));
    feed.Serve("/late/v3/index.json", usable);
    EXPECT_TRUE(NuGetV3ServiceIndex::Resolve(feed.Url("/late/v3/")));
    EXPECT_TRUE(NuGetV3ServiceIndex::Resolve(feed.Url("/late/v3/")));
    // One request for the failed attempt and one for the first success; the third call is answered
    // from what was kept.
    EXPECT_EQ(feed.RequestsFor("/late/v3/index.json"), 2);
}

TEST(NuGetV3Client, TellsNotFoundFromOtherFailuresAndRequestsOnlyWebAddresses) {
    LoopbackFeed feed;
    feed.Serve("/ok", "é body");
    feed.Serve("/broken", "", 500);
    feed.Serve("/private", "", 401);
    // A port nobody listens on: a second server's, closed again.
    std::string closed;
    {
        // The server is destroyed at the end of the block, before any request is made, so its
        // address refuses connections.
        Http::LoopbackServer gone([](const Http::Request&) { return std::nullopt; }, 0, std::chrono::seconds(0));
        closed = gone.Url("/index.json");
    }
    const struct {
        std::string Url;
        bool Success;
        bool NotFound;
        std::string Body;
    } cases[] = {
        {feed.Url("/ok"), true, false, "é body"},
        {feed.Url("/missing"), false, true, ""},
        {feed.Url("/broken"), false, false, ""},
        {feed.Url("/private"), false, false, ""},
        {closed, false, false, ""},
        {"file:///etc/passwd", false, false, ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with wrong values, so a failing call has to overwrite them: the body
        // must become empty and notFound false unless the answer was 404.
        std::string body = "stale";
        bool notFound = true;
        // Callers rely on notFound to tell "the feed does not have this" from "the feed could not
        // be asked". Only the missing path sets it; a 500, a 401, a closed port and a refused
        // scheme leave it false.
        EXPECT_EQ(NuGetV3Client::TryDownloadString(*Uri::TryCreate(c.Url, UriKind::Absolute), c.Url, body, notFound),
                  c.Success)
            << c.Url;
        EXPECT_EQ(notFound, c.NotFound) << c.Url;
        EXPECT_EQ(body, c.Body) << c.Url;
    }
    EXPECT_EQ(CountLogs("NuGet V3 request to Url=" + closed + " threw an exception"), 1);
    EXPECT_EQ(CountLogs("NuGet V3 request to Url=file:///etc/passwd refused"), 1);
    EXPECT_EQ(CountLogs("failed with status code NotFound"), 1);
    EXPECT_EQ(CountLogs("NuGet V3 request to Url=" + feed.Url("/private") + " failed with status code Unauthorized"),
              1);
    // The last request the feed saw is the one for /private, because the two rows after it never
    // reach this server.
    EXPECT_FALSE(feed.Requests().back().Header("Authorization")) << "no credential is known for the feed";
}

TEST(NuGetV3Client, APlainHttpFeedGetsNoCredentialAndItsUserInformationNeverReachesTheLog) {
    LoopbackFeed feed;
    feed.Serve("/v3/index.json", "{}");
    FeedCredentialTable table;
    // Declared after the table and therefore destroyed before it.
    ScopedFeedCredentialTableOverride useTable(table);
    // The entry is stored under the very address requested below, so a missing header comes from
    // the plain http scheme and not from a failed lookup.
    NuGetFeedCredentials::Replace("test", {{feed.Url("/v3/index.json"), "Basic dTpw"}});
    std::string body;
    bool notFound = false;
    EXPECT_TRUE(NuGetV3Client::TryDownloadString(*Uri::TryCreate(feed.Url("/v3/index.json"), UriKind::Absolute),
                                                 feed.Url("/v3/index.json"), body, notFound));
    EXPECT_FALSE(feed.Requests().at(0).Header("Authorization"));

    std::string withUser = feed.Url("/private/v3/");
    // Puts user information between the scheme and the host. Nothing is served under /private, so
    // the load fails and the address gets into the warnings.
    withUser.insert(std::string("http://").size(), "ci:S3cretInUrl@");
    EXPECT_FALSE(NuGetV3ServiceIndex::Resolve(withUser));
    EXPECT_EQ(AllLogs().find("S3cretInUrl"), std::string::npos);
    // The whole user information is replaced by a placeholder while the host stays readable; the
    // check above covers every entry, not just this warning.
    EXPECT_GE(CountLogs("Could not load the NuGet V3 service index at Url=http://<vertraulich>@127.0.0.1"), 1);
}

} // namespace

namespace {

// The client feed requests are sent on (GenericHttpClientParameters, as TryDownloadString builds
// it) drops a request's own Authorization header when a redirect leaves the scheme, host and port.
TEST(NuGetV3Client, ARedirectToAnotherAuthorityLosesTheAuthorizationHeader) {
    LoopbackFeed target;
    target.Serve("/v3/index.json", "{}");
    // Declared after the target, so this server stops first and its handler cannot use a target
    // that is gone.
    Http::LoopbackServer origin(
        [&](const Http::Request& request) {
            // One call passes both kinds of redirect: /same leads to /v3/index.json on this
            // server, and that path, taking the other branch, leads to the target on its own port.
            return request.Target == "/same"
                       ? Http::Response(302, "Found", "", {{"Location", "/v3/index.json"}})
                       : Http::Response(302, "Found", "", {{"Location", target.Url("/v3/index.json")}});
        },
        8);
    Lumapak::Core::Net::HttpClient client(Lumapak::Core::CoreTools::GenericHttpClientParameters());
    const auto response =
        client.Send(Lumapak::Core::Net::HttpMethod::Get, *Uri::TryCreate(origin.Url("/same"), UriKind::Absolute),
                    {{"Authorization", "Basic dTpw"}});
    // Only the target answers with 200, so this shows that the whole chain was followed.
    EXPECT_EQ(response.StatusCode, 200);
    // A redirect within the origin keeps it; the one to the other port loses it.
    ASSERT_EQ(origin.Requests().size(), 2u);
    EXPECT_EQ(origin.Requests().at(0).Header("Authorization"), "Basic dTpw");
    // The second request came from a redirect with a relative Location, which stays on the same
    // scheme, host and port, so the header is sent again.
    EXPECT_EQ(origin.Requests().at(1).Header("Authorization"), "Basic dTpw");
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_FALSE(target.Requests().at(0).Header("Authorization"));
}

} // namespace

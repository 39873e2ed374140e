/*
 * Follows NuGet settings from the source mapping and stored credentials to the Authorization
 * header of a request. Settings and configured sources form a DotNetNuGetConfiguration, which
 * answers whether a package may come from an address and publishes its header values under an
 * owner's name. ApplyTo then looks a request's feed up in the shared credential table, so tests
 * that publish put a table of their own in place first. The last test sends real requests over TLS
 * to see which servers receive the header.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"
#include "Lumapak/PackageEngine/NuGet/DotNetNuGetConfiguration.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV2Feed.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"
#include "Lumapak/Platform/HttpTransport.h"

#include "NuGet/FeedTestManager.h"
#include "NuGet/NuGetTestSupport.h"
#include "TestSupport.h"
#include "TlsLoopbackServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NuGetTest::CountLogs;

using namespace std::chrono_literals;
using namespace Lumapak::PackageEngine::NuGet;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Net::HttpRequestHeaders;
using Lumapak::Core::Net::Uri;
using Lumapak::Core::Net::UriKind;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;

// The text must be a valid absolute address, since the result is dereferenced directly.
Uri Url(std::string_view text) { return *Uri::TryCreate(text, UriKind::Absolute); }

// Compares the name with its exact case, so a header spelled "authorization" is not found. A
// second match fails the test but does not stop it.
std::optional<std::string> AuthorizationOf(const HttpRequestHeaders& headers) {
    std::optional<std::string> found;
    for (const auto& [name, value] : headers) {
        if (name == "Authorization") {
            EXPECT_FALSE(found) << "two Authorization headers";
            found = value;
        }
    }
    return found;
}

// A prefix pattern scores the length before its star: "Contoso.*" gives 8, and the id "Contoso"
// gets -1 because it lacks the dot. The bare star scores 0, which still ranks above no match, and
// an exact pattern gets the largest 32-bit value so that no prefix can beat it. "Cöntoso." is 9
// bytes in UTF-8 but 8 UTF-16 units, hence 8.
TEST(NuGetSourceMapping, ScoresPrefixesByLengthAndExactPatternsAboveAll) {
    const struct {
        const char* Pattern;
        const char* Id;
        std::int32_t Score;
    } cases[] = {
        {"*", "Anything", 0},
        {"Contoso.*", "contoso.tools", 8},
        {"Contoso.*", "Contoso", -1},
        {"Cöntoso.*", "CÖNTOSO.x", 8}, // UTF-16 units, letters ignoring case beyond ASCII
        {"Contoso.Tools", "CONTOSO.TOOLS", 2147483647},
        {"Contoso.Tools", "Contoso.Tools.Extra", -1},
        {"", "x", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NuGetSourceMapping::Score(c.Pattern, c.Id), c.Score) << c.Pattern << " / " << c.Id;
    }
}

// For Contoso.Tools.Build the star scores 0, "Contoso.*" 8 and "Contoso.Tools.*" 14. Two sources
// hold that longest pattern in different case, so both are kept. Contoso.Tools.Cli matches the
// same prefixes, but the exact pattern outranks them and leaves one source.
TEST(NuGetSourceMapping, TheMostSpecificPatternDecidesAndTiesKeepEverySource) {
    const NuGetSourceMapping mapping({{"nuget.org", {"*"}},
                                      {"contoso", {"Contoso.*", "Fabrikam.Exact"}},
                                      {"contoso-tools", {"Contoso.Tools.*"}},
                                      {"mirror", {"contoso.tools.*"}},
                                      {"exact", {"Contoso.Tools.Cli"}}});
    const struct {
        const char* Id;
        SourceKeySet Expected;
    } cases[] = {
        {"Newtonsoft.Json", {"nuget.org"}},
        {"Contoso.Lib", {"contoso"}},
        {"Contoso.Tools.Build", {"contoso-tools", "mirror"}},
        {"contoso.tools.cli", {"exact"}},
        {"Fabrikam.Exact", {"contoso"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapping.SourcesFor(c.Id), c.Expected) << c.Id;
    }
    // Without a star pattern an id may match nothing, and the result is then an empty set, not all
    // sources.
    EXPECT_TRUE(NuGetSourceMapping(NuGetSourceMapping::PatternMap{{"only", {"Only.*"}}}).SourcesFor("Other").empty());
}

NuGetConfigSettings SettingsWith(NuGetSourceMapping mapping, NuGetCredentialMap credentials = {}) {
    return {std::move(mapping), std::move(credentials)};
}

// The address is first matched to a configured source, ignoring the case of the host, and that
// source's name is then looked up in the mapping. Contoso.Cli is refused from nuget.org although
// the star matches it, because the longer pattern of the other source decides. An address that
// belongs to no configured source has no name to look up and is refused while a mapping is in
// force.
TEST(DotNetNuGetConfiguration, AllowsByTheMappingOfTheConfiguredSourceWithThatUrl) {
    const std::vector<NuGetConfiguredSource> configured = {{"nuget.org", "https://api.nuget.org/v3/index.json"},
                                                           {"contoso", "https://pkgs.contoso.test/v3/index.json"}};
    const DotNetNuGetConfiguration mapped(
        {}, configured, SettingsWith(NuGetSourceMapping({{"nuget.org", {"*"}}, {"contoso", {"Contoso.*"}}})), {}, true);
    EXPECT_TRUE(mapped.Allows("Contoso.Cli", "https://PKGS.contoso.test/v3/index.json"));
    EXPECT_FALSE(mapped.Allows("Contoso.Cli", "https://api.nuget.org/v3/index.json"));
    EXPECT_TRUE(mapped.Allows("Other", "https://api.nuget.org/v3/index.json"));
    EXPECT_FALSE(mapped.Allows("Other", "https://unlisted.test/v3/index.json"));

    // A source whose only entry has no usable pattern still puts a mapping in force.
    const DotNetNuGetConfiguration none(
        {}, configured, SettingsWith(NuGetSourceMapping(NuGetSourceMapping::PatternMap{{"contoso", {}}})), {}, true);
    EXPECT_FALSE(none.Allows("Contoso.Cli", "https://pkgs.contoso.test/v3/index.json"));
    // With no mapping at all there is nothing to restrict, so even an address outside the
    // configured sources is allowed.
    const DotNetNuGetConfiguration unmapped({}, configured, SettingsWith(NuGetSourceMapping::Empty()), {}, true);
    EXPECT_TRUE(unmapped.Allows("Anything", "https://unlisted.test/"));
}

// The snapshot remembers the file stamps from its construction. IsCurrent takes the greatest age
// and the recheck interval: 4 seconds after the change the files are not looked at yet and the
// answer is still true, and at 5 seconds the new stamp is noticed.
TEST(DotNetNuGetConfiguration, SeesARewrittenOrNewConfigurationFileOnlyAfterTheRecheckInterval) {
    ManualClock clock;
    ScopedClockOverride useClock(clock);
    VkzTest::TempDir folder;
    VkzTest::WriteFile(folder / "nuget.config", "<configuration />");
    // Moving the write time an hour back ensures that the rewrite gets a different stamp, even
    // where file times are coarse or the test runs within one tick.
    std::filesystem::last_write_time(folder / "nuget.config", std::filesystem::file_time_type::clock::now() - 1h);

    for (const bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "rewritten" : "created");
        if (!rewrite) {
            // The file must be absent when the snapshot is built, so that its creation is the
            // change to be noticed. Removing a file that does not exist is no error here.
            std::filesystem::remove(folder / "late.config");
        }
        DotNetNuGetConfiguration snapshot({}, {}, {}, {folder / "nuget.config", folder / "late.config"}, true);
        // Index 1 is late.config, which exists in neither pass at this point; an absent file has a
        // stamp without a time.
        EXPECT_FALSE(snapshot.ConfigFileStamps()[1].LastWriteUtc);
        if (rewrite) {
            VkzTest::WriteFile(folder / "nuget.config", "<configuration><x /></configuration>");
        } else {
            VkzTest::WriteFile(folder / "late.config", "<configuration />");
        }
        clock.Advance(4s);
        EXPECT_TRUE(snapshot.IsCurrent(600s, 5s));
        clock.Advance(1s);
        EXPECT_FALSE(snapshot.IsCurrent(600s, 5s));
        std::filesystem::last_write_time(folder / "nuget.config", std::filesystem::file_time_type::clock::now() - 1h);
    }

    DotNetNuGetConfiguration unchanged({}, {}, {}, {folder / "nuget.config"}, true);
    // Past the 5-second interval the files are checked again, found the same, and the time of
    // verification moves to now.
    clock.Advance(10s);
    EXPECT_TRUE(unchanged.IsCurrent(600s, 5s));
    EXPECT_EQ(unchanged.VerifiedUtc(), clock.UtcNow());
    // The snapshot is now 610 seconds old and its last check 600 seconds back, so the age limit
    // ends it although the file has not changed.
    clock.Advance(600s);
    EXPECT_FALSE(unchanged.IsCurrent(600s, 5s));
    // The last argument is false for a listing that fell back; such a snapshot is not current even
    // at age zero, so it gets replaced at the next chance.
    EXPECT_FALSE(DotNetNuGetConfiguration({}, {}, {}, {}, false).IsCurrent(600s, 5s));
}

// Scheme and host become lower case, and the default port, the query, trailing slashes and a last
// segment index.json in any case are dropped. The path keeps its case because servers may tell
// /Feed from /feed. The name must fill the whole segment: xindex.json stays.
TEST(NuGetFeedCredentials, FeedKeysJoinTheServiceIndexAndItsBaseButKeepThePathCase) {
    const struct {
        const char* Url;
        const char* Key;
    } cases[] = {
        {"HTTPS://Pkgs.Contoso.TEST:443/nuget/Feed/v3/INDEX.JSON", "https://pkgs.contoso.test/nuget/Feed/v3"},
        {"https://pkgs.contoso.test/nuget/Feed/v3///", "https://pkgs.contoso.test/nuget/Feed/v3"},
        {"https://pkgs.contoso.test:8443/nuget/feed/v3/index.json?x=1", "https://pkgs.contoso.test:8443/nuget/feed/v3"},
        {"https://pkgs.contoso.test/index.json", "https://pkgs.contoso.test"},
        {"https://pkgs.contoso.test/xindex.json", "https://pkgs.contoso.test/xindex.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NuGetFeedCredentials::FeedKey(Url(c.Url)), c.Key) << c.Url;
    }
}

// The request must share scheme, host and port with the feed, while its path is free: /other/path
// still gets the header. The feed address selects the entry, so a request without one, with a
// relative one or with an unknown one gets nothing, even if its own address would fit.
TEST(NuGetFeedCredentials, TheHeaderGoesOnlyOverHttpsToTheFeedsOwnSchemeHostAndPort) {
    FeedCredentialTable table;
    ScopedFeedCredentialTableOverride useTable(table);
    // The first two addresses reduce to the same feed key, and the earlier entry wins. The text
    // that is no address must be passed over without harming the entries around it.
    NuGetFeedCredentials::Replace("manager", {{"https://pkgs.contoso.test/feed/v3/index.json", "Basic first"},
                                              {"https://pkgs.contoso.test/feed/v3/", "Basic second"},
                                              {"not a url", "Basic never"},
                                              {"http://plain.test/feed/", "Basic plain"}});
    const std::string feed = "https://pkgs.contoso.test/feed/v3/index.json";
    const struct {
        const char* Request;
        std::optional<std::string> Feed;
        std::optional<std::string> Expected;
    } cases[] = {
        {"https://pkgs.contoso.test/feed/v3/registration/x/index.json", feed, "Basic first"},
        {"https://PKGS.contoso.test:443/other/path", feed, "Basic first"},
        {"https://elsewhere.test/feed/v3/index.json", feed, std::nullopt},
        {"https://pkgs.contoso.test:8443/feed/v3/index.json", feed, std::nullopt},
        {"http://pkgs.contoso.test/feed/v3/index.json", feed, std::nullopt},
        {"https://pkgs.contoso.test/feed/v3/index.json", std::nullopt, std::nullopt},
        // Even a plain-http feed's own entry never goes out over plain http.
        {"http://plain.test/feed/x", "http://plain.test/feed/", std::nullopt},
        {"https://pkgs.contoso.test/feed/v3/index.json", "/feed/v3/index.json", std::nullopt},
        {"https://pkgs.contoso.test/feed/v3/index.json", "https://pkgs.contoso.test/unknown/", std::nullopt},
    };
    for (const auto& c : cases) {
        // The old header is in lower case and AuthorizationOf looks for the capitalised name, so a
        // match must remove the old value regardless of case and add its own. Two headers then
        // remain: Accept and the new one.
        HttpRequestHeaders headers = {{"authorization", "Bearer old"}, {"Accept", "*/*"}};
        NuGetFeedCredentials::ApplyTo(headers, Url(c.Request),
                                      c.Feed ? std::optional<std::string_view>(*c.Feed) : std::nullopt);
        if (c.Expected) {
            EXPECT_EQ(AuthorizationOf(headers), c.Expected) << c.Request;
            EXPECT_EQ(headers.size(), 2u) << "the earlier value is replaced";
        } else {
            // Where no credential applies, a value the caller set itself stays untouched.
            EXPECT_EQ(headers.front().second, "Bearer old") << c.Request;
        }
    }
}

// "Secure" in the settings matches the source "secure", so names are compared ignoring case. The
// folder source has a stored credential but no https address, and the last source has no
// credential, so one entry remains. The colon inside the password is allowed, since Basic splits
// at the first one.
TEST(NuGetFeedCredentials, BuildsBasicValuesOnlyForHttpsFeedsAndWarnsAboutPlainHttpOnes) {
    const NuGetConfigSettings settings =
        SettingsWith({}, {{"Secure", {"alice", "pä:ss"}}, {"plain", {"bob", "hunter2"}}, {"folder", {"c", "d"}}});
    const auto entries = NuGetFeedCredentials::BuildCredentials({{"secure", "https://secure.test/v3/index.json"},
                                                                 {"plain", "http://plain.test/v3/index.json"},
                                                                 {"folder", "/srv/packages"},
                                                                 {"nocredential", "https://other.test/"}},
                                                                settings);
    // base64 of the UTF-8 bytes of "alice:pä:ss"
    EXPECT_EQ(entries, (std::vector<FeedCredential>{{"https://secure.test/v3/index.json", "Basic YWxpY2U6cMOkOnNz"}}));
    EXPECT_EQ(CountLogs("http://plain.test/v3/index.json uses plain HTTP"), 1);
}

TEST(NuGetFeedCredentials, EachOwnerKeepsItsShareAndAFallbackSnapshotPublishesNothing) {
    FeedCredentialTable table;
    ScopedFeedCredentialTableOverride useTable(table);
    const std::vector<NuGetConfiguredSource> configured = {{"feed", "https://feed.test/v3/index.json"}};
    const auto settings = [](std::string password) { return SettingsWith({}, {{"feed", {"u", std::move(password)}}}); };
    // Every lookup names the same feed, and only the request address varies. Fresh headers for
    // each call keep an earlier result from showing through.
    const auto valueFor = [&](std::string_view request) {
        HttpRequestHeaders headers;
        NuGetFeedCredentials::ApplyTo(headers, Url(request), "https://feed.test/v3/index.json");
        return AuthorizationOf(headers);
    };

    // The snapshot is a temporary that is gone after this statement, so the published values must
    // live on in the table by themselves.
    DotNetNuGetConfiguration({}, configured, settings("global"), {}, true).PublishCredentials("global");
    DotNetNuGetConfiguration({}, {{"own", "https://own.test/v3/"}}, SettingsWith({}, {{"own", {"m", "manifest"}}}), {},
                             true)
        .PublishCredentials("manifest:/work/tools");
    EXPECT_TRUE(valueFor("https://feed.test/v3/index.json"));
    // Another owner's load leaves the first owner's feed alone.
    EXPECT_TRUE(AuthorizationOf([&] {
        // Built by hand because valueFor asks for the other feed and would not find this owner's
        // entry.
        HttpRequestHeaders headers;
        NuGetFeedCredentials::ApplyTo(headers, Url("https://own.test/v3/index.json"), "https://own.test/v3/");
        return headers;
    }()));
    const auto before = valueFor("https://feed.test/v3/index.json");
    // A listing that fell back has nothing to say about credentials.
    DotNetNuGetConfiguration({}, {}, {}, {}, false).PublishCredentials("global");
    // The fallback snapshot carries no credentials; if it were published like the others, it would
    // empty the share of "global" and this lookup would find nothing.
    EXPECT_EQ(valueFor("https://feed.test/v3/index.json"), before);
    // A successful reload of the same owner replaces its share.
    DotNetNuGetConfiguration({}, configured, settings("changed"), {}, true).PublishCredentials("global");
    // The password is part of the encoded value, so the new one must give a different header.
    EXPECT_NE(valueFor("https://feed.test/v3/index.json"), before);
}

// Building the snapshot is enough for the registration, as nothing is published here. The password
// of the plain http source must be hidden too, although that source gets no Basic value.
TEST(DotNetNuGetConfiguration, RegistersEveryPasswordAndBasicValueWithTheRedaction) {
    const NuGetConfigSettings settings =
        SettingsWith({}, {{"secure", {"alice", "Tr0ub4dor"}}, {"plain", {"bob", "http-only-secret"}}});
    const DotNetNuGetConfiguration snapshot(
        {}, {{"secure", "https://secure.test/v3/index.json"}, {"plain", "http://plain.test/"}}, settings, {}, true);
    // Entry 0 belongs to the https source, the only one of the two for which a value is built.
    const std::string basic = snapshot.FeedCredentials().at(0).Authorization;
    Logger::Warn("sent " + basic + " with Tr0ub4dor; plain had http-only-secret");
    const std::string logged = Logger::GetLogs().back().Content;
    EXPECT_EQ(logged.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(logged.find("http-only-secret"), std::string::npos);
    // "Basic " takes 6 characters, so the search is for the encoded part alone; a log that kept it
    // would reveal the password after a simple decoding.
    EXPECT_EQ(logged.find(basic.substr(6)), std::string::npos);
}

} // namespace

namespace {

// A feed over https with a stored credential whose answer redirects: within the feed's origin the
// credential goes along, to another host (here the other server's port) it does not, for the v2
// and the v3 requests alike.
TEST(NuGetFeedCredentials, ARedirectToAnotherHostLeavesTheFeedsCredentialBehind) {
    const VkzTest::TestAuthority authority;
    // The client is given the test authority's certificate, without which it would refuse the
    // loopback servers. The earlier transport is kept to be put back.
    const auto previous = Lumapak::Platform::SetHttpTransport(
        std::make_shared<Lumapak::Platform::CurlHttpTransport>(authority.Certificate()));
    const auto answer = [](int status, const std::string& location) {
        return VkzTest::TlsLoopbackServer::Answer{VkzTest::Http::Response(
            status, status == 200 ? "OK" : "Found", status == 200 ? "{}" : "",
            location.empty() ? VkzTest::Http::Headers{} : VkzTest::Http::Headers{{"Location", location}})};
    };
    // Declared before the origin server, whose handler refers to it, so that it is destroyed after
    // it.
    VkzTest::TlsLoopbackServer target(authority, [&](const auto&) { return answer(200, ""); });
    // A request for /api/v2/index.json is sent to /moved/api/v2/index.json on the same server, and
    // from there to the same path on the target, which answers 200. Each fetch thus makes two
    // requests here and one there.
    VkzTest::TlsLoopbackServer origin(authority, [&](const VkzTest::Http::Request& request) {
        return request.Target.starts_with("/moved") ? answer(302, target.Origin() + request.Target)
                                                    : answer(302, "/moved" + request.Target);
    });
    FeedCredentialTable table;
    ScopedFeedCredentialTableOverride useTable(table);
    const std::string feed = origin.Origin() + "/api/v2";
    NuGetFeedCredentials::Replace("test", {{feed, "Basic dTpw"}});

    const Lumapak::PackageEngine::Managers::ManagerSource source(
        *std::make_shared<NuGetTest::FeedTestManager>(std::vector{feed}), "feed", feed);
    EXPECT_TRUE(NuGetV2Feed::Fetch(NuGetV2Feed::NewClient(), source, feed + "/Packages()").Content);
    std::string body;
    bool notFound = false;
    EXPECT_TRUE(NuGetV3Client::TryDownloadString(Url(feed + "/index.json"), feed, body, notFound));
    // Put back before the ASSERT lines, which leave the test at once on failure and would skip it.
    Lumapak::Platform::SetHttpTransport(previous);

    const auto originRequests = origin.Requests();
    // Two fetches, one v2 and one v3, with two requests each; the count also shows that both
    // redirects were followed, so the loop below checks the redirected requests as well.
    ASSERT_EQ(originRequests.size(), 4u);
    for (const auto& request : originRequests) {
        EXPECT_EQ(request.Header("Authorization"), "Basic dTpw") << request.Target;
    }
    const auto targetRequests = target.Requests();
    // One request for each fetch. Without this count, the loop would pass on an empty list and
    // prove nothing.
    ASSERT_EQ(targetRequests.size(), 2u);
    for (const auto& request : targetRequests) {
        EXPECT_FALSE(request.Header("Authorization")) << request.Target;
    }
}

} // namespace

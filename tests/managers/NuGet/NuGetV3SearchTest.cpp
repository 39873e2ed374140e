/*
 * Checks how a search gathers pages into one list of distinct packages, and how an exact id is
 * looked up when the search yields nothing. The helpers build JSON answers and serve them from a
 * loopback feed; Search then runs against the resolved index, and the recorded requests show what
 * it asked for. The handlers compute their answers from the skip and take of each request, so a
 * wrong offset changes the result as well as the record.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Client.h"

#include "NuGet/LoopbackFeed.h"
#include "NuGet/NuGetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Lumapak::PackageEngine::NuGet;
using NuGetTest::LoopbackFeed;
using Texts = std::vector<std::string>;
namespace Http = VkzTest::Http;

using NuGetTest::CountLogs;

// The value of a query parameter of the request.
int Parameter(const Http::Request& request, const std::string& name) {
    // The parameter must be present, must not be the first in the query since a "&" is looked for,
    // and must hold a number.
    const auto at = request.Target.find("&" + name + "=");
    // The 2 stands for the "&" and the "=". stoi stops at the next "&", so "&skip=20&take=30"
    // gives 20 for skip.
    return std::stoi(request.Target.substr(at + name.size() + 2));
}

std::string Hit(const std::string& id, const std::string& version) {
    return R"({"id":")" + id + R"(","version":")" + version + R"("})";
}

// Each hit is already a JSON object, and blank ones are not expected here. A totalHits of 0 beside
// a filled data array plays a feed that does not tell its total.
std::string Page(int totalHits, const Texts& hits) {
    std::string data;
    for (const auto& hit : hits) {
        data += (data.empty() ? "" : ",") + hit;
    }
    return R"({"totalHits":)" + std::to_string(totalHits) + R"(,"data":[)" + data + "]}";
}

// Without search the index has no query resource, and Search can only use the exact-id lookup;
// without flat it has no version lists to read.
NuGetV3ServiceIndex IndexOf(LoopbackFeed& feed, const std::string& name, bool search, bool flat = true) {
    std::string resources = R"({"@id":"{base}/)" + name + R"(/reg/","@type":"RegistrationsBaseUrl/3.6.0"})";
    if (flat) {
        resources += R"(,{"@id":"{base}/)" + name + R"(/flat/","@type":"PackageBaseAddress/3.0.0"})";
    }
    if (search) {
        resources += R"(,{"@id":"{base}/)" + name + R"(/query/","@type":"SearchQueryService/3.5.0"})";
    }
    feed.Serve("/" + name + "/v3/index.json", R"({"resources":[)" + resources + "]}");
    return *NuGetV3ServiceIndex::Resolve(feed.Url("/" + name + "/v3/"));
}

std::vector<std::pair<int, int>> PagesAsked(const LoopbackFeed& feed, const std::string& path) {
    std::vector<std::pair<int, int>> asked;
    for (const auto& request : feed.Requests()) {
        // rfind at position 0 is a prefix test. The "?" in it keeps longer paths out, and matches
        // only if the trailing slash of the resource address was removed before the query was
        // added.
        if (request.Target.rfind(path + "?", 0) == 0) {
            asked.emplace_back(Parameter(request, "skip"), Parameter(request, "take"));
        }
    }
    return asked;
}

// skip grows by the hits received, take shrinks by the distinct ids collected. In "total" 20 hits
// a page lead to take 50, 30 and 10. In "unknowntotal" the first 50 hits hold only 10 ids, so 40
// remain missing, skip moves on by the full pages and the fifth page ends the search. "short"
// stops after one page because 20 hits are fewer than the 50 asked for and no total says
// otherwise.
TEST(NuGetV3Search, AsksOnlyForWhatIsMissingAndStopsByTotalHitsShortPagesOrTheFifthPage) {
    LoopbackFeed feed;
    const struct {
        const char* Name;
        int TotalHits;
        int PageSize;
        // Ids repeat with this period (0: every hit a new id).
        int IdPeriod;
        std::vector<std::pair<int, int>> Asked;
        std::size_t Results;
    } cases[] = {
        {"total", 120, 20, 0, {{0, 50}, {20, 30}, {40, 10}}, 50},
        {"reached", 30, 20, 0, {{0, 50}, {20, 30}}, 30},
        {"unknowntotal", 0, 1000, 10, {{0, 50}, {50, 40}, {90, 40}, {130, 40}, {170, 40}}, 10},
        {"short", 0, 20, 0, {{0, 50}}, 20},
        {"repeating", 1000, 10, 10, {{0, 50}, {10, 40}, {20, 40}, {30, 40}, {40, 40}}, 10},
    };
    for (const auto& c : cases) {
        const auto index = IndexOf(feed, c.Name, true);
        // The row is captured by value, because the feed is declared before the table and so
        // outlives it together with this handler.
        feed.ServeBy(std::string("/") + c.Name + "/query", [c](const Http::Request& request) {
            const int skip = Parameter(request, "skip");
            int count = std::min(c.PageSize, Parameter(request, "take"));
            if (c.TotalHits > 0) {
                // The last page is cut at the total: with 30 hits in all and skip 20 it holds 10,
                // whatever take asks for.
                count = std::min(count, c.TotalHits - skip);
            }
            Texts hits;
            for (int i = 0; i < count; ++i) {
                // With a period of 10, hits 0 and 10 both become Pkg0, so further pages bring no
                // new id.
                hits.push_back(Hit("Pkg" + std::to_string(c.IdPeriod ? (skip + i) % c.IdPeriod : skip + i), "1.0.0"));
            }
            return std::pair<int, std::string>(200, Page(c.TotalHits, hits));
        });
        const auto results = NuGetV3Client::Search(index, "pkg", false, std::nullopt, 50);
        EXPECT_EQ(results.size(), c.Results) << c.Name;
        EXPECT_EQ(PagesAsked(feed, std::string("/") + c.Name + "/query"), c.Asked) << c.Name;
        // The emptiness check comes first so that front() is not called on an empty list. A
        // fallback result here would mean the paging had failed unnoticed.
        EXPECT_FALSE(results.empty() || results.front().IsExactIdFallback) << c.Name;
    }
}

TEST(NuGetV3Search, KeepsOneResultPerIdWithTheGreatestVersionAtItsFirstPlace) {
    LoopbackFeed feed;
    const auto index = IndexOf(feed, "dedup", true);
    // The first page gives three usable ids out of five hits, one fewer than the 4 wanted, which
    // makes Search ask for the second page.
    feed.ServeBy("/dedup/query", [](const Http::Request& request) {
        return std::pair<int, std::string>(
            200, Parameter(request, "skip") == 0
                     ? Page(6, {Hit("Contoso.A", "1.2.0"), Hit("Other", "2.0.0"), Hit("Odd", "1.0.0"),
                                R"({"id":" ","version":"1.0.0"})", R"({"id":"NoVersion"})"})
                     : Page(6, {Hit("contoso.a", "1.10.0"), Hit("Odd", "not-a-version"), Hit("Other", "1.0.0")}));
    });
    // The blank and the "&" in the term must be encoded, or the "&" would begin a parameter of its
    // own.
    const auto results = NuGetV3Client::Search(index, "a b&c", true, "DotnetTool", 4);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& result : results) {
        seen.emplace_back(*result.Id, *result.Version);
    }
    // 1.10.0 beats 1.2.0 because versions compare by number, not as text, and the winner brings
    // its own spelling of the id to the first place. "not-a-version" does not displace 1.0.0, and
    // the lower version of Other changes nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"contoso.a", "1.10.0"}, {"Other", "2.0.0"}, {"Odd", "1.0.0"}}));
    const auto first = feed.Requests().back().Target;
    EXPECT_NE(first.find("?q=a+b%26c&skip="), std::string::npos) << first;
    EXPECT_NE(first.find("&prerelease=true&semVerLevel=2.0.0&packageType=DotnetTool"), std::string::npos) << first;
}

TEST(NuGetV3Search, FindsAnExactIdThatTheSearchMissesThroughTheVersionList) {
    LoopbackFeed feed;
    // A feed without a search service, the newest version's listed state unknown: offered anyway.
    const auto noSearch = IndexOf(feed, "private", false);
    // Prereleases are not asked for below, so the greatest stable version 2.0.0 has to be chosen
    // over 3.0.0-beta.
    feed.Serve("/private/flat/contoso.internal/index.json", R"({"versions":["1.0.0","2.0.0","3.0.0-beta"]})");
    feed.Serve("/private/reg/contoso.internal/2.0.0.json", "", 500);
    // The blanks around the id are trimmed and its lower-cased form goes into the paths, while the
    // result shows the spelling that was typed.
    const auto found = NuGetV3Client::Search(noSearch, "  Contoso.INTERNAL ", false, std::nullopt, 50);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Id, "Contoso.INTERNAL");
    EXPECT_EQ(found[0].Version, "2.0.0");
    EXPECT_TRUE(found[0].IsExactIdFallback);

    // A search that finds nothing, or fails, or answers malformed: the fallback, with the package type checked on the
    // .nuspec.
    const auto index = IndexOf(feed, "typed", true);
    feed.ServeBy("/typed/query", [](const Http::Request& request) {
        const bool malformed = request.Target.find("q=broken") != std::string::npos;
        // The null hit makes the answer malformed although the status is 200; other terms get a
        // valid page without hits.
        return std::pair<int, std::string>(200, malformed ? R"({"data":[null]})" : Page(0, {}));
    });
    feed.Serve("/typed/flat/tool/index.json", R"({"versions":["1.0.0"]})");
    feed.Serve("/typed/reg/tool/1.0.0.json", R"({"listed":true})");
    feed.Serve(
        "/typed/flat/tool/1.0.0/tool.nuspec",
        R"(<package><metadata><packageTypes><packageType name="DotnetTool" /></packageTypes></metadata></package>)");
    feed.Serve("/typed/flat/lib/index.json", R"({"versions":["1.0.0"]})");
    feed.Serve("/typed/reg/lib/1.0.0.json", R"({"listed":true})");
    feed.Serve("/typed/flat/lib/1.0.0/lib.nuspec", R"(<package><metadata><id>Lib</id></metadata></package>)");
    // No leaf and no .nuspec are served for this id: the version list alone must be enough when no
    // package type is demanded.
    feed.Serve("/typed/flat/broken/index.json", R"({"versions":["0.1.0"]})");

    EXPECT_EQ(NuGetV3Client::Search(index, "Tool", false, "dotnettool", 50).size(), 1u);
    EXPECT_TRUE(NuGetV3Client::Search(index, "Lib", false, "DotnetTool", 50).empty());
    // Lib's manifest names no package type, so it fails the demand for DotnetTool. The same id is
    // offered below once no type is given.
    EXPECT_EQ(CountLogs("Discarding exact-id match Lib 1.0.0: it does not advertise the DotnetTool package type"), 1);
    EXPECT_EQ(NuGetV3Client::Search(index, "Lib", false, std::nullopt, 50).size(), 1u);
    EXPECT_EQ(NuGetV3Client::Search(index, "broken", false, std::nullopt, 50).at(0).Version, "0.1.0");
    EXPECT_EQ(CountLogs("Malformed NuGet V3 search response at Url="), 1);

    // The request count is taken just before, so that blank and missing ids are shown to end
    // without any request.
    const auto before = feed.Requests().size();
    EXPECT_TRUE(NuGetV3Client::SearchByExactId(index, "   ", false, std::nullopt).empty());
    EXPECT_TRUE(NuGetV3Client::SearchByExactId(index, std::nullopt, false, std::nullopt).empty());
    EXPECT_EQ(feed.Requests().size(), before);
}

} // namespace

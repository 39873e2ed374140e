/*
 * Checks a REST source from the request to the result: which contract version is chosen, the exact
 * search body, how an answer becomes matches, and the order of versions. Those parts are tested
 * first as plain calls on texts and records, without a server. The tests on RestSearchTest then
 * run Search and FetchManifestWithDocuments against the scripted loopback server and look at the
 * requests it kept. There an answer has to be scripted before the call, since the server replies
 * 404 to a target it does not know.
 */
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"

#include "RestTestSupport.h"

#include <gtest/gtest.h>

using namespace Vestrel::Tamsel::Core;
using VkzTest::ScopedEnv;

namespace {

using Info = RestSource::RestInformation;

// The versions given here decide the contract and the required fields decide whether a market
// filter is added. The identifier is the same "StoreId" that the fixture gives its source.
Info ServerInfo(std::vector<std::string> versions, std::vector<std::string> required = {}) {
    Info info;
    info.SourceIdentifier = "StoreId";
    info.ServerSupportedVersions = MakeList(std::move(versions));
    info.RequiredPackageMatchFields = MakeList(std::move(required));
    return info;
}

// Leaves Count at its default, which the body tests show as 50 results for a search.
PackageQuery Query(Text text, bool exact = false) {
    PackageQuery query;
    query.Query = std::move(text);
    query.Exact = exact;
    return query;
}

std::vector<std::string> VersionTexts(const SharedList<VersionKey>& versions) {
    std::vector<std::string> texts;
    for (const auto& key : *versions) {
        texts.push_back(key.Version.value_or("<none>") + "|" + key.Channel.value_or("<none>"));
    }
    return texts;
}

TEST(RestContract, TheFirstClientContractTheServerSpeaksIsChosen) {
    // The client's order of preference decides, not the server's: "1.12.0" is chosen although it
    // stands between two others. Versions are compared as exact texts, so "1.9" and " 1.9.0" match
    // nothing, and no match gives null.
    const struct {
        std::vector<std::string> server;
        Text chosen;
    } cases[] = {
        {{"1.9.0", "1.1.0"}, std::string("1.9.0")},
        {{"1.0.0", "1.12.0", "1.10.0"}, std::string("1.12.0")},
        {{"2.0.0"}, std::nullopt},
        {{"1.9"}, std::nullopt},
        {{" 1.9.0", "1.9.0 "}, std::nullopt},
        {{}, std::nullopt},
        {{"1.7.0", "1.6.0"}, std::string("1.7.0")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RestSource::ChooseContract(c.server), c.chosen) << ::testing::PrintToString(c.server);
    }
}

// The body of each query shape, byte for byte.
TEST(RestSearchBody, GoldenBodies) {
    // Without a text, the fields that are set become filters in a fixed order. Identifier, name
    // and moniker match by substring, while tag and command match exactly even though the query is
    // not marked exact.
    PackageQuery fields;
    fields.Id = "Vendor.App";
    fields.Name = "App";
    fields.Moniker = "app";
    fields.Tag = "editor";
    fields.Command = "app";
    // In a lookup the text alone decides: it becomes three exact filters on identifier, name and
    // moniker. The tag is left out and a count of 900 does not lift the limit of 2.
    PackageQuery lookupWithFields = Query("vscode");
    lookupWithFields.Tag = "ignored";
    lookupWithFields.Count = 900;
    // A lookup without a text falls back to the field filters, with substring matching, but keeps
    // the lookup's limit of 2.
    PackageQuery idOnly;
    idOnly.Id = "Vendor.App";
    // The count can raise the limit but not lower it: 120 gives 120, while 3 in the query below
    // still gives 50.
    PackageQuery counted = Query("x");
    counted.Count = 120;
    PackageQuery few = Query("x");
    few.Count = 3;
    PackageQuery escaped = Query("a\"b\\c\xC3\xA4<");

    const struct {
        const char* name;
        PackageQuery query;
        SearchSemantics mode;
        // Only the name Market has an effect, in whatever case it is written. "Marketplace" adds
        // nothing, because the whole name has to match, and a required "Command" adds no filter by
        // itself.
        std::vector<std::string> required;
        // Compared as text, so the order of keys and the absence of spaces count. With neither
        // text nor filters, the Query and Filters keys are left out altogether.
        const char* body;
    } cases[] = {
        {"search",
         Query("vscode"),
         SearchSemantics::Search,
         {},
         R"({"MaximumResults":50,"Query":{"KeyWord":"vscode","MatchType":"Substring"}})"},
        {"exact search",
         Query("vscode", true),
         SearchSemantics::Search,
         {},
         R"({"MaximumResults":50,"Query":{"KeyWord":"vscode","MatchType":"Exact"}})"},
        {"lookup",
         Query("vscode"),
         SearchSemantics::Lookup,
         {},
         R"({"MaximumResults":2,"Filters":[)"
         R"({"PackageMatchField":"PackageIdentifier","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"PackageName","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"Moniker","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}}]})"},
        {"lookup looks at nothing else",
         lookupWithFields,
         SearchSemantics::Lookup,
         {"Market"},
         R"({"MaximumResults":2,"Filters":[)"
         R"({"PackageMatchField":"PackageIdentifier","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"PackageName","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"Moniker","RequestMatch":{"KeyWord":"vscode","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"Market","RequestMatch":{"KeyWord":"US","MatchType":"Exact"}}]})"},
        {"lookup by id without text",
         idOnly,
         SearchSemantics::Lookup,
         {},
         R"({"MaximumResults":2,"Filters":[)"
         R"({"PackageMatchField":"PackageIdentifier","RequestMatch":{"KeyWord":"Vendor.App","MatchType":"Substring"}}]})"},
        {"every field",
         fields,
         SearchSemantics::Search,
         {"market"},
         R"({"MaximumResults":50,"Filters":[)"
         R"({"PackageMatchField":"PackageIdentifier","RequestMatch":{"KeyWord":"Vendor.App","MatchType":"Substring"}},)"
         R"({"PackageMatchField":"PackageName","RequestMatch":{"KeyWord":"App","MatchType":"Substring"}},)"
         R"({"PackageMatchField":"Moniker","RequestMatch":{"KeyWord":"app","MatchType":"Substring"}},)"
         R"({"PackageMatchField":"Tag","RequestMatch":{"KeyWord":"editor","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"Command","RequestMatch":{"KeyWord":"app","MatchType":"Exact"}},)"
         R"({"PackageMatchField":"Market","RequestMatch":{"KeyWord":"US","MatchType":"Exact"}}]})"},
        {"market alone",
         PackageQuery{},
         SearchSemantics::Search,
         {"Command", "MARKET"},
         R"({"MaximumResults":50,"Filters":[)"
         R"({"PackageMatchField":"Market","RequestMatch":{"KeyWord":"US","MatchType":"Exact"}}]})"},
        {"nothing", PackageQuery{}, SearchSemantics::Search, {"Marketplace"}, R"({"MaximumResults":50})"},
        {"larger count",
         counted,
         SearchSemantics::Search,
         {},
         R"({"MaximumResults":120,"Query":{"KeyWord":"x","MatchType":"Substring"}})"},
        {"smaller count",
         few,
         SearchSemantics::Search,
         {},
         R"({"MaximumResults":50,"Query":{"KeyWord":"x","MatchType":"Substring"}})"},
        {"escapes",
         escaped,
         SearchSemantics::Search,
         {},
         "{\"MaximumResults\":50,\"Query\":{\"KeyWord\":\"a\\u0022b\\\\c\\u00E4\\u003C\",\"MatchType\":\"Substring\"}}"},
    };
    // The rows with a market expect the fallback "US", so a value set on the machine running the
    // test must not reach them. The guard has a name so that it lasts until the loop is done.
    ScopedEnv noMarket(std::string(RestSource::MarketVariable), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RestSource::BuildSearchBody(c.query, ServerInfo({"1.9.0"}, c.required), c.mode), c.body);
    }
}

TEST(RestSearchBody, TheMarketComesFromItsVariable) {
    // The counterpart to the "US" rows above: the variable's value becomes the keyword of the
    // market filter.
    ScopedEnv market(std::string(RestSource::MarketVariable), std::string("DE"));
    EXPECT_EQ(RestSource::BuildSearchBody(PackageQuery{}, ServerInfo({"1.9.0"}, {"Market"}), SearchSemantics::Search),
              R"({"MaximumResults":50,"Filters":[)"
              R"({"PackageMatchField":"Market","RequestMatch":{"KeyWord":"DE","MatchType":"Exact"}}]})");
}

TEST(RestSearchResponse, ResultsAreReadWithTheirVersionsNewestFirst) {
    // Text, tag and command are all set, to show which one the match criteria name: the tag goes
    // before the other two.
    PackageQuery tagged = Query("x");
    tagged.Tag = "editor";
    tagged.Command = "ignored";
    const auto result = RestSource::ReadSearchResponse(
        R"({"Data":[)"
        R"({"PackageIdentifier":"Vendor.App","PackageName":"App","Moniker":"app","Versions":[)"
        R"({"PackageVersion":"1.9"},{"PackageVersion":"1.10","Channel":"beta"},{"PackageVersion":""},)"
        R"({"PackageVersion":null},{"Channel":"x"},{"PackageVersion":"<1.10"}]},)"
        R"({"PackageIdentifier":null,"PackageName":null,"Moniker":null},)"
        R"({"PackageIdentifier":"Other.Tool"}]})",
        tagged, 50);
    // The item with the null identifier still counts as a match. Null is read as an empty text,
    // whereas an identifier that is absent raises, as a later test shows.
    ASSERT_EQ(result.Matches->size(), 3u);
    EXPECT_FALSE(result.Truncated);
    const auto& app = result.Matches->at(0);
    EXPECT_EQ(app.PackageId, "Vendor.App");
    EXPECT_EQ(app.PackageName, "App");
    EXPECT_EQ(app.Moniker, "app");
    // Six version items give three: those with an empty, null or absent PackageVersion are
    // skipped. 1.10 ranks above 1.9 because the parts compare as numbers, and "<1.10" falls just
    // below 1.10. An absent channel is an empty text.
    EXPECT_EQ(VersionTexts(app.Versions), (std::vector<std::string>{"1.10|beta", "<1.10|", "1.9|"}));
    // The latest version is the first of the sorted list and brings its channel along.
    EXPECT_EQ(app.LatestVersion, (VersionKey{std::string("1.10"), std::string("beta")}));
    EXPECT_EQ(app.MatchCriteria, "Tag: editor");
    const auto& nulls = result.Matches->at(1);
    EXPECT_EQ(nulls.PackageId, "");
    EXPECT_EQ(nulls.PackageName, "");
    EXPECT_EQ(nulls.Moniker, std::nullopt);
    const auto& bare = result.Matches->at(2);
    // An absent name is replaced by the identifier, while the null name of the item before stays
    // an empty text.
    EXPECT_EQ(bare.PackageName, "Other.Tool");
    // A package without versions gets "?" as its latest version, so that field has a text even
    // when the list is empty.
    EXPECT_EQ(bare.LatestVersion, (VersionKey{std::string("?"), std::string()}));
    EXPECT_TRUE(bare.Versions->empty());
    EXPECT_EQ(bare.Moniker, std::nullopt);

    PackageQuery command;
    command.Command = "app";
    EXPECT_EQ(RestSource::ReadSearchResponse(R"({"Data":[{"PackageIdentifier":"A"}]})", command, 50)
                  .Matches->at(0)
                  .MatchCriteria,
              "Command: app");
}

TEST(RestSearchResponse, TruncatedFromTheFetchLimitOn) {
    // Builds an answer with count packages named P0, P1 and so on. For 2 the list is
    // {"PackageIdentifier":"P0"},{"PackageIdentifier":"P1"}.
    const auto answer = [](int count) {
        std::string body = R"({"Data":[)";
        for (int i = 0; i < count; ++i) {
            body += (i ? "," : "") + std::string(R"({"PackageIdentifier":"P)") + std::to_string(i) + "\"}";
        }
        return body + "]}";
    };
    // The result counts as truncated once the number of items reaches the limit: 49 of 50 does
    // not, while 50 of 50 does, because a full answer cannot show whether more were left out.
    for (const auto& [count, limit, truncated] :
         {std::tuple{49, 50, false}, std::tuple{50, 50, true}, std::tuple{51, 50, true}, std::tuple{2, 2, true}}) {
        const auto result = RestSource::ReadSearchResponse(answer(count), Query("p"), limit);
        EXPECT_EQ(result.Truncated, truncated) << count << " of " << limit;
        EXPECT_EQ(result.Matches->size(), static_cast<std::size_t>(count)) << "the list is not shortened";
    }
}

TEST(RestSearchResponse, AnswersWithoutResultsAndFaultyOnes) {
    // Valid JSON without a list under Data means no results, whatever the root is: an object, a
    // list or a bare text.
    for (const char* empty : {R"({})", R"({"Data":null})", R"({"Data":{}})", R"([1,2])", R"("Data")"}) {
        EXPECT_TRUE(RestSource::ReadSearchResponse(empty, Query("x"), 50).Matches->empty()) << empty;
    }
    // An absent identifier has an error type of its own, different from the one for a wrong kind
    // or broken JSON below.
    EXPECT_THROW(RestSource::ReadSearchResponse(R"({"Data":[{"PackageName":"A"}]})", Query("x"), 50),
                 Lumapak::Core::KeyNotFoundError);
    // Null is accepted for a moniker or a version, as the test above shows, but a number is not.
    // The last text is cut off in the middle of the list.
    for (const char* faulty :
         {R"({"Data":[{"PackageIdentifier":1}]})", R"({"Data":[{"PackageIdentifier":"A","PackageName":[]}]})",
          R"({"Data":[{"PackageIdentifier":"A","Moniker":5}]})",
          R"({"Data":[{"PackageIdentifier":"A","Versions":[1]}]})",
          R"({"Data":[{"PackageIdentifier":"A","Versions":[{"PackageVersion":1.5}]}]})", R"({"Data":["A"]})",
          R"({"Data":[)"}) {
        EXPECT_THROW(RestSource::ReadSearchResponse(faulty, Query("x"), 50), Lumapak::Core::InvalidDataError) << faulty;
    }
}

TEST(RestVersions, SortedNewestFirst) {
    std::vector<VersionKey> versions;
    // The marks shift a version slightly around its number: "> 2.0" goes above 2.0 and "<2.0"
    // below it, yet still above 1.10. The suffix in "1.0-beta" puts it above the plain 1.0.
    for (const char* text : {"1.9", "1.10", "<2.0", "2.0", "1.0-beta", "1.0", "> 2.0"}) {
        versions.push_back(VersionKey{std::string(text), std::string()});
    }
    RestSource::SortVersionsDesc(versions);
    std::vector<std::string> order;
    for (const auto& key : versions) {
        order.push_back(*key.Version);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"> 2.0", "2.0", "<2.0", "1.10", "1.9", "1.0-beta", "1.0"}));
}

// Takes over the shared fixture under a name of its own; the scripted server, the client and the
// source record come from there.
class RestSearchTest : public VkzTest::Rest::RestSourceTest {};

// The search goes to /manifestSearch under the chosen contract and reads its answer.
TEST_F(RestSearchTest, TheSearchPostsItsBodyUnderTheChosenContract) {
    // The key is the method, a space and the target under the source's /api/ address. A search
    // sent to another path would get the 404 and not this answer.
    Script("POST /api/manifestSearch",
           {200, R"({"Data":[{"PackageIdentifier":"Vendor.App","PackageName":"App","Versions":[)"
                 R"({"PackageVersion":"1.0"},{"PackageVersion":"2.0"}]}]})"});
    ScopedEnv noMarket(std::string(RestSource::MarketVariable), std::nullopt);
    // The server names 1.1.0 first, so the 1.9.0 expected in the header below shows that the
    // preferred contract was used, not the first listed.
    const auto result = RestSource::Search(client_, source_, Query("app"), ServerInfo({"1.1.0", "1.9.0"}, {"Market"}),
                                           SearchSemantics::Search);
    ASSERT_EQ(result.Matches->size(), 1u);
    EXPECT_EQ(result.Matches->at(0).LatestVersion.Version, "2.0");
    // Has to be a copy: Requests() returns its list by value, and a reference into that list would
    // dangle once this statement ends.
    const auto request = Requests().at(0);
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Target, "/api/manifestSearch");
    EXPECT_EQ(request.Header("Version"), "1.9.0");
    EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
    // A required market goes along as a filter beside the text query and does not replace it.
    EXPECT_EQ(request.Body, R"({"MaximumResults":50,"Query":{"KeyWord":"app","MatchType":"Substring"},"Filters":[)"
                            R"({"PackageMatchField":"Market","RequestMatch":{"KeyWord":"US","MatchType":"Exact"}}]})");
}

TEST_F(RestSearchTest, WithoutACommonContractNothingIsSent) {
    try {
        // Has to raise; if it returns, the next line records the failure. An error of another type
        // is not caught below and fails the test as well.
        RestSource::Search(client_, source_, Query("app"), ServerInfo({"2.0.0"}), SearchSemantics::Search);
        ADD_FAILURE() << "no error";
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        // The message ends in the source's name, "store", and not in its identifier "StoreId".
        EXPECT_STREQ(error.what(), "No compatible REST contract for store");
    }
    // The contract has to be settled before the first request goes out, so the server must have
    // seen nothing.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(RestSearchTest, AFailingStatusRaisesWithIt) {
    // The body is a well-formed empty result, so only the status can cause the error. A reader
    // that ignored the status would return no matches and pass unnoticed.
    Script("POST /api/manifestSearch", {500, R"({"Data":[]})"});
    try {
        RestSource::Search(client_, source_, Query("app"), ServerInfo({"1.0.0"}), SearchSemantics::Search);
        ADD_FAILURE() << "no error";
    } catch (const Lumapak::Core::Net::HttpRequestError& error) {
        EXPECT_EQ(error.StatusCode(), 500);
    }
}

// The manifest fetch asks for every version of the escaped identifier, under "1.0.0" when no
// contract is shared.
TEST_F(RestSearchTest, TheManifestFetchEscapesTheIdentifierAndFallsBackToTheFirstContract) {
    // Both rows get this same answer, since the test looks at the request and not at which package
    // comes back.
    const std::string manifest = R"({"Data":{"PackageIdentifier":"Vendor App","Versions":[)"
                                 R"({"PackageVersion":"1.0","DefaultLocale":{"PackageName":"App"}}]}})";
    // The scripted targets hold the escapes because the server compares the target as it was sent.
    // An identifier sent without escaping would find no answer.
    Script("GET /api/packageManifests/Vendor%20App", {200, manifest});
    // Belongs to the identifier A/B?ä: the slash becomes %2F and the question mark %3F, which
    // would otherwise add a path segment or start a query, and the letter becomes its two UTF-8
    // bytes, %C3%A4.
    Script("GET /api/packageManifests/A%2FB%3F%C3%A4", {200, manifest});
    const struct {
        std::string id;
        std::vector<std::string> server;
        const char* target;
        // With only "2.0.0" on the server no contract is shared, and the fetch still goes out
        // under "1.0.0", whereas a search in that position raises and sends nothing.
        const char* contract;
    } cases[] = {
        {"Vendor App", {"2.0.0"}, "/api/packageManifests/Vendor%20App", "1.0.0"},
        {"A/B?\xC3\xA4", {"1.10.0", "1.12.0"}, "/api/packageManifests/A%2FB%3F%C3%A4", "1.12.0"},
    };
    // The server keeps the requests of both rows, so the index moves along with them. This holds
    // as long as one fetch sends exactly one request.
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = RestSource::FetchManifestWithDocuments(client_, source_, ServerInfo(c.server), c.id,
                                                                   std::string("1.0"), std::string());
        EXPECT_EQ(result.Manifest.Name, "App");
        // Version, default locale and installer; the answer has no Locales that would add more.
        EXPECT_EQ(result.Documents.size(), 3u);
        const auto request = Requests().at(index++);
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.Target, c.target);
        EXPECT_EQ(request.Header("Version"), c.contract);
    }
}

} // namespace

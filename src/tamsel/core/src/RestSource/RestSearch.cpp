// The search of a REST source: contract choice, the request body, the request and the reader of
// its answer.
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "src/RestSource/RestJson.h"
#include "src/RestSource/RestRequests.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/JsonWriter.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace {

namespace Net = Lumapak::Core::Net;

// An empty string counts as not given, so a query field holding "" adds neither a filter nor a
// match criterion.
bool IsSet(const Text& text) { return text && !text->empty(); }

std::string_view MatchTypeOf(const PackageQuery& query) { return query.Exact ? "Exact" : "Substring"; }

// One entry of the "Filters" array, with keyword and match type nested one level down.
// Filter("Tag", "cli", "Exact") gives
// {"PackageMatchField":"Tag","RequestMatch":{"KeyWord":"cli","MatchType":"Exact"}}.
boost::json::object Filter(std::string_view field, std::string_view keyword, std::string_view matchType) {
    boost::json::object filter;
    filter["PackageMatchField"] = field;
    boost::json::object request;
    request["KeyWord"] = keyword;
    request["MatchType"] = matchType;
    filter["RequestMatch"] = std::move(request);
    return filter;
}

// The market filter, for servers that require one in every search.
void AppendRequiredFilters(boost::json::array& filters, const RestSource::RestInformation& information) {
    const auto& required = information.RequiredPackageMatchFields;
    // An absent list and an empty one both end here, since none_of is true for an empty range.
    if (!required || std::none_of(required->begin(), required->end(), [](const std::string& field) {
            return Lumapak::Core::Text::EqualsIgnoreCase(field, "Market");
        })) {
        return;
    }
    auto market = Lumapak::Platform::GetEnvironmentVariable(RestSource::MarketVariable);
    // A variable set to "" is treated like an unset one, so the filter does not go out with an
    // empty keyword.
    if (!market || market->empty()) {
        market = "US";
    }
    filters.push_back(Filter("Market", *market, "Exact"));
}

// The versions of one result, in the answer's order; items without a version are dropped.
std::vector<VersionKey> ParseVersions(const boost::json::value& element) {
    std::vector<VersionKey> versions;
    const auto* list = Detail::FindMember(element, "Versions");
    if (list == nullptr || !list->is_array()) {
        return versions;
    }
    for (const auto& item : list->get_array()) {
        Detail::RequireObject(item, "of a version");
        const auto textOf = [&](std::string_view name) {
            const auto* member = Detail::FindMember(item, name);
            return member != nullptr ? Detail::TextOrEmpty(*member, name) : std::string();
        };
        VersionKey key{textOf("PackageVersion"), textOf("Channel")};
        // textOf returns a string even for a missing member, so Version holds a value here and can
        // be dereferenced; a missing PackageVersion shows up as "".
        if (!key.Version->empty()) {
            versions.push_back(std::move(key));
        }
    }
    return versions;
}

} // namespace

void RestSource::SortVersionsDesc(std::vector<VersionKey>& versions) {
    // A stable sort: the order is no strict weak ordering over every spelling a server may send,
    // and the merge sort stays within the list whatever the comparison answers.
    std::stable_sort(versions.begin(), versions.end(), [](const VersionKey& a, const VersionKey& b) {
        // The arguments are swapped, b before a, which puts the higher version first. A record
        // without a version compares as "", and versions that compare equal keep the order the
        // server sent them in.
        return CompareVersionStrings(b.Version.value_or(""), a.Version.value_or("")) < 0;
    });
}

// The order of ClientContracts decides, not the server's: if the client listed B before A and the
// server sent A, B, the answer is B. Names must match exactly. With none in common the result is
// empty, which Search turns into an error.
Text RestSource::ChooseContract(const std::vector<std::string>& serverVersions) {
    for (const auto contract : ClientContracts) {
        if (std::find(serverVersions.begin(), serverVersions.end(), contract) != serverVersions.end()) {
            return std::string(contract);
        }
    }
    return std::nullopt;
}

// The number of results to ask the server for. A lookup asks for 2 whatever Count says; otherwise
// 50 is the floor, so Count 10 gives 50, Count 200 gives 200 and no Count gives 50. Search uses
// the same value for the request and for judging truncation, so the two must keep coming from
// here.
std::int32_t RestSource::SourceFetchResults(const PackageQuery& query, SearchSemantics mode) {
    if (mode == SearchSemantics::Lookup) {
        return 2;
    }
    return query.Count ? std::max<std::int32_t>(*query.Count, 50) : 50;
}

std::string RestSource::BuildSearchBody(const PackageQuery& query, const RestInformation& information,
                                        SearchSemantics mode) {
    boost::json::object body;
    body["MaximumResults"] = SourceFetchResults(query, mode);
    boost::json::array filters;
    const std::string_view matchType = MatchTypeOf(query);

    // A lookup sends its keyword as three exact filters instead of a "Query" member, and returns
    // before Id, Name, Moniker, Tag and Command are looked at. A lookup without a keyword falls
    // through to the general form below, still limited to 2 results.
    if (IsSet(query.Query) && mode == SearchSemantics::Lookup) {
        for (const auto field : {"PackageIdentifier", "PackageName", "Moniker"}) {
            filters.push_back(Filter(field, *query.Query, "Exact"));
        }
        AppendRequiredFilters(filters, information);
        body["Filters"] = std::move(filters);
        return Lumapak::Core::Json::JsonWriter::WriteCompact(body);
    }
    if (IsSet(query.Query)) {
        boost::json::object keyword;
        keyword["KeyWord"] = *query.Query;
        keyword["MatchType"] = matchType;
        body["Query"] = std::move(keyword);
    }
    // The rows hold references into `query`, which outlives the loop. Tag and Command are matched
    // exactly even when the query as a whole asks for substrings.
    const struct {
        const Text& value;
        std::string_view field;
        std::string_view matchType;
    } fields[] = {{query.Id, "PackageIdentifier", matchType},
                  {query.Name, "PackageName", matchType},
                  {query.Moniker, "Moniker", matchType},
                  {query.Tag, "Tag", "Exact"},
                  {query.Command, "Command", "Exact"}};
    for (const auto& field : fields) {
        if (IsSet(field.value)) {
            filters.push_back(Filter(field.field, *field.value, field.matchType));
        }
    }
    AppendRequiredFilters(filters, information);
    // "Filters" is left out rather than sent as an empty array; a required market filter alone is
    // enough to have it written.
    if (!filters.empty()) {
        body["Filters"] = std::move(filters);
    }
    return Lumapak::Core::Json::JsonWriter::WriteCompact(body);
}

// Maps each element of "Data" to one match, in the server's order. `query` does not filter
// anything here; it only supplies the text of MatchCriteria.
RestSource::RestSearchResult RestSource::ReadSearchResponse(std::string_view responseText, const PackageQuery& query,
                                                            std::int32_t fetchLimit) {
    const boost::json::value root = Detail::ParseRestJson(responseText);
    RestSearchResult result;
    const auto* data = Detail::FindMember(root, "Data");
    if (data == nullptr || !data->is_array()) {
        return result;
    }
    for (const auto& element : data->get_array()) {
        Detail::RequireObject(element, "of a search result");
        RestMatchResult match;
        const auto* identifier = Detail::FindMember(element, "PackageIdentifier");
        // A result without an identifier fails the whole answer, while a missing name only falls
        // back to the identifier below.
        if (identifier == nullptr) {
            throw Lumapak::Core::KeyNotFoundError("A search result has no PackageIdentifier.");
        }
        match.PackageId = Detail::TextOrEmpty(*identifier, "PackageIdentifier");
        const auto* name = Detail::FindMember(element, "PackageName");
        match.PackageName = name != nullptr ? Text(Detail::TextOrEmpty(*name, "PackageName")) : match.PackageId;
        auto versions = ParseVersions(element);
        SortVersionsDesc(versions);
        // Read before the next line moves the list away. The sort has put the highest version
        // first; "?" stands in when no item carried a version.
        match.LatestVersion = versions.empty() ? VersionKey{std::string("?"), std::string()} : versions.front();
        match.Versions = MakeList(std::move(versions));
        if (const auto* moniker = Detail::FindMember(element, "Moniker"); moniker != nullptr && !moniker->is_null()) {
            match.Moniker = Detail::TextOrEmpty(*moniker, "Moniker");
        }
        // Tag takes precedence when both Tag and Command are set.
        if (IsSet(query.Tag)) {
            match.MatchCriteria = "Tag: " + *query.Tag;
        } else if (IsSet(query.Command)) {
            match.MatchCriteria = "Command: " + *query.Command;
        }
        result.Matches->push_back(std::move(match));
    }
    // A full page cannot be told from a cut one, so reaching the limit already counts: with a
    // limit of 50, 50 matches are reported as truncated and 49 are not.
    result.Truncated = static_cast<std::int64_t>(result.Matches->size()) >= fetchLimit;
    return result;
}

RestSource::RestSearchResult RestSource::Search(const Net::HttpClient& client, const SourceRecord& source,
                                                const PackageQuery& query, const RestInformation& information,
                                                SearchSemantics mode) {
    // The contract is settled before anything is sent. A server that lists no versions is handled
    // as an empty list, so it ends in the error below and not in a request.
    const Text contract = ChooseContract(information.ServerSupportedVersions ? *information.ServerSupportedVersions
                                                                             : std::vector<std::string>{});
    if (!contract) {
        throw Lumapak::Core::InvalidOperationError("No compatible REST contract for " + source.Name.value_or(""));
    }
    const auto address = Detail::RestEndpoint(source, "/manifestSearch");
    const std::string response =
        Detail::SendRestRequest(client, address, {{"Version", *contract}}, BuildSearchBody(query, information, mode));
    return ReadSearchResponse(response, query, SourceFetchResults(query, mode));
}

} // namespace Vestrel::Tamsel::Core

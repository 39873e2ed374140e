/*
 * Runs a package query against the configured sources and gathers the hits into one list.
 * SearchLocated picks the source indexes and SearchSource hands each one to the search for its
 * kind. Each hit pairs the fields for display with a locator, from which the manifest is read
 * later. A source that fails adds a warning and a failure entry, and the remaining sources are
 * still searched. Indexes are positions in store_.Sources, so they hold only while that list keeps
 * its order.
 */
#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/CoreErrors.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Text/TrailingSlashes.h"

#include <algorithm>
#include <numeric>

namespace Vestrel::Tamsel::Core {

namespace Text_ = Lumapak::Core::Text;

namespace {

constexpr std::int32_t DefaultSearchCount = 50;

// An empty text becomes an absent one, so an empty channel column is not shown as a channel.
Text NonEmpty(const std::string& text) { return text.empty() ? Text() : Text(text); }
Text NonEmpty(const Text& text) { return text && !text->empty() ? text : Text(); }

// Trailing slashes go because callers append a path that starts with one: "base/" and
// "/information" give "base/information". An absent argument counts as empty text.
std::string TrimmedBase(const Text& arg) {
    return std::string(Lumapak::Core::Text::WithoutTrailingSlashes(arg.value_or("")));
}

} // namespace

// The whole list is tried by name before any identifier, so a later source with a matching name
// wins over an earlier one with a matching identifier. The result holds exactly one index; no
// match throws instead of giving an empty list. The Explicit flag is not looked at, so naming a
// source is the way to reach an explicit one.
std::vector<std::int32_t> Repository::ResolveSourceIndexes(const std::string& sourceName) const {
    const auto& sources = *store_.Sources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].Name && Text_::EqualsIgnoreCase(*sources[i].Name, sourceName)) {
            return {static_cast<std::int32_t>(i)};
        }
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].Identifier && Text_::EqualsIgnoreCase(*sources[i].Identifier, sourceName)) {
            return {static_cast<std::int32_t>(i)};
        }
    }
    throw Lumapak::Core::InvalidOperationError("Source '" + sourceName + "' not found.");
}

// Without a name, explicit sources are left out and the others come highest priority first.
std::vector<std::int32_t> Repository::ResolveSearchSourceIndexes(const Text& sourceName) const {
    if (sourceName) {
        return ResolveSourceIndexes(*sourceName);
    }
    const auto& sources = *store_.Sources;
    std::vector<std::int32_t> indexes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].Explicit) {
            indexes.push_back(static_cast<std::int32_t>(i));
        }
    }
    // The sort is stable, so equal priorities keep their configured order: priorities 0, 5, 5 at
    // indexes 0, 1, 2 give 1, 2, 0. Matches are later appended in this order, and it settles ties
    // between equal scores.
    std::stable_sort(indexes.begin(), indexes.end(),
                     [&](std::int32_t a, std::int32_t b) { return sources[a].Priority > sources[b].Priority; });
    return indexes;
}

// An unknown source name throws from here, because the indexes are resolved before the loop that
// catches errors per source. Ranking and the count limit apply under Search semantics only; other
// semantics return the matches in source order.
LocatedSearchResult Repository::SearchLocated(const PackageQuery& query, SearchSemantics semantics) {
    const std::vector<std::int32_t> indexes = ResolveSearchSourceIndexes(query.Source);
    LocatedSearchResult result;
    for (const std::int32_t index : indexes) {
        std::exception_ptr failure;
        try {
            SourceSearchHits hits = SearchSource(index, query, semantics);
            result.Matches.insert(result.Matches.end(), std::make_move_iterator(hits.Matches.begin()),
                                  std::make_move_iterator(hits.Matches.end()));
            result.Truncated = result.Truncated || hits.Truncated;
            // Success skips the reporting below, so failure is non-null from there on.
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        // Reported outside the handler, so an error of the Diagnostics callback ends the search.
        std::string operation = "search";
        // The error is thrown again only to learn which step failed. A SourceOperationException
        // names it, for example "information"; other errors keep "search". The name later decides
        // which request address the warning shows.
        try {
            std::rethrow_exception(failure);
        } catch (const SourceOperationException& e) {
            operation = e.Operation();
        } catch (...) {
        }
        // The warning is built from the underlying error, so its message and type describe the
        // real cause and not the wrapper.
        const std::exception_ptr cause = UnwrapSourceOperationException(failure);
        RepositoryWarning warning = CreateSourceWarning(index, operation, cause);
        result.Warnings.push_back("Failed when searching source '" + warning.SourceName.value_or("") +
                                  "'; results will not be included: " + warning.Message.value_or(""));
        // The cause is kept beside the warning so that callers which find no match can throw it
        // on.
        result.Failures.push_back(SourceSearchFailure{warning, cause});
        EmitDiagnostic(warning);
    }
    if (semantics == SearchSemantics::Search) {
        // Scores are taken before any match is moved and stay tied to the original positions.
        // Sorting positions instead of matches keeps the two aligned: scores 30, 140, 50 give the
        // order 1, 2, 0.
        std::vector<std::int32_t> scores;
        scores.reserve(result.Matches.size());
        for (const auto& match : result.Matches) {
            scores.push_back(SearchMatchSortScore(match.Display, query));
        }
        std::vector<std::size_t> order(result.Matches.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
        std::vector<LocatedMatch> sorted;
        sorted.reserve(order.size());
        for (const std::size_t i : order) {
            sorted.push_back(std::move(result.Matches[i]));
        }
        // A negative count is raised to 0 before the cast, since -1 as an unsigned size would be a
        // huge limit. A count of 0 thus returns no matches, and marks the result truncated if
        // there were some.
        const std::size_t limit = static_cast<std::size_t>(std::max(0, query.Count.value_or(DefaultSearchCount)));
        if (sorted.size() > limit) {
            sorted.resize(limit);
            result.Truncated = true;
        }
        result.Matches = std::move(sorted);
    }
    return result;
}

// An index outside the list throws from at(); a kind that neither case covers gives empty hits.
SourceSearchHits Repository::SearchSource(std::int32_t sourceIndex, const PackageQuery& query,
                                          SearchSemantics semantics) {
    switch (store_.Sources->at(sourceIndex).Kind) {
    case SourceKind::PreIndexed: return SearchPreindexed(sourceIndex, query, semantics);
    case SourceKind::Rest: return SearchRest(sourceIndex, query, semantics);
    }
    return {};
}

// The schema 2 query runs first and any exception from it leads to the schema 1 query, whose own
// errors go to the caller. Both read through the one connection, which stays open until the method
// returns.
SourceSearchHits Repository::SearchPreindexed(std::int32_t sourceIndex, const PackageQuery& query,
                                              SearchSemantics semantics) {
    const SourceRecord& source = store_.Sources->at(sourceIndex);
    const PreIndexedConnection opened = OpenPreindexedConnection(sourceIndex);
    SourceSearchHits hits;
    const auto display = [&](const std::string& id, const std::string& name, const Text& moniker, const Text& version,
                             const Text& channel, const Text& criteria) {
        SearchMatch match;
        match.SourceName = source.Name;
        match.SourceKind = source.Kind;
        match.Id = id;
        match.Name = name;
        match.Moniker = moniker;
        match.Version = version;
        match.Channel = channel;
        match.MatchCriteria = criteria;
        return match;
    };
    // Empty means that the query threw. A schema 2 query that succeeds with no rows is still the
    // answer, and schema 1 is then not tried.
    std::optional<PreIndexedSource::SearchResult<PreIndexedSource::V2MatchRow>> v2;
    try {
        v2 = PreIndexedSource::SearchV2(opened.Connection, query, semantics);
    } catch (...) {
        // A schema 1 index has no schema 2 tables.
    }
    if (v2) {
        // The locator stores a row id of the index just read. ManifestForMatch therefore searches
        // again after a refresh instead of reusing it.
        for (const auto& row : v2->Rows) {
            hits.Matches.push_back(
                LocatedMatch{display(row.Id, row.Name, row.Moniker, row.Version, Text(), row.MatchCriteria),
                             sourceIndex, std::make_shared<PreIndexedV2Locator>(row.PackageRowId, row.PackageHash)});
        }
        hits.Truncated = v2->Truncated;
        return hits;
    }
    const auto v1 = PreIndexedSource::SearchV1(opened.Connection, query, semantics);
    // Only schema 1 rows carry a channel; schema 2 hits are given an absent one.
    for (const auto& row : v1.Rows) {
        hits.Matches.push_back(
            LocatedMatch{display(row.Id, row.Name, row.Moniker, row.Version, NonEmpty(row.Channel), row.MatchCriteria),
                         sourceIndex, std::make_shared<PreIndexedV1Locator>(row.PackageRowId)});
    }
    hits.Truncated = v1.Truncated;
    return hits;
}

// The source information has to be loaded first because the search takes it as input. Each step
// wraps its errors under its own operation name, which SearchLocated reads back for the warning.
SourceSearchHits Repository::SearchRest(std::int32_t sourceIndex, const PackageQuery& query,
                                        SearchSemantics semantics) {
    const SourceRecord& source = store_.Sources->at(sourceIndex);
    RestSource::RestInformation information;
    try {
        information = RestSource::LoadInformation(Http(), source, appRoot_, UsesSourceIdentifiers());
    } catch (...) {
        throw SourceOperationException("information", std::current_exception());
    }
    RestSource::RestSearchResult found;
    try {
        found = RestSource::Search(Http(), source, query, information, semantics);
    } catch (...) {
        throw SourceOperationException("search", std::current_exception());
    }
    SourceSearchHits hits;
    // The version shown is the latest one, while the full version list goes into the locator,
    // where ManifestForMatch picks from it.
    for (const auto& row : *found.Matches) {
        SearchMatch match;
        match.SourceName = source.Name;
        match.SourceKind = source.Kind;
        match.Id = row.PackageId;
        match.Name = row.PackageName;
        match.Moniker = row.Moniker;
        match.Version = row.LatestVersion.Version;
        match.Channel = NonEmpty(row.LatestVersion.Channel);
        match.MatchCriteria = row.MatchCriteria;
        hits.Matches.push_back(
            LocatedMatch{std::move(match), sourceIndex, std::make_shared<RestLocator>(row.PackageId, row.Versions)});
    }
    hits.Truncated = found.Truncated;
    return hits;
}

// The error must not be null, since it is thrown again to find its type. Everything about the
// source is filled in first, so even an error of unknown type yields a warning that names the
// source and the step.
RepositoryWarning Repository::CreateSourceWarning(std::int32_t sourceIndex, const std::string& operation,
                                                  const std::exception_ptr& error) const {
    const SourceRecord& source = store_.Sources->at(sourceIndex);
    RepositoryWarning warning;
    warning.Operation = operation;
    warning.SourceName = source.Name;
    warning.SourceKind = source.Kind;
    warning.SourceArg = source.Arg;
    warning.SourceIdentifier = source.Identifier;
    warning.RequestUri = SourceRequestUri(source, operation);
    warning.CachePath = SourceDiagnosticCachePath(source);
    // Handlers are tried in order, and only the HTTP one fills in a status code, so it stands
    // first.
    try {
        std::rethrow_exception(error);
    } catch (const Lumapak::Core::Net::HttpRequestError& e) {
        warning.Message = std::string(e.what());
        warning.ExceptionType = e.TypeName();
        // The status error of a source file keeps its status apart from the client's own errors.
        if (const auto* status = dynamic_cast<const HttpStatusError*>(&e)) {
            warning.HttpStatusCode = status->StatusCode();
        } else if (e.StatusCode()) {
            warning.HttpStatusCode = *e.StatusCode();
        }
    } catch (const std::exception& e) {
        warning.Message = std::string(e.what());
        warning.ExceptionType = Lumapak::Core::ErrorTypeName(e);
    } catch (...) {
        warning.Message = std::string("unknown error");
        warning.ExceptionType = std::string("unknown");
    }
    return warning;
}

// Gives the endpoint of the step, not the full request: the "manifest" address carries no package
// id. An unlisted operation, or a source that is not REST, gives the argument unchanged, trailing
// slashes included.
Text Repository::SourceRequestUri(const SourceRecord& source, std::string_view operation) {
    if (source.Kind != SourceKind::Rest) {
        return source.Arg;
    }
    if (operation == "search") {
        return TrimmedBase(source.Arg) + "/manifestSearch";
    }
    if (operation == "manifest") {
        return TrimmedBase(source.Arg) + "/packageManifests";
    }
    if (operation == "information") {
        return TrimmedBase(source.Arg) + "/information";
    }
    return source.Arg;
}

// The path is only composed here; whether the file exists is not checked.
Text Repository::SourceDiagnosticCachePath(const SourceRecord& source) const {
    const auto folder = [&] { return SourceStoreManager::SourceStateDir(source, appRoot_, UsesSourceIdentifiers()); };
    switch (source.Kind) {
    case SourceKind::PreIndexed: return Lumapak::Platform::PathToUtf8(folder() / "index.db");
    case SourceKind::Rest: return Lumapak::Platform::PathToUtf8(folder() / "rest_info.json");
    }
    return Text();
}

// Both the holder and the callback in it may be empty, and then the warning is dropped. Exceptions
// from the callback pass through to the caller.
void Repository::EmitDiagnostic(const RepositoryWarning& warning) const {
    if (diagnostics_ && *diagnostics_) {
        (*diagnostics_)(warning);
    }
}

// Takes off one wrapper at most. A wrapper without an inner error is returned itself, so a
// non-null input never turns into null.
std::exception_ptr Repository::UnwrapSourceOperationException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SourceOperationException& e) {
        return e.Inner() ? e.Inner() : error;
    } catch (...) {
        return error;
    }
}

// The score is the best single match, not a sum. With the query "git", a name "Git" scores 140; a
// pre-indexed source makes it 145, and an unknown version brings that down to 135.
std::int32_t Repository::SearchMatchSortScore(const SearchMatch& match, const PackageQuery& query) {
    const bool exact = query.Exact;
    std::int32_t score = 0;
    // An absent value or filter leaves the score alone, so the calls below need no checks of their
    // own.
    const auto raise = [&](const Text& value, const Text& text, std::int32_t equal, std::int32_t prefix,
                           std::int32_t contains) {
        if (value && text) {
            score = std::max(score, ScoreTextMatch(*value, *text, exact, equal, prefix, contains));
        }
    };
    // What a hit matched on counts by how closely it matched: an identifier the caller named
    // outranks a name, which outranks free text; among each, equal over prefix over contained.
    raise(match.Name, query.Query, 140, 50, 30);
    raise(match.Id, query.Query, 135, 45, 25);
    raise(match.Moniker, query.Query, 130, 55, 35);
    raise(match.Id, query.Id, 220, 200, 180);
    raise(match.Name, query.Name, 210, 190, 170);
    raise(match.Moniker, query.Moniker, 205, 185, 165);
    std::string field;
    std::string value;
    // Tags and commands count only when the source reported them as what it matched on. The field
    // name is compared with case.
    if (TryParseMatchCriteria(match.MatchCriteria, field, value)) {
        if (field == "Tag") {
            raise(value, query.Tag, 160, 150, 140);
        } else if (field == "Command") {
            raise(value, query.Command, 155, 145, 135);
        }
    }
    // The bonus is added to a score of 0 as well. It is small enough to act mainly between close
    // matches: a contained name gets 30 from a REST source and 35 from a pre-indexed one.
    if (match.SourceKind == SourceKind::PreIndexed) {
        score += 5;
    }
    // The floor of 0 matters for weak hits: 5 minus 10 gives 0, not -5.
    if (SearchMatchHasUnknownVersion(match)) {
        score = std::max(0, score - 10);
    }
    return score;
}

// The tests go from narrow to wide, because an equal text is also a prefix and a prefix is also
// contained. For the value "GitHub", "github" is equal, "git" a prefix and "hub" contained. With
// exact set, the last two score 0.
std::int32_t Repository::ScoreTextMatch(std::string_view value, std::string_view text, bool exact, std::int32_t equal,
                                        std::int32_t prefix, std::int32_t contains) {
    if (Text_::EqualsIgnoreCase(value, text)) {
        return equal;
    }
    if (exact) {
        return 0;
    }
    if (Text_::StartsWithIgnoreCase(value, text)) {
        return prefix;
    }
    if (Text_::ContainsIgnoreCase(value, text)) {
        return contains;
    }
    return 0;
}

// Splits at the first colon: "Tag: cli" gives "Tag" and "cli", and "Tag:a:b" gives "Tag" and
// "a:b". Texts such as ":cli" and "Tag:" are refused, and the outputs are then left untouched.
bool Repository::TryParseMatchCriteria(const Text& text, std::string& field, std::string& value) {
    if (!text || text->empty()) {
        return false;
    }
    const auto colon = text->find(':');
    // The empty text was turned away above, so size() - 1 cannot wrap around.
    if (colon == std::string::npos || colon == 0 || colon >= text->size() - 1) {
        return false;
    }
    field = text->substr(0, colon);
    value = std::string(Text_::TrimStart(std::string_view(*text).substr(colon + 1)));
    return true;
}

// An absent version does not count as unknown; only the word itself does, in any case.
bool Repository::SearchMatchHasUnknownVersion(const SearchMatch& match) {
    return match.Version && Text_::ToLowerAscii(*match.Version) == "unknown";
}

} // namespace Vestrel::Tamsel::Core

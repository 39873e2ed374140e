/*
 * Turns a query into one package with its manifest and a selected installer. A lookup must leave a
 * single match, whose locator type tells ManifestForMatch how to reach the manifest. For a
 * pre-indexed source, a requested version that the index lacks can lead to a refresh, a new search
 * and one more read. Failures while reading the manifest or selecting the installer are sent to
 * diagnostics and then thrown as SourceSearchException.
 */
#include "Lumapak/Platform/PathText.h"
#include "Vestrel/Tamsel/Core/CoreErrors.h"
#include "Vestrel/Tamsel/Core/InstallerSelection.h"
#include "Vestrel/Tamsel/Core/ManifestYaml.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace {

using Lumapak::Core::InvalidOperationError;
using V1Row = PreIndexedSource::V1VersionRow;
using V2Entry = PreIndexedSource::V2VersionDataEntry;

constexpr std::string_view NoMatchMessage = "no package matched the supplied query";

std::string Or(const Text& text) { return text.value_or(std::string()); }

// Newest first by the core's version order; equal versions keep their order.
template <class T, class VersionOf> void SortNewestFirst(std::vector<T>& items, VersionOf versionOf) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        return RestSource::CompareVersionStrings(versionOf(a), versionOf(b)) > 0;
    });
}

// Marked noreturn because SelectV1Version and SelectRestVersion end in this call without returning
// a value.
[[noreturn]] void ChannelNotFound(const std::string& channel, const Text& id, const Text& source) {
    throw InvalidOperationError("Channel '" + channel + "' was not found for package '" + Or(id) + "' in source '" +
                                Or(source) + "'.");
}

// The rows are taken by value because they are sorted in place. A requested version must match as
// text: "1.0" does not find "1.0.0", although the version order treats them as equal. Without a
// channel, the first row with that version is taken.
V1Row SelectV1Version(std::vector<V1Row> rows, const Text& version, const Text& channel, const Text& id,
                      const Text& source) {
    if (rows.empty()) {
        throw InvalidOperationError("No versions found");
    }
    if (version) {
        for (const auto& row : rows) {
            if (row.Version == *version && (!channel || row.Channel == *channel)) {
                return row;
            }
        }
        // The exception type matters: ManifestForMatch catches exactly this one to consider a
        // refresh. An empty list or an unknown channel raises another type and ends the read.
        throw MissingPackageVersionException(id, source, version, channel);
    }
    // The rows come in text order ("9.0" above "10.0"); the highest version is what is shown.
    SortNewestFirst(rows, [](const V1Row& row) -> std::string_view { return row.Version; });
    if (!channel) {
        return rows.front();
    }
    // The rows are sorted by now, so the first one in the channel is its newest. With 2.0 in
    // "beta" and 1.9 in "stable", asking for "stable" gives 1.9.
    for (const auto& row : rows) {
        if (row.Channel == *channel) {
            return row;
        }
    }
    ChannelNotFound(*channel, id, source);
}

// Follows SelectV1Version, except that a channel is refused outright, even together with a version
// that exists, instead of being silently ignored.
V2Entry SelectV2Version(std::vector<V2Entry> entries, const Text& version, const Text& channel, const Text& id,
                        const Text& source) {
    if (entries.empty()) {
        throw InvalidOperationError("No versions found");
    }
    if (channel) {
        throw InvalidOperationError("Channel '" + *channel + "' cannot be matched for package '" + Or(id) +
                                    "' in pre-indexed V2 source '" + Or(source) +
                                    "' because the local source index does not include channel metadata.");
    }
    if (version) {
        for (const auto& entry : entries) {
            if (entry.Version == *version) {
                return entry;
            }
        }
        throw MissingPackageVersionException(id, source, version, Text());
    }
    SortNewestFirst(entries, [](const V2Entry& entry) -> std::string_view { return entry.Version; });
    return entries.front();
}

// Version and channel of a key are optional. A key that lacks one never equals a requested value,
// so it can be chosen only when that value was not asked for.
VersionKey SelectRestVersion(std::vector<VersionKey> keys, const Text& version, const Text& channel, const Text& id,
                             const Text& source) {
    if (keys.empty()) {
        throw InvalidOperationError("No versions found");
    }
    if (version) {
        for (const auto& key : keys) {
            if (key.Version == version && (!channel || key.Channel == channel)) {
                return key;
            }
        }
        throw MissingPackageVersionException(id, source, version, channel);
    }
    // A key without a version is compared as empty text. The view points into the key, which is
    // why the key is taken by reference.
    SortNewestFirst(keys, [](const VersionKey& key) -> std::string_view {
        return key.Version ? std::string_view(*key.Version) : std::string_view();
    });
    if (!channel) {
        return keys.front();
    }
    for (const auto& key : keys) {
        if (key.Channel == channel) {
            return key;
        }
    }
    ChannelNotFound(*channel, id, source);
}

std::vector<SearchMatch> Displays(const std::vector<LocatedMatch>& matches) {
    std::vector<SearchMatch> displays;
    for (const auto& match : matches) {
        displays.push_back(match.Display);
    }
    return displays;
}

std::vector<RepositoryWarning> WarningsOf(const std::vector<SourceSearchFailure>& failures) {
    std::vector<RepositoryWarning> warnings;
    for (const auto& failure : failures) {
        warnings.push_back(failure.Warning);
    }
    return warnings;
}

// An empty vector becomes an empty list, not a null pointer, so readers of the result need no null
// check.
template <class T> SharedList<T> ListOf(std::vector<T> items) {
    return std::make_shared<std::vector<T>>(std::move(items));
}

} // namespace

// SearchLocated does not cut the list to the query's count under Lookup, so a small count cannot
// hide that several packages matched.
ShowResult Repository::Show(const PackageQuery& query) {
    SingleShowMatch found = FindSingleMatchForShow(query, SearchSemantics::Lookup);
    return CreateShowResult(found.Match, query, std::move(found.Warnings), std::move(found.SourceWarnings));
}

// A search limited to "winget" that finds nothing is repeated over the non-explicit sources. The
// first result can be dropped whole, because the retry requires it to have no failures and thus no
// warnings.
SingleShowMatch Repository::FindSingleMatchForShow(const PackageQuery& query, SearchSemantics semantics) {
    const LocatedSearchResult result = SearchLocated(query, semantics);
    if (ShouldRetryShowAcrossSystemWingetSources(query, result)) {
        PackageQuery everywhere = query;
        everywhere.Source.reset();
        // The second search names no source, so if it finds nothing, the general no-match error is
        // raised even when a source failed.
        return SingleMatchFromLocated(SearchLocated(everywhere, semantics), false);
    }
    return SingleMatchFromLocated(result, query.Source.has_value());
}

// A search with a failure is not retried, so that the failure of the named source is what gets
// reported. Private mode rules the retry out altogether.
bool Repository::ShouldRetryShowAcrossSystemWingetSources(const PackageQuery& query,
                                                          const LocatedSearchResult& result) const {
    return mode_ != EffectiveSourceMode::Private && query.Source &&
           Lumapak::Core::Text::EqualsIgnoreCase(*query.Source, "winget") && result.Matches.empty() &&
           result.Failures.empty();
}

// Matches are looked at before failures: one match succeeds even if another source failed, and
// that failure travels along as a warning. Only with no match does reportSourceFailure decide
// between the source's error and the general one.
SingleShowMatch Repository::SingleMatchFromLocated(const LocatedSearchResult& result, bool reportSourceFailure) {
    if (result.Matches.size() == 1) {
        return SingleShowMatch{result.Matches.front(), result.Warnings, WarningsOf(result.Failures)};
    }
    if (result.Matches.size() > 1) {
        throw MultiplePackageMatchesException(Displays(result.Matches));
    }
    if (reportSourceFailure && !result.Failures.empty()) {
        throw SourceSearchException(result.Failures.front().Warning, result.Failures.front().Exception);
    }
    throw InvalidOperationError(std::string(NoMatchMessage));
}

// Sources are asked one at a time in priority order, and the first with a match ends the search. A
// package present in two sources is therefore not ambiguous here, unlike in Show; two matches
// within one source still are.
ShowResult Repository::ShowFirstMatchAcrossSources(const PackageQuery& query) {
    if (query.Source) {
        return Show(query);
    }
    std::vector<std::string> warnings;
    std::vector<SourceSearchFailure> failures;
    for (const std::int32_t index : ResolveSearchSourceIndexes(Text())) {
        PackageQuery inSource = query;
        inSource.Source = store_.Sources->at(index).Name;
        LocatedSearchResult result = SearchLocated(inSource, SearchSemantics::Lookup);
        // Collected before the matches are checked, so problems of sources tried earlier are
        // reported with a later success.
        warnings.insert(warnings.end(), result.Warnings.begin(), result.Warnings.end());
        failures.insert(failures.end(), result.Failures.begin(), result.Failures.end());
        if (result.Matches.empty()) {
            continue;
        }
        if (result.Matches.size() > 1) {
            throw MultiplePackageMatchesException(Displays(result.Matches));
        }
        // The original query is enough here, because the match itself carries the index of its
        // source.
        return CreateShowResult(result.Matches.front(), query, std::move(warnings), WarningsOf(failures));
    }
    // Reached only when no source had a match. The first failure belongs to the failed source with
    // the highest priority.
    if (!failures.empty()) {
        throw SourceSearchException(failures.front().Warning, failures.front().Exception);
    }
    throw InvalidOperationError(std::string(NoMatchMessage));
}

// Manifest reading and installer selection share one try block, so an error in either is reported
// as a "manifest" failure of the match's source.
ShowResult Repository::CreateShowResult(const LocatedMatch& match, const PackageQuery& query,
                                        std::vector<std::string> warnings,
                                        std::vector<RepositoryWarning> sourceWarnings) {
    ManifestAnswer answer;
    std::optional<Installer> installer;
    std::exception_ptr failure;
    try {
        answer = ManifestForMatch(match, query, true);
        installer = InstallerSelection::SelectInstaller(*answer.Manifest.Installers, query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The diagnostic goes out before the throw, so listeners learn of the failure even if the
        // caller handles the exception. The exception takes the warning by move, so it must come
        // last.
        RepositoryWarning warning = CreateSourceWarning(match.SourceIndex, "manifest", failure);
        EmitDiagnostic(warning);
        throw SourceSearchException(std::move(warning), UnwrapSourceOperationException(failure));
    }
    ShowResult result;
    result.Package = match.Display;
    result.Manifest = std::move(answer.Manifest);
    result.SelectedInstaller = std::move(installer);
    result.CachedFiles = ListOf(std::move(answer.CachedFiles));
    result.Warnings = ListOf(std::move(warnings));
    result.SourceWarnings = ListOf(std::move(sourceWarnings));
    result.StructuredDocument = std::move(answer.Document);
    return result;
}

// Reads the manifest of one match. allowRefresh is true on the first call and false when the
// method calls itself after a refresh, which bounds the recursion to one step.
ManifestAnswer Repository::ManifestForMatch(const LocatedMatch& match, const PackageQuery& query, bool allowRefresh) {
    const std::int32_t index = match.SourceIndex;
    // A copy, not a reference, so the name and identity used after the refresh below are those the
    // read began with.
    const SourceRecord source = store_.Sources->at(index);
    if (const auto* rest = dynamic_cast<const RestLocator*>(match.Locator.get())) {
        const auto information = RestSource::LoadInformation(Http(), source, appRoot_, UsesSourceIdentifiers());
        // A locator without a version list counts as one with an empty list, which ends in "No
        // versions found".
        const VersionKey key = SelectRestVersion(rest->Versions ? *rest->Versions : std::vector<VersionKey>{},
                                                 query.Version, query.Channel, match.Display.Id, source.Name);
        auto fetched = RestSource::FetchManifestWithDocuments(Http(), source, information, Or(rest->PackageId),
                                                              key.Version, key.Channel);
        // No refresh is ever tried for a REST source.
        return ManifestAnswer{std::move(fetched.Manifest),
                              std::make_shared<const PlainValue>(PlainValue(std::move(fetched.Documents))),
                              {}};
    }
    // A null locator fails both casts and is rejected along with unknown types.
    const auto* v1 = dynamic_cast<const PreIndexedV1Locator*>(match.Locator.get());
    const auto* v2 = dynamic_cast<const PreIndexedV2Locator*>(match.Locator.get());
    if (!v1 && !v2) {
        throw InvalidOperationError("Unknown locator type");
    }
    // These two outlive the block below, so the decision about a refresh can be made after the
    // connection is closed.
    std::optional<MissingPackageVersionException> missing;
    PreIndexedRefreshOutcome outcome;
    {
        PreIndexedConnection opened = OpenPreindexedConnection(index);
        outcome = opened.Outcome;
        try {
            if (v1) {
                // The index supplies the chosen row, the file's relative path and its hash; the
                // file itself then comes through the source cache.
                V1Row row = SelectV1Version(PreIndexedSource::QueryV1Versions(opened.Connection, v1->PackageRowId),
                                            query.Version, query.Channel, match.Display.Id, source.Name);
                const std::string path = PreIndexedSource::ResolveV1RelativePath(opened.Connection, row.PathPart);
                const std::string bytes = PreIndexedSource::GetCachedSourceFile(
                    Http(), PreIndexedSource::CacheKindV1Manifest, source, path, Text(row.ManifestHash), appRoot_);
                Manifest manifest = ManifestYaml::ParseYamlManifest(bytes);
                // Version and channel from the index replace those in the file, so the manifest
                // agrees with the row that was selected.
                manifest.Version = row.Version;
                manifest.Channel = row.Channel;
                return ManifestAnswer{
                    std::move(manifest),
                    std::make_shared<const PlainValue>(ManifestYaml::ParseYamlManifestDocuments(bytes)),
                    {}};
            }
            // Schema 2 needs an extra step: the version list is a document of its own, loaded by
            // package hash, and its entries give path and hash of the manifest.
            auto data = PreIndexedSource::LoadV2VersionData(Http(), opened.Connection, source, v2->PackageRowId,
                                                            Or(v2->PackageHash), appRoot_);
            const V2Entry entry =
                SelectV2Version(data.Document.Entries, query.Version, query.Channel, match.Display.Id, source.Name);
            const std::string bytes =
                PreIndexedSource::GetCachedSourceFile(Http(), PreIndexedSource::CacheKindV2Manifest, source,
                                                      entry.RelativePath, Text(entry.Sha256), appRoot_);
            Manifest manifest = ManifestYaml::ParseYamlManifest(bytes);
            // Only the version is overwritten, since schema 2 entries have no channel.
            manifest.Version = entry.Version;
            return ManifestAnswer{std::move(manifest),
                                  std::make_shared<const PlainValue>(ManifestYaml::ParseYamlManifestDocuments(bytes)),
                                  {Lumapak::Platform::PathToUtf8(data.CachePath)}};
        } catch (const MissingPackageVersionException& e) {
            // A refresh is considered only for a requested version and only on the first pass;
            // otherwise the error goes straight to the caller.
            if (!allowRefresh || !query.Version) {
                throw;
            }
            missing.emplace(e);
        }
        // The connection closes here, before a refresh can replace the index file.
    }
    // If opening the index has just tried a refresh, a second one is not started. When that
    // refresh succeeded, the plain error stands; when it failed, its error is attached as the
    // cause. A reused earlier attempt goes on to the check below.
    if (outcome.Attempted && !outcome.ReusedRecentAttempt) {
        // The index was refreshed while opening it for this very read.
        if (!outcome.Exception) {
            throw *missing;
        }
        throw MissingPackageVersionException(*missing, outcome.Exception);
    }
    // After a recent successful refresh, the version is reported as missing without another
    // attempt.
    if (HasRecentSuccessfulPreindexedRefreshAttempt(source)) {
        throw *missing;
    }
    EmitPreindexedRefreshDiagnostic(index, match.Display.Id, missing->Version(), missing->Channel());
    try {
        RefreshPreindexedSource(index, true, true);
    } catch (...) {
        // A failed refresh is still reported as a missing version, with the refresh error attached
        // as its cause.
        throw MissingPackageVersionException(*missing, std::current_exception());
    }
    // The old locator holds a row id from the index before the refresh, so the package is looked
    // up anew. SearchPreindexed is called directly, which lets its errors reach the caller instead
    // of becoming warnings.
    PackageQuery inSource = query;
    inSource.Source = source.Name;
    const SourceSearchHits hits = SearchPreindexed(index, inSource, SearchSemantics::Lookup);
    // Points into hits, which must stay alive until the second read below returns.
    const LocatedMatch* again = nullptr;
    for (const auto& hit : hits.Matches) {
        if (hit.Display.Id && match.Display.Id &&
            Lumapak::Core::Text::EqualsIgnoreCase(*hit.Display.Id, *match.Display.Id)) {
            again = &hit;
            break;
        }
    }
    // If no id agrees, a single hit is accepted anyway, even with a different or absent id;
    // several hits are not guessed between.
    if (!again && hits.Matches.size() == 1) {
        again = &hits.Matches.front();
    }
    if (!again) {
        throw InvalidOperationError("Package '" + Or(match.Display.Id) + "' was not found in source '" +
                                    Or(source.Name) + "' after refreshing the pre-indexed source.");
    }
    // A version still missing after this read raises the plain error: one refresh per read.
    return ManifestForMatch(*again, query, false);
}

} // namespace Vestrel::Tamsel::Core

/*
 * Builds the list of installed packages, or of those with an upgrade when the query asks for it.
 * Repository::List collects the packages, ties them to source entries in several passes, filters
 * and sorts them, and turns the survivors into rows through ListMatchFromInstalled. An upgrade
 * listing then leaves out rows held back by a pin, while a plain listing clears available versions
 * on side-by-side duplicates. The passes fill Correlated in place, and the filters and row
 * building read it, so they have to run first. The InstalledListing helpers work only on the
 * values passed to them.
 */
#include "Vestrel/Tamsel/Core/InstalledListing.h"

#include "Vestrel/Tamsel/Core/InstalledCorrelation.h"
#include "Vestrel/Tamsel/Core/InstalledPackages.h"
#include "Vestrel/Tamsel/Core/NameCorrelation.h"
#include "Vestrel/Tamsel/Core/PinStore.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>

namespace Vestrel::Tamsel::Core {

namespace {

namespace Str = Lumapak::Core::Text;

// In mirror mode, a listing reloads the system source mirror first when it is older than this.
constexpr std::chrono::minutes kMirrorMaxAge{15};

// An absent value is compared as empty text, so a package that lacks the field fails a non-empty
// filter instead of slipping through.
bool TextMatches(const Text& value, const std::string& filter, bool exact) {
    const std::string_view text = value ? std::string_view(*value) : std::string_view();
    return exact ? Str::EqualsIgnoreCase(text, filter) : Str::ContainsIgnoreCase(text, filter);
}

// A version such as "> 1.2" is only a lower bound. HasUpgrade and ListMatchFromInstalled both
// offer no upgrade for it, because the installed version may already be the newer one.
bool BeginsWithGreater(const Text& version) { return version && Str::TrimStart(*version).starts_with('>'); }

bool IsUnknownVersion(const Text& version) { return version && Str::ToLowerAscii(*version) == "unknown"; }

int CompareVersions(const Text& a, const Text& b) {
    return RestSource::CompareVersionStrings(a.value_or(""), b.value_or(""));
}

// Source, ProductCode, Version and InstallScope do not count here: they are settled without
// searching the sources for candidates.
bool NeedsAvailableLookup(const ListQuery& query) {
    return query.Query || query.Id || query.Name || query.Moniker || query.Tag || query.Command;
}

PackageQuery PackageQueryFromListQuery(const ListQuery& query) {
    PackageQuery search;
    search.Query = query.Query;
    search.Id = query.Id;
    search.Name = query.Name;
    search.Moniker = query.Moniker;
    search.Tag = query.Tag;
    search.Command = query.Command;
    search.Source = query.Source;
    search.Exact = query.Exact;
    // The caller's own Count is not passed on, because it limits the finished rows. Used here, it
    // could cut off candidates that installed packages still have to be matched against.
    search.Count = 500;
    return search;
}

// The filters combine with AND, but inside Id and Query a hit on either the local or the
// correlated value is enough. A package with local id "ARP\Foo" correlated to "Example.Foo" is
// found by both ids, even with Exact set.
bool ListPackageMatches(const InstalledPackage& package, const ListQuery& query) {
    const auto& match = package.Correlated;
    const bool exact = query.Exact;
    if (query.Id && !TextMatches(package.LocalId, *query.Id, exact) &&
        !(match && TextMatches(match->Id, *query.Id, exact))) {
        return false;
    }
    if (query.Name && !TextMatches(package.Name, *query.Name, exact)) {
        return false;
    }
    if (query.ProductCode) {
        const auto& codes = *package.ProductCodes;
        // One equal code is enough; a package with an empty code list fails the filter.
        if (std::none_of(codes.begin(), codes.end(),
                         [&](const std::string& code) { return Str::EqualsIgnoreCase(code, *query.ProductCode); })) {
            return false;
        }
    }
    if (query.Version && !Str::EqualsIgnoreCase(package.InstalledVersion.value_or(""), *query.Version)) {
        return false;
    }
    if (query.Query && !TextMatches(package.Name, *query.Query, exact) &&
        !TextMatches(package.LocalId, *query.Query, exact) &&
        !(match && (TextMatches(match->Id, *query.Query, exact) || TextMatches(match->Name, *query.Query, exact)))) {
        return false;
    }
    // A package without a correlation has no source name, so a source filter removes it.
    if (query.Source && !(match && match->SourceName && Str::EqualsIgnoreCase(*match->SourceName, *query.Source))) {
        return false;
    }
    // No text is compared for these three here. Their values went to the source search through
    // PackageQueryFromListQuery, and this step only demands that the package has a correlation.
    if ((query.Moniker || query.Tag || query.Command) && !match) {
        return false;
    }
    return true;
}

bool HasUpgrade(const InstalledPackage& package) {
    if (BeginsWithGreater(package.InstalledVersion)) {
        return false;
    }
    return package.Correlated && package.Correlated->Version &&
           CompareVersions(package.Correlated->Version, package.InstalledVersion) > 0;
}

bool MatchesUpgradeFilter(const InstalledPackage& package, const ListQuery& query, bool needsLookup) {
    // Packages with either flag stay out of a general upgrade listing, but are considered again
    // once the query searches for something in particular.
    if ((package.CorrelatedRequiresExplicitUpgrade || package.CorrelatedLacksCompatibleInstaller) && !needsLookup) {
        return false;
    }
    if (HasUpgrade(package)) {
        return true;
    }
    // An unknown installed version cannot show that an upgrade exists, so such a package is listed
    // only on request and only when a source entry is known for it.
    return query.IncludeUnknown && IsUnknownVersion(package.InstalledVersion) && package.Correlated.has_value();
}

} // namespace

bool InstalledListing::VersionMatchesPinPattern(const Text& version, const Text& pattern) {
    if (IsNullOrWhiteSpace(pattern) || *pattern == "*") {
        return true;
    }
    const std::string_view value = version ? std::string_view(*version) : std::string_view();
    // Only a single star at the very end acts as a wildcard. "1.2.*" is cut to the prefix "1.2.",
    // so 1.2.7 matches and 1.20 does not. A star elsewhere, or a second one, is compared
    // literally.
    if (std::count(pattern->begin(), pattern->end(), '*') == 1 && pattern->back() == '*') {
        return Str::StartsWithIgnoreCase(value, std::string_view(*pattern).substr(0, pattern->size() - 1));
    }
    return Str::EqualsIgnoreCase(value, *pattern);
}

std::string InstalledListing::SourceNameFromIdentifier(const std::string& identifier,
                                                       const std::vector<SourceRecord>& sources) {
    for (const auto& source : sources) {
        if (source.Identifier && Str::EqualsIgnoreCase(*source.Identifier, identifier)) {
            return source.Name.value_or("");
        }
    }
    // An identifier that no source carries is returned unchanged, so callers still get a text to
    // show or compare.
    return identifier;
}

// A pin tied to the row's source wins over one without a source, wherever each stands in the list.
// Among pins without a source the first is kept, and it is returned only when the whole list holds
// no source-specific match.
std::optional<PinRecord> InstalledListing::FindApplicablePin(const ListMatch& row, const std::vector<PinRecord>& pins,
                                                             const std::vector<SourceRecord>& sources) {
    std::optional<PinRecord> remembered;
    for (const auto& pin : pins) {
        const std::string id = pin.PackageId.value_or("");
        const bool concerns =
            (row.Id && Str::EqualsIgnoreCase(id, *row.Id)) || (row.LocalId && Str::EqualsIgnoreCase(id, *row.LocalId));
        if (!concerns) {
            continue;
        }
        if (IsNullOrWhiteSpace(pin.SourceId)) {
            if (!remembered) {
                remembered = pin;
            }
            continue;
        }
        // Pins name their source by identifier, rows by name.
        if (!IsNullOrWhiteSpace(row.SourceName) &&
            Str::EqualsIgnoreCase(SourceNameFromIdentifier(*pin.SourceId, sources), *row.SourceName)) {
            return pin;
        }
    }
    return remembered;
}

bool InstalledListing::IsUpgradeBlockedByPin(const ListMatch& row, const std::vector<PinRecord>& pins,
                                             const std::vector<SourceRecord>& sources) {
    if (IsNullOrWhiteSpace(row.AvailableVersion)) {
        return false;
    }
    const auto pin = FindApplicablePin(row, pins, sources);
    if (!pin) {
        return false;
    }
    if (pin->PinType == PinType::Blocking) {
        return true;
    }
    // A pin that is not blocking lets through only versions that fit its pattern: with "1.*" an
    // available 1.9 stays listed, while 2.0 is held back.
    return !VersionMatchesPinPattern(row.AvailableVersion, pin->Version);
}

// When several rows share source and id, only those with the highest installed version keep their
// available version. With 1.0 and 2.0 installed side by side and 3.0 available, the 2.0 row still
// shows 3.0 and the 1.0 row shows none. No row is removed and the order stays as it was.
std::vector<ListMatch> InstalledListing::SuppressDuplicateAvailableVersions(const std::vector<ListMatch>& rows) {
    using Key = std::string;
    const auto keyOf = [](const ListMatch& row) {
        // The NUL between the parts keeps different pairs apart: without it, source "a" with id
        // "bc" and source "ab" with id "c" would share a key.
        return Str::ToLowerInvariant(row.SourceName.value_or("")) + std::string(1, '\0') +
               Str::ToLowerInvariant(row.Id.value_or(""));
    };
    // The groups hold pointers into rows, which is neither changed nor resized while they are in
    // use.
    std::map<Key, std::vector<const ListMatch*>> groups;
    for (const auto& row : rows) {
        if (!IsNullOrWhiteSpace(row.SourceName)) {
            groups[keyOf(row)].push_back(&row);
        }
    }
    std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
    if (groups.empty()) {
        return rows;
    }
    std::set<std::string> highest;
    for (const auto& [key, members] : groups) {
        const ListMatch* best = members.front();
        for (const ListMatch* member : members) {
            if (CompareVersions(member->InstalledVersion, best->InstalledVersion) > 0) {
                best = member;
            }
        }
        // A second pass is needed because the best version is known only after the first, and
        // several members may tie for it; all of them keep their available version.
        for (const ListMatch* member : members) {
            if (CompareVersions(member->InstalledVersion, best->InstalledVersion) == 0) {
                highest.insert(key + std::string(1, '\0') + Str::ToLowerInvariant(member->LocalId.value_or("")));
            }
        }
    }
    std::vector<ListMatch> result;
    result.reserve(rows.size());
    for (const auto& row : rows) {
        ListMatch copy = row;
        if (row.AvailableVersion && !IsNullOrWhiteSpace(row.SourceName)) {
            const Key key = keyOf(row);
            if (groups.contains(key) &&
                !highest.contains(key + std::string(1, '\0') + Str::ToLowerInvariant(row.LocalId.value_or("")))) {
                copy.AvailableVersion.reset();
            }
        }
        result.push_back(std::move(copy));
    }
    return result;
}

// Reads a package id out of a local id that ends in an underscore and a source identifier. For
// "ARP\User\X64\Tool.App_Src" and the identifier "Src", the last backslash is at 12 and the suffix
// starts at 21, so the 8 characters between them give "Tool.App".
std::optional<std::pair<std::string, std::string>> InstalledListing::TryGetWinGetPackageIdentityFromLocalId(
    const std::string& localId, const std::vector<SourceRecord>& sources) {
    const auto slashAt = localId.rfind('\\');
    // With no backslash the position becomes -1, so that slash + 1 starts the id at the first
    // character.
    const std::ptrdiff_t slash = slashAt == std::string::npos ? -1 : static_cast<std::ptrdiff_t>(slashAt);
    for (const auto& source : sources) {
        const std::string suffix = "_" + source.Identifier.value_or("");
        if (!Str::EndsWithIgnoreCase(localId, suffix)) {
            continue;
        }
        const auto cut = static_cast<std::ptrdiff_t>(localId.size() - suffix.size());
        // Nothing lies between the backslash and the suffix, so there is no id; the search ends
        // here and later sources are not tried.
        if (slash + 1 >= cut) {
            return std::nullopt;
        }
        std::string id = localId.substr(static_cast<std::size_t>(slash + 1), static_cast<std::size_t>(cut - slash - 1));
        if (IsNullOrWhiteSpace(id)) {
            return std::nullopt;
        }
        return std::make_pair(std::move(id), source.Name.value_or(""));
    }
    return std::nullopt;
}

// The weight is the first sort key of the listing: "arp\" entries come first, sparse app entries
// next and the rest last.
int InstalledListing::ListSortWeight(const InstalledPackage& package) {
    const std::string_view localId = package.LocalId ? std::string_view(*package.LocalId) : std::string_view();
    if (Str::StartsWithIgnoreCase(localId, "arp\\")) {
        return 0;
    }
    if ((package.Name && package.Name->find(".SparseApp") != std::string::npos) ||
        localId.find(".SparseApp_") != std::string_view::npos) {
        return 1;
    }
    return 2;
}

ListMatch InstalledListing::ListMatchFromInstalled(const InstalledPackage& package,
                                                   const std::vector<SourceRecord>& sources) {
    const auto& match = package.Correlated;
    Text available = match ? match->Version : Text();
    // An available version is shown only when it is newer than the installed one. An unknown
    // installed version skips that comparison, so the source's version stays visible.
    if (BeginsWithGreater(package.InstalledVersion) ||
        (!IsUnknownVersion(package.InstalledVersion) && CompareVersions(available, package.InstalledVersion) <= 0)) {
        available.reset();
    }
    Text id = match && match->Id ? match->Id : package.LocalId;
    Text sourceName = match ? match->SourceName : Text();
    // The package's own recorded identity is used only when the correlation gave no source name.
    // It replaces the id even when no source identifier came with it.
    if (!sourceName && !IsNullOrWhiteSpace(package.WinGetPackageIdentifier)) {
        id = package.WinGetPackageIdentifier;
        if (!IsNullOrWhiteSpace(package.WinGetSourceIdentifier)) {
            sourceName = SourceNameFromIdentifier(*package.WinGetSourceIdentifier, sources);
        }
    }
    // Last resort: the source is read from the shape of the local id.
    if (!sourceName) {
        if (const auto identity = TryGetWinGetPackageIdentityFromLocalId(package.LocalId.value_or(""), sources)) {
            id = identity->first;
            sourceName = identity->second;
        }
    }
    ListMatch row;
    row.Name = package.Name;
    row.Id = id;
    row.LocalId = package.LocalId;
    row.InstalledVersion = package.InstalledVersion;
    row.AvailableVersion = available;
    row.SourceName = sourceName;
    row.Publisher = package.Publisher;
    row.Scope = package.Scope;
    row.InstallerCategory = package.InstallerCategory;
    row.InstallLocation = package.InstallLocation;
    row.PackageFamilyNames = package.PackageFamilyNames;
    row.ProductCodes = package.ProductCodes;
    row.UpgradeCodes = package.UpgradeCodes;
    return row;
}

ListingSearchAnswer Repository::SearchForListing(const PackageQuery& query) {
    LocatedSearchResult located = SearchLocated(query, SearchSemantics::Search);
    ListingSearchAnswer answer;
    answer.Matches.reserve(located.Matches.size());
    for (auto& match : located.Matches) {
        // Only the display part of each located match is kept; it is moved out, so located must
        // not be read for matches afterwards.
        answer.Matches.push_back(std::move(match.Display));
    }
    answer.Warnings = std::move(located.Warnings);
    return answer;
}

ListResponse Repository::List(const ListQuery& query) {
    std::vector<std::string> warnings;
    // This can replace store_ as a whole, so it has to come before the correlation passes and
    // before the reference to the source list is taken below. A failure it reports becomes a
    // warning and the listing goes on.
    if (auto warning = RefreshSystemWingetSourcesForQuery(kMirrorMaxAge)) {
        warnings.push_back(std::move(*warning));
    }
    if ((query.IncludeUnknown || query.IncludePinned) && !query.UpgradeOnly) {
        throw Lumapak::Core::InvalidOperationError(
            "--include-unknown and --include-pinned require --upgrade-available");
    }
    const bool needsLookup = NeedsAvailableLookup(query);
    if (query.Source && !query.UpgradeOnly && !needsLookup) {
        throw Lumapak::Core::InvalidOperationError("list --source currently requires a query or explicit filter");
    }
    auto installed = InstalledPackages::Collect(query.InstallScope);
    InstalledCorrelation::CorrelateInstalledViaInstalledDb(*this, installed, query.Source);
    InstalledCorrelation::CorrelateInstalledViaIndex(*this, installed, query.Source);
    InstalledCorrelation::CorrelateInstalledByNormalizedIdentity(*this, installed, query.Source);
    if (needsLookup || query.UpgradeOnly) {
        if (needsLookup) {
            // A search function set in listingSearch_ takes the place of the repository's own
            // search.
            auto answer = listingSearch_ ? listingSearch_(PackageQueryFromListQuery(query))
                                         : SearchForListing(PackageQueryFromListQuery(query));
            warnings.insert(warnings.end(), answer.Warnings.begin(), answer.Warnings.end());
            for (auto& package : installed) {
                // Correlations found by the earlier passes are kept; the search answer only fills
                // the gaps. The last argument is true unless the query is exact.
                if (!package.Correlated) {
                    package.Correlated =
                        NameCorrelation::CorrelateInstalledPackage(package, answer.Matches, !query.Exact);
                }
            }
        }
        // Runs after the search so that correlations just added are covered as well.
        InstalledCorrelation::EnrichCorrelatedViaIndex(*this, installed, query.Source);
    }
    if (query.UpgradeOnly) {
        installed = InstalledCorrelation::DedupeCorrelatedForUpgrade(installed);
    }
    std::erase_if(installed, [&](const InstalledPackage& package) {
        return !ListPackageMatches(package, query) ||
               (query.UpgradeOnly && !MatchesUpgradeFilter(package, query, needsLookup));
    });
    // The platform has no culture-aware order of its own here; local ids compare ordinally.
    std::stable_sort(installed.begin(), installed.end(), [](const InstalledPackage& a, const InstalledPackage& b) {
        const int weightA = InstalledListing::ListSortWeight(a);
        const int weightB = InstalledListing::ListSortWeight(b);
        if (weightA != weightB) {
            return weightA < weightB;
        }
        const int byName = Str::CompareOrdinalIgnoreCase(a.Name.value_or(""), b.Name.value_or(""));
        if (byName != 0) {
            return byName < 0;
        }
        // Equal weights and names fall back to the local id, which keeps the order repeatable
        // between runs.
        return a.LocalId.value_or("") < b.LocalId.value_or("");
    });
    const std::vector<PinRecord> pins =
        query.UpgradeOnly ? PinStore::List(appRoot_, std::nullopt) : std::vector<PinRecord>{};
    const auto& sources = *store_.Sources;
    std::vector<ListMatch> rows;
    rows.reserve(installed.size());
    for (const auto& package : installed) {
        ListMatch row = InstalledListing::ListMatchFromInstalled(package, sources);
        if (query.UpgradeOnly && !query.IncludePinned && InstalledListing::IsUpgradeBlockedByPin(row, pins, sources)) {
            continue;
        }
        rows.push_back(std::move(row));
    }
    // Upgrade listings went through DedupeCorrelatedForUpgrade before filtering, so only plain
    // listings need this step.
    if (!query.UpgradeOnly) {
        rows = InstalledListing::SuppressDuplicateAvailableVersions(rows);
    }
    bool truncated = false;
    if (query.Count) {
        const auto limit = static_cast<std::size_t>(std::max<std::int32_t>(*query.Count, 0));
        // The limit applies after filters and pins, so it counts visible rows. Five rows with a
        // Count of 2 give two rows and Truncated set; with a Count of 5 all remain and it is not
        // set.
        truncated = static_cast<std::int64_t>(rows.size()) > *query.Count;
        if (rows.size() > limit) {
            rows.resize(limit);
        }
    }
    ListResponse response;
    response.Matches = MakeList(std::move(rows));
    response.Warnings = MakeList(std::move(warnings));
    response.Truncated = truncated;
    return response;
}

} // namespace Vestrel::Tamsel::Core

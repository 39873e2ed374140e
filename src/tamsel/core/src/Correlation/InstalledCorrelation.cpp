/*
 * Links installed packages to the packages of the configured sources, then refines and condenses
 * the result. Three passes fill a package's Correlated match: through a source's "installed.db",
 * through the identity tables of its pre-indexed database, and through normalized name and
 * publisher. They skip packages that already have a match, so an earlier pass or source takes
 * precedence. Enrichment and deduplication read those matches and therefore belong after the
 * passes. Along the way the installed version may be rewritten to the catalog's numbering, and
 * InstalledVersionCanonical records that this has happened.
 */
#include "Vestrel/Tamsel/Core/InstalledCorrelation.h"

#include "Vestrel/Tamsel/Core/ArpVersionMapping.h"
#include "Vestrel/Tamsel/Core/IndexDatabase.h"
#include "Vestrel/Tamsel/Core/InstallerSelection.h"
#include "Vestrel/Tamsel/Core/ManifestYaml.h"
#include "Vestrel/Tamsel/Core/NameNormalization.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/RestSource.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "src/Sqlite/Sqlite.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

namespace Vestrel::Tamsel::Core {

namespace {

namespace Str = Lumapak::Core::Text;
using Metadata = InstalledCorrelation::V2PackageMetadata;

// An absent filter admits every source. A filter that is present but empty does not: it admits
// only a source whose name is absent or empty.
bool TakesPart(const SourceRecord& source, const Text& filter) {
    return !filter || Str::EqualsIgnoreCase(source.Name.value_or(""), *filter);
}

bool TablePresent(const IndexDatabase& db, std::string_view table) {
    auto& statement = db.State().Prepared("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = @v LIMIT 1");
    statement.Bind("@v", table);
    return statement.Step();
}

// The package's value for "@v" in a single-value statement; none without a row or for NULL.
std::optional<std::int64_t> QueryOptionalLong(const IndexDatabase& db, std::string_view sql, std::string_view value) {
    auto& statement = db.State().Prepared(sql);
    statement.Bind("@v", value);
    if (!statement.Step() || statement.IsNull(0)) {
        return std::nullopt;
    }
    return statement.Int64(0);
}

// One row of names per kind of identifier, so the same loops serve all kinds. Values is a pointer
// to the InstalledPackage member that holds the identifiers, read as package.*kind.Values; that
// list may be null as well as empty.
struct IdentityKind {
    const char* Criterion;
    const char* ValueTable;
    const char* MapTable;
    const char* Column;
    const char* V2Table;
    SharedList<std::string> InstalledPackage::*Values;
};

// Family names, then upgrade codes, then product codes: the order every look-up walks them.
const IdentityKind kKinds[] = {
    {"PackageFamilyName", "pfns", "pfns_map", "pfn", "pfns2", &InstalledPackage::PackageFamilyNames},
    {"UpgradeCode", "upgradecodes", "upgradecodes_map", "upgradecode", "upgradecodes2",
     &InstalledPackage::UpgradeCodes},
    {"ProductCode", "productcodes", "productcodes_map", "productcode", "productcodes2",
     &InstalledPackage::ProductCodes},
};

// The map table stores the rowid of the identifier, not its text, so the query goes from the text
// to its rowid, on to the manifest, and from there to the id and name. SQLite cannot bind table or
// column names, so they are concatenated from the constants in kKinds; the identifier itself is
// bound as "@v".
std::string InstalledDbStatement(const IdentityKind& kind) {
    const std::string column = kind.Column;
    return std::string("SELECT ids.id, names.name\r\nFROM ") + kind.MapTable + " map\r\nJOIN " + kind.ValueTable +
           " value ON map." + column + " = value.rowid\r\nJOIN manifest ON map.manifest = manifest.rowid\r\n" +
           "JOIN ids ON manifest.id = ids.rowid\r\nJOIN names ON manifest.name = names.rowid\r\nWHERE value." + column +
           " = @v\r\nLIMIT 1";
}

// Here the table holds the identifier's text beside the package's rowid, so no join is needed.
std::string V2Statement(const IdentityKind& kind) {
    return std::string("SELECT package FROM ") + kind.V2Table + " WHERE " + kind.Column + " = @v LIMIT 1";
}

// The document's order is kept, which matters because MapArpVersionToCatalog returns the first
// range that fits.
std::vector<ArpVersionRange> Ranges(const PreIndexedSource::V2VersionDataDocument& document) {
    std::vector<ArpVersionRange> ranges;
    ranges.reserve(document.Entries.size());
    for (const auto& entry : document.Entries) {
        ranges.push_back({entry.Version, entry.ArpMinVersion, entry.ArpMaxVersion});
    }
    return ranges;
}

// Recognises the "> version" form that GreaterThanLatestArpAnchoredVersion produces, meaning the
// installed version is beyond the newest known range.
bool BeginsWithGreater(const Text& version) { return version && Str::TrimStart(*version).starts_with('>'); }

// Mapped is a catalog version, or one prefixed with "< " or "> ", and is absent when no rule
// applied. Anchored is the highest catalog version that has both bounds, whether or not the
// installed version could be mapped.
struct MappedVersions {
    Text Mapped;
    Text Anchored;
};

MappedVersions MapVersions(const PreIndexedSource::V2VersionDataDocument& document, const InstalledPackage& package,
                           const std::string& latestVersion) {
    // The attempts run from exact to approximate: a range that contains the installed version
    // wins, and the "<" and ">" forms are tried only when the one before gave nothing. The package
    // is only read here; ApplyMapped writes the result back.
    const auto ranges = Ranges(document);
    Text mapped = ArpVersionMapping::MapArpVersionToCatalog(ranges, package.InstalledVersion);
    if (!mapped) {
        mapped = ArpVersionMapping::LessThanLatestArpAnchoredVersion(ranges, package.InstalledVersion);
    }
    if (!mapped) {
        mapped =
            ArpVersionMapping::GreaterThanLatestArpAnchoredVersion(ranges, package.InstalledVersion, latestVersion);
    }
    return {mapped, ArpVersionMapping::LatestArpAnchoredVersion(ranges)};
}

// Chooses the version that the match offers. With entries 1.0 (5.0 to 5.9) and 2.0 (6.0 to 6.9),
// an installed 5.3 maps to 1.0 and is offered 2.0. Without a mapping the source's latest version
// is offered, and for a ">" mapping none is, since the installed version is already past the
// newest range.
Text OfferedVersion(const MappedVersions& versions, const std::string& latestVersion) {
    if (!versions.Mapped) {
        return latestVersion;
    }
    if (BeginsWithGreater(versions.Mapped)) {
        return std::nullopt;
    }
    return versions.Anchored;
}

// Overwrites the installed version, so it must come after MapVersions has read the original. The
// flag set with it keeps EnrichCorrelatedViaIndex from mapping a second time and gives the package
// precedence in DedupeCorrelatedForUpgrade. Without a mapping the package stays untouched.
void ApplyMapped(InstalledPackage& package, const MappedVersions& versions) {
    if (versions.Mapped) {
        package.InstalledVersion = versions.Mapped;
        package.InstalledVersionCanonical = true;
    }
}

// Reads five neighbouring columns starting at `first`: id, name, moniker, latest version and hash.
// The two callers select them in this order but at different offsets, so a change to either column
// list must be matched here. A row whose id or name is NULL counts as no metadata.
std::optional<Metadata> ReadMetadata(Detail::Statement& statement, int first, std::int64_t rowid) {
    if (statement.IsNull(first) || statement.IsNull(first + 1)) {
        return std::nullopt;
    }
    Metadata metadata;
    metadata.Rowid = rowid;
    metadata.Id = statement.TextAt(first);
    metadata.Name = statement.TextAt(first + 1);
    metadata.Moniker = statement.OptionalText(first + 2);
    metadata.LatestVersion = statement.TextAt(first + 3);
    metadata.PackageHash = statement.LowerHexText(first + 4);
    return metadata;
}

// The rowid in the metadata has meaning only within the index it was read from, so `sourceIndex`
// must name that same source. The connection opened here lasts until the document has been loaded.
PreIndexedSource::V2VersionDataDocument LoadVersionData(Repository& repository, int sourceIndex,
                                                        const Metadata& metadata) {
    const SourceRecord& source = (*repository.Store().Sources)[static_cast<std::size_t>(sourceIndex)];
    auto connection = repository.OpenPreindexedConnection(sourceIndex);
    return PreIndexedSource::LoadV2VersionData(repository.Http(), connection.Connection, source, metadata.Rowid,
                                               metadata.PackageHash, repository.AppRoot())
        .Document;
}

SearchMatch NewMatch(const SourceRecord& source, Text id, Text name, Text moniker, Text version,
                     std::string criterion) {
    SearchMatch match;
    match.SourceName = source.Name;
    match.SourceKind = source.Kind;
    match.Id = std::move(id);
    match.Name = std::move(name);
    match.Moniker = std::move(moniker);
    match.Version = std::move(version);
    match.MatchCriteria = std::move(criterion);
    return match;
}

// A match found while the index was open, waiting for its version data. Position is an index into
// the installed list, which must therefore not be reordered or shortened before the entry is used.
struct Remembered {
    Metadata Package;
    std::string Criterion;
    std::size_t Position = 0;
};

// Passes 2 and 3: the look-ups of one source share one connection; the version data, which may
// need a download, is loaded afterwards with a connection per package.
template <class Collect>
void CorrelateThroughIndex(Repository& repository, std::vector<InstalledPackage>& installed, const Text& sourceFilter,
                           bool (*tablesPresent)(const IndexDatabase&), Collect collect) {
    const auto sources = repository.Store().Sources;
    for (std::size_t s = 0; s < sources->size(); ++s) {
        const SourceRecord& source = (*sources)[s];
        if (source.Kind != SourceKind::PreIndexed || !TakesPart(source, sourceFilter)) {
            continue;
        }
        const int sourceIndex = static_cast<int>(s);
        std::vector<Remembered> remembered;
        try {
            auto connection = repository.OpenPreindexedConnection(sourceIndex);
            // This leaves the source before anything has been collected, so an index without the
            // required tables contributes no matches.
            if (!tablesPresent(connection.Connection)) {
                continue;
            }
            for (std::size_t i = 0; i < installed.size(); ++i) {
                if (!installed[i].Correlated) {
                    collect(connection.Connection, installed[i], i, remembered);
                }
            }
        } catch (const std::exception&) {
            // An index that cannot be opened or read correlates nothing more from this source.
        }
        // The shared connection has been closed by now, as it belonged to the try block. Matches
        // collected before a failure in that block are still completed here.
        for (const auto& entry : remembered) {
            InstalledPackage& package = installed[entry.Position];
            MappedVersions versions;
            try {
                versions = MapVersions(LoadVersionData(repository, sourceIndex, entry.Package), package,
                                       entry.Package.LatestVersion);
            } catch (const std::exception&) {
                // Missing version data does not cost the package its match: with empty versions
                // OfferedVersion falls back to the index's latest version, and ApplyMapped leaves
                // the installed version alone.
                versions = {};
            }
            package.Correlated = NewMatch(source, entry.Package.Id, entry.Package.Name, entry.Package.Moniker,
                                          OfferedVersion(versions, entry.Package.LatestVersion), entry.Criterion);
            ApplyMapped(package, versions);
        }
    }
}

// Absent and empty texts yield the same key.
std::string LowerKey(const Text& text) { return Str::ToLowerInvariant(text.value_or("")); }

} // namespace

// --- Database steps ----------------------------------------------------------------------------

bool InstalledCorrelation::InstalledDbIdentityTablesPresent(const IndexDatabase& db) {
    // The three shared tables are required, but one complete pair of value and map table is
    // enough. LookupInstalledDbIdentityMatch checks the pairs again and passes over the kinds that
    // are incomplete.
    if (!TablePresent(db, "manifest") || !TablePresent(db, "ids") || !TablePresent(db, "names")) {
        return false;
    }
    for (const auto& kind : kKinds) {
        if (TablePresent(db, kind.ValueTable) && TablePresent(db, kind.MapTable)) {
            return true;
        }
    }
    return false;
}

std::optional<InstalledCorrelation::InstalledDbMatch> InstalledCorrelation::LookupInstalledDbIdentityMatch(
    const IndexDatabase& db, const InstalledPackage& package) {
    for (const auto& kind : kKinds) {
        const auto& values = package.*kind.Values;
        if (!values || values->empty() || !TablePresent(db, kind.ValueTable) || !TablePresent(db, kind.MapTable)) {
            continue;
        }
        const std::string sql = InstalledDbStatement(kind);
        for (const auto& value : *values) {
            auto& statement = db.State().Prepared(sql);
            // The identifier is lower-cased before it is bound, so unless the column's collation
            // ignores case, a stored value is found only if it is in lower case too.
            statement.Bind("@v", Str::ToLowerInvariant(value));
            // A row with a NULL id or name does not end the search; the next value, then the next
            // kind, is tried.
            if (statement.Step() && !statement.IsNull(0) && !statement.IsNull(1)) {
                return InstalledDbMatch{statement.TextAt(0), statement.TextAt(1), kind.Criterion};
            }
        }
    }
    return std::nullopt;
}

// One table stands for the whole set here. LookupIdentityMatchV2 tests the table of each kind
// itself, so an index with "productcodes2" but without "pfns2" is still searched by upgrade and
// product codes.
bool InstalledCorrelation::V2IdentityTablesPresent(const IndexDatabase& db) {
    return TablePresent(db, "productcodes2");
}

bool InstalledCorrelation::V2NormalizedIdentityTablesPresent(const IndexDatabase& db) {
    return TablePresent(db, "norm_names2") && TablePresent(db, "norm_publishers2");
}

std::optional<InstalledCorrelation::V2IdentityMatch> InstalledCorrelation::LookupIdentityMatchV2(
    const IndexDatabase& db, const InstalledPackage& package) {
    for (const auto& kind : kKinds) {
        const auto& values = package.*kind.Values;
        if (!values || values->empty() || !TablePresent(db, kind.V2Table)) {
            continue;
        }
        const std::string sql = V2Statement(kind);
        for (const auto& value : *values) {
            // The first identifier with a non-NULL package decides, even if a later one would
            // point to a different package.
            if (const auto rowid = QueryOptionalLong(db, sql, Str::ToLowerInvariant(value))) {
                return V2IdentityMatch{kind.Criterion, *rowid};
            }
        }
    }
    return std::nullopt;
}

// Accepts a name and publisher only if they identify a single package. DISTINCT and EXISTS keep
// several name or publisher rows of one package from counting as several packages, and LIMIT 2
// reads just far enough to notice a second one. Matches 7 and 7 give 7, while 7 and 9 give none.
std::optional<std::int64_t> InstalledCorrelation::LookupUniqueNormalizedIdentity(
    const IndexDatabase& db, const std::string& normalizedName, const std::string& normalizedPublisher) {
    auto& statement = db.State().Prepared(
        "\r\n            SELECT DISTINCT n.package FROM norm_names2 n\r\n            WHERE n.norm_name = @name\r\n"
        "            AND EXISTS (SELECT 1 FROM norm_publishers2 p WHERE p.package = n.package AND p.norm_publisher = "
        "@pub)\r\n            LIMIT 2");
    statement.Bind("@name", normalizedName);
    statement.Bind("@pub", normalizedPublisher);
    if (!statement.Step() || statement.IsNull(0)) {
        return std::nullopt;
    }
    const std::int64_t rowid = statement.Int64(0);
    // A second row means the identity is ambiguous, and no match is preferred to an arbitrary one.
    if (statement.Step()) {
        return std::nullopt;
    }
    return rowid;
}

std::optional<InstalledCorrelation::V2PackageMetadata> InstalledCorrelation::FetchV2PackageMetadata(
    const IndexDatabase& db, std::int64_t rowid) {
    auto& statement = db.State().Prepared(
        "SELECT id, name, moniker, latest_version, hash FROM packages WHERE rowid = @rowid LIMIT 1");
    statement.Bind("@rowid", rowid);
    if (!statement.Step()) {
        return std::nullopt;
    }
    return ReadMetadata(statement, 0, rowid);
}

// NOCASE in SQLite folds ASCII letters only. The rowid is selected first, so the metadata columns
// begin at 1 here and at 0 in FetchV2PackageMetadata.
std::optional<InstalledCorrelation::V2PackageMetadata> InstalledCorrelation::LookupV2MetadataById(
    const IndexDatabase& db, const std::string& id) {
    auto& statement = db.State().Prepared(
        "SELECT rowid, id, name, moniker, latest_version, hash FROM packages WHERE id = @id COLLATE NOCASE LIMIT 1");
    statement.Bind("@id", id);
    if (!statement.Step() || statement.IsNull(0)) {
        return std::nullopt;
    }
    return ReadMetadata(statement, 1, statement.Int64(0));
}

// --- Passes ------------------------------------------------------------------------------------

void InstalledCorrelation::CorrelateInstalledViaInstalledDb(Repository& repository,
                                                            std::vector<InstalledPackage>& installed,
                                                            const Text& sourceFilter) {
    const auto sources = repository.Store().Sources;
    for (std::size_t s = 0; s < sources->size(); ++s) {
        const SourceRecord& source = (*sources)[s];
        // The source's kind is not tested here, so in contrast to the index passes this one also
        // covers sources that are not pre-indexed.
        if (!TakesPart(source, sourceFilter)) {
            continue;
        }
        try {
            const auto path = SourceStoreManager::SourceInstalledDbPath(source, repository.AppRoot(),
                                                                        repository.UsesSourceIdentifiers());
            // With the error_code overload a missing or unreadable path simply yields false, and
            // the source is skipped without an exception.
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) {
                continue;
            }
            const IndexDatabase db = IndexDatabase::OpenReadOnly(path);
            if (!InstalledDbIdentityTablesPresent(db)) {
                continue;
            }
            for (auto& package : installed) {
                // Sources are walked in store order, so the first one that recognises a package
                // keeps it.
                if (package.Correlated) {
                    continue;
                }
                const auto found = LookupInstalledDbIdentityMatch(db, package);
                if (!found) {
                    continue;
                }
                // The id and name from "installed.db" are the fallback. They stand when the source
                // is not pre-indexed, when its index lacks the id, or when the index cannot be
                // read; no version is offered in those cases.
                Text id = found->Id;
                Text name = found->Name;
                Text moniker;
                Text offered;
                if (source.Kind == SourceKind::PreIndexed) {
                    try {
                        std::optional<Metadata> metadata;
                        {
                            // The inner block closes this connection before LoadVersionData opens
                            // its own.
                            auto connection = repository.OpenPreindexedConnection(static_cast<int>(s));
                            metadata = LookupV2MetadataById(connection.Connection, found->Id);
                        }
                        if (metadata) {
                            // These are taken before the version data is loaded, so a failed load
                            // still leaves the index's id, name and moniker in the match. The
                            // offered version then stays absent, whereas CorrelateThroughIndex
                            // falls back to the latest version.
                            id = metadata->Id;
                            name = metadata->Name;
                            moniker = metadata->Moniker;
                            const auto versions =
                                MapVersions(LoadVersionData(repository, static_cast<int>(s), *metadata), package,
                                            metadata->LatestVersion);
                            offered = OfferedVersion(versions, metadata->LatestVersion);
                            // Comes last, after everything in this block that can fail on loading,
                            // so a failed load leaves the installed version unchanged.
                            ApplyMapped(package, versions);
                        }
                    } catch (const std::exception&) {
                        // What was taken before the failure stays.
                    }
                }
                package.Correlated = NewMatch(source, id, name, moniker, offered, found->MatchCriteria);
            }
        } catch (const std::exception&) {
            // A broken "installed.db" ends this source's pass; the others still correlate.
        }
    }
}

// Matches by exact identifiers, for packages that are still without a match. An identifier whose
// package row is missing or incomplete is not remembered, so a later source or pass can still
// match the package.
void InstalledCorrelation::CorrelateInstalledViaIndex(Repository& repository, std::vector<InstalledPackage>& installed,
                                                      const Text& sourceFilter) {
    CorrelateThroughIndex(repository, installed, sourceFilter, &V2IdentityTablesPresent,
                          [](const IndexDatabase& db, const InstalledPackage& package, std::size_t position,
                             std::vector<Remembered>& remembered) {
                              const auto match = LookupIdentityMatchV2(db, package);
                              if (!match) {
                                  return;
                              }
                              if (auto metadata = FetchV2PackageMetadata(db, match->PackageRowid)) {
                                  remembered.push_back({std::move(*metadata), match->MatchCriteria, position});
                              }
                          });
}

void InstalledCorrelation::CorrelateInstalledByNormalizedIdentity(Repository& repository,
                                                                  std::vector<InstalledPackage>& installed,
                                                                  const Text& sourceFilter) {
    CorrelateThroughIndex(repository, installed, sourceFilter, &V2NormalizedIdentityTablesPresent,
                          [](const IndexDatabase& db, const InstalledPackage& package, std::size_t position,
                             std::vector<Remembered>& remembered) {
                              // MSIX entries and entries without a publisher are left out, because
                              // this match rests on name and publisher together.
                              if (Str::StartsWithIgnoreCase(package.LocalId.value_or(""), "msix\\") ||
                                  IsNullOrWhiteSpace(package.Publisher)) {
                                  return;
                              }
                              const std::string name = NameNormalization::NormalizeName(package.Name.value_or(""));
                              // Normalization can leave nothing of a name or publisher. An empty
                              // text identifies nobody, so the package is passed over instead of
                              // being looked up with it.
                              if (name.empty()) {
                                  return;
                              }
                              const std::string publisher = NameNormalization::NormalizePublisher(*package.Publisher);
                              if (publisher.empty()) {
                                  return;
                              }
                              const auto rowid = LookupUniqueNormalizedIdentity(db, name, publisher);
                              if (!rowid) {
                                  return;
                              }
                              if (auto metadata = FetchV2PackageMetadata(db, *rowid)) {
                                  remembered.push_back({std::move(*metadata), "NormalizedNameAndPublisher", position});
                              }
                          });
}

// An MSIX package may report its display name as an unresolved "ms-resource:" reference. The
// matched package's name replaces it when there is one, so this has an effect only after a pass
// has set Correlated.
void InstalledCorrelation::ApplyMsixResourceStringNameFix(InstalledPackage& package) {
    if (Str::StartsWithIgnoreCase(package.LocalId.value_or(""), "msix\\") &&
        Str::StartsWithIgnoreCase(package.Name.value_or(""), "ms-resource:") && package.Correlated &&
        !package.Correlated->Name.value_or("").empty()) {
        package.Name = package.Correlated->Name;
    }
}

// A manifest without installers counts as compatible, as there is nothing to rule it out.
// Otherwise one installer whose architecture is among the machine's preferred ones is enough.
bool InstalledCorrelation::ManifestHasCompatibleInstaller(const Manifest& manifest) {
    if (!manifest.Installers || manifest.Installers->empty()) {
        return true;
    }
    const auto preferred = InstallerSelection::PreferredArchitectures(MachineFacts::Current().Architecture);
    for (const auto& installer : *manifest.Installers) {
        // An installer that states no architecture is treated as "neutral", which counts only if
        // the preferred list contains that word.
        const std::string architecture = installer.Architecture.value_or("neutral");
        for (const auto& wanted : preferred) {
            if (Str::EqualsIgnoreCase(architecture, wanted)) {
                return true;
            }
        }
    }
    return false;
}

void InstalledCorrelation::EnrichCorrelatedViaIndex(Repository& repository, std::vector<InstalledPackage>& installed,
                                                    const Text& sourceFilter) {
    // The name fix needs no index and runs for all packages, regardless of the source filter.
    for (auto& package : installed) {
        ApplyMsixResourceStringNameFix(package);
    }
    const auto sources = repository.Store().Sources;
    for (std::size_t s = 0; s < sources->size(); ++s) {
        const SourceRecord& source = (*sources)[s];
        if (source.Kind != SourceKind::PreIndexed || !TakesPart(source, sourceFilter)) {
            continue;
        }
        const int sourceIndex = static_cast<int>(s);
        std::vector<std::pair<Metadata, std::size_t>> remembered;
        try {
            auto connection = repository.OpenPreindexedConnection(sourceIndex);
            if (!V2IdentityTablesPresent(connection.Connection)) {
                continue;
            }
            for (std::size_t i = 0; i < installed.size(); ++i) {
                const auto& match = installed[i].Correlated;
                // The match records its source by name, so that name, ignoring case, decides which
                // index is asked about the package.
                if (!match || !Str::EqualsIgnoreCase(match->SourceName.value_or(""), source.Name.value_or(""))) {
                    continue;
                }
                if (auto metadata = LookupV2MetadataById(connection.Connection, match->Id.value_or(""))) {
                    remembered.emplace_back(std::move(*metadata), i);
                }
            }
        } catch (const std::exception&) {
            // Unlike in CorrelateThroughIndex, a failure here drops what was already collected for
            // the source; those packages keep the match they had.
            continue;
        }
        for (const auto& [metadata, position] : remembered) {
            InstalledPackage& package = installed[position];
            PreIndexedSource::V2VersionDataDocument document;
            try {
                document = LoadVersionData(repository, sourceIndex, metadata);
            } catch (const std::exception&) {
                // Without version data neither the version nor the installer flags can be refined,
                // so the package is left as it is.
                continue;
            }
            // A version already in catalog numbering must not be mapped again. With entries 1.0
            // (5.0 to 5.9) and 2.0 (1.0 to 1.9), an installed 5.3 becomes 1.0, and a second
            // mapping would wrongly turn that into 2.0.
            if (!package.InstalledVersionCanonical) {
                const auto versions = MapVersions(document, package, metadata.LatestVersion);
                if (versions.Mapped) {
                    ApplyMapped(package, versions);
                    if (package.Correlated && versions.Anchored) {
                        SearchMatch replaced = *package.Correlated;
                        // The same rule as in OfferedVersion: a ">" mapping withdraws the offer.
                        // When nothing was mapped, the version offered earlier stays.
                        replaced.Version = BeginsWithGreater(versions.Mapped) ? Text() : versions.Anchored;
                        package.Correlated = std::move(replaced);
                    }
                }
            }
            if (document.Entries.empty()) {
                continue;
            }
            // The manifest of whichever entry the document lists first supplies the flags; the
            // versions are not compared here, so this depends on the document's order.
            const auto& first = document.Entries.front();
            try {
                const std::string bytes = PreIndexedSource::GetCachedSourceFile(
                    repository.Http(), PreIndexedSource::CacheKindV2Manifest, source, first.RelativePath, first.Sha256,
                    repository.AppRoot());
                const Manifest manifest = ManifestYaml::ParseYamlManifest(bytes);
                // Worked out before either flag is written, so a download, parse or check that
                // throws leaves both flags at their previous values.
                const bool compatible = ManifestHasCompatibleInstaller(manifest);
                package.CorrelatedRequiresExplicitUpgrade = manifest.RequireExplicitUpgrade;
                package.CorrelatedLacksCompatibleInstaller = !compatible;
            } catch (const std::exception&) {
                // The flags stay as they were.
            }
        }
    }
}

// Keeps one installed package for each pair of matched id and source name, ignoring case, and
// passes on packages without a match unfiltered. The same id from two sources yields two results.
// The input is not changed; the result consists of copies.
std::vector<InstalledPackage> InstalledCorrelation::DedupeCorrelatedForUpgrade(
    const std::vector<InstalledPackage>& installed) {
    std::vector<InstalledPackage> unmatched;
    std::vector<InstalledPackage> holders;
    // Holds positions in `holders` instead of pointers, because that vector may reallocate as it
    // grows.
    std::map<std::pair<std::string, std::string>, std::size_t> slots;
    for (const auto& package : installed) {
        if (!package.Correlated) {
            unmatched.push_back(package);
            continue;
        }
        auto key = std::make_pair(LowerKey(package.Correlated->Id), LowerKey(package.Correlated->SourceName));
        const auto found = slots.find(key);
        if (found == slots.end()) {
            slots.emplace(std::move(key), holders.size());
            holders.push_back(package);
            continue;
        }
        InstalledPackage& holder = holders[found->second];
        bool takes = false;
        // A version in catalog numbering beats one that is not, whatever the numbers: a canonical
        // 1.0 replaces an unmapped 5.3, since the two scales cannot be compared. If both are of
        // the same sort, the higher version wins and a tie keeps the earlier package.
        if (package.InstalledVersionCanonical != holder.InstalledVersionCanonical) {
            takes = package.InstalledVersionCanonical;
        } else {
            takes = RestSource::CompareVersionStrings(package.InstalledVersion.value_or(""),
                                                      holder.InstalledVersion.value_or("")) > 0;
        }
        if (takes) {
            // Replaced in place, so the group keeps the position of its first member.
            holder = package;
        }
    }
    // Packages without a match come first, then the holders in order of first appearance, so the
    // input order is not preserved as a whole.
    unmatched.insert(unmatched.end(), holders.begin(), holders.end());
    return unmatched;
}

} // namespace Vestrel::Tamsel::Core

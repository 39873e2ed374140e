#pragma once
// Attaching catalogue packages to the installed inventory: WinGet's own "installed.db" of each
// source, the installer identities and the normalised name and publisher in each schema 2 index,
// then the version mapping and the manifest's upgrade facts of what was matched. The passes change
// the records in place, only ever correlate a package that has no match yet, and report nothing:
// a failure means only that less is correlated.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/Manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vestrel::Tamsel::Core {

class IndexDatabase;
class Repository;

class InstalledCorrelation {
public:
    // One package of a schema 2 index.
    struct V2PackageMetadata {
        std::int64_t Rowid = 0;
        std::string Id;
        std::string Name;
        // None for a NULL moniker.
        Text Moniker;
        // Empty for a NULL latest version.
        std::string LatestVersion;
        // Lower-case: a blob's hexadecimal text, another value's text form, empty for NULL.
        std::string PackageHash;
        bool operator==(const V2PackageMetadata&) const = default;
    };

    struct InstalledDbMatch {
        std::string Id;
        std::string Name;
        std::string MatchCriteria;
        bool operator==(const InstalledDbMatch&) const = default;
    };

    struct V2IdentityMatch {
        std::string MatchCriteria;
        std::int64_t PackageRowid = 0;
        bool operator==(const V2IdentityMatch&) const = default;
    };

    // --- Passes ----------------------------------------------------------------------------------
    // A source takes part when `sourceFilter` is absent or equals its Name ignoring case. A database
    // error (not a database, a malformed table) ends the pass for that source only; the matches
    // already made stay.

    // Every source's "installed.db", when it has the manifest, ids and names tables and at least one
    // identity table pair. Pre-indexed sources replace the recorded identifier and name by the
    // index's package of that identifier and offer its mapped version.
    static void CorrelateInstalledViaInstalledDb(Repository& repository, std::vector<InstalledPackage>& installed,
                                                 const Text& sourceFilter);
    // Family names, upgrade codes and product codes in every pre-indexed source's index.
    static void CorrelateInstalledViaIndex(Repository& repository, std::vector<InstalledPackage>& installed,
                                           const Text& sourceFilter);
    // The one index package with the installed entry's normalised name and publisher; never an MSIX
    // package, never an ambiguous identity.
    static void CorrelateInstalledByNormalizedIdentity(Repository& repository, std::vector<InstalledPackage>& installed,
                                                       const Text& sourceFilter);
    // MSIX resource names, the version mapping of matches the passes above left unmapped, and the
    // matched manifest's explicit-upgrade flag and installer compatibility.
    static void EnrichCorrelatedViaIndex(Repository& repository, std::vector<InstalledPackage>& installed,
                                         const Text& sourceFilter);
    // One installed entry per matched package and source (unmatched entries first, in order): a
    // mapped version wins over an unmapped one, else the higher installed version, else the first.
    static std::vector<InstalledPackage> DedupeCorrelatedForUpgrade(const std::vector<InstalledPackage>& installed);

    // True without installers; else when an installer's architecture (absent: "neutral") is one of
    // the machine's preferred architectures, ignoring case.
    static bool ManifestHasCompatibleInstaller(const Manifest& manifest);
    // An MSIX entry named "ms-resource:..." takes its match's name when that is not empty.
    static void ApplyMsixResourceStringNameFix(InstalledPackage& package);

    // --- Database steps (each on an open connection) ----------------------------------------------
    // A NULL where a text is read skips that row; an identity kind whose tables are missing is not
    // queried. SQLite failures raise InvalidDataError.

    static bool InstalledDbIdentityTablesPresent(const IndexDatabase& db);
    // Family names, then upgrade codes, then product codes, each lower-cased; the first hit.
    static std::optional<InstalledDbMatch> LookupInstalledDbIdentityMatch(const IndexDatabase& db,
                                                                          const InstalledPackage& package);
    static bool V2IdentityTablesPresent(const IndexDatabase& db);
    static bool V2NormalizedIdentityTablesPresent(const IndexDatabase& db);
    static std::optional<V2IdentityMatch> LookupIdentityMatchV2(const IndexDatabase& db,
                                                                const InstalledPackage& package);
    // The package rowid when exactly one package has both; none for none or several.
    static std::optional<std::int64_t> LookupUniqueNormalizedIdentity(const IndexDatabase& db,
                                                                      const std::string& normalizedName,
                                                                      const std::string& normalizedPublisher);
    static std::optional<V2PackageMetadata> FetchV2PackageMetadata(const IndexDatabase& db, std::int64_t rowid);
    // By identifier, ignoring case.
    static std::optional<V2PackageMetadata> LookupV2MetadataById(const IndexDatabase& db, const std::string& id);
};

} // namespace Vestrel::Tamsel::Core

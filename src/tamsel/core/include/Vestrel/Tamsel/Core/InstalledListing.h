#pragma once
// The row rules of a listing of installed software (Repository::List): identifiers and source
// names of rows, pins, the de-duplication of available versions and the sort weight.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vestrel::Tamsel::Core {

class InstalledListing {
public:
    // A blank pattern or "*" matches everything; one "*" at the end matches the versions beginning
    // with the text before it; anything else matches only the equal version. Case is ignored.
    static bool VersionMatchesPinPattern(const Text& version, const Text& pattern);
    // The first pin of the row's Id or LocalId whose source identifier names the row's source (by
    // SourceNameFromIdentifier); else the first such pin without a source identifier; else none.
    static std::optional<PinRecord> FindApplicablePin(const ListMatch& row, const std::vector<PinRecord>& pins,
                                                      const std::vector<SourceRecord>& sources);
    // A row with an available version and an applicable pin: Blocking always holds it back,
    // Pinning and Gating unless the available version matches the pin's pattern.
    static bool IsUpgradeBlockedByPin(const ListMatch& row, const std::vector<PinRecord>& pins,
                                      const std::vector<SourceRecord>& sources);
    // Among rows of one source and identifier, only those with the highest installed version keep
    // their available version.
    static std::vector<ListMatch> SuppressDuplicateAvailableVersions(const std::vector<ListMatch>& rows);
    // The Name of the first source with that identifier (ignoring case); else the identifier.
    static std::string SourceNameFromIdentifier(const std::string& identifier,
                                                const std::vector<SourceRecord>& sources);
    // "...\<id>_<source identifier>" gives (id, source name); none without such a source or id.
    static std::optional<std::pair<std::string, std::string>> TryGetWinGetPackageIdentityFromLocalId(
        const std::string& localId, const std::vector<SourceRecord>& sources);
    // 0 for an uninstall entry, 1 for a sparse package, 2 for any other.
    static int ListSortWeight(const InstalledPackage& package);
    static ListMatch ListMatchFromInstalled(const InstalledPackage& package, const std::vector<SourceRecord>& sources);
};

} // namespace Vestrel::Tamsel::Core

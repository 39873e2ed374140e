#pragma once
// Turning an installed program's version (as its uninstall entry states it) into a catalogue
// version, through the installed-version ranges that a package's version data gives each catalogue
// version. All version order is RestSource::CompareVersionStrings.

#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

// One catalogue version of a package with the lowest and highest installed version it covers; the
// caller fills it from the version data entries, in file order. Anchored when both bounds are given.
struct ArpVersionRange {
    std::string Version;
    Text ArpMinVersion;
    Text ArpMaxVersion;
    bool operator==(const ArpVersionRange&) const = default;
};

// Every operation gives nothing for an installed version that is absent, empty or "Unknown" (ASCII
// case ignored). A caller tries MapArpVersionToCatalog, then LessThanLatestArpAnchoredVersion, then
// GreaterThanLatestArpAnchoredVersion, and takes the first answer.
class ArpVersionMapping {
public:
    // The version of the first anchored entry whose range holds the installed version (bounds included).
    static Text MapArpVersionToCatalog(const std::vector<ArpVersionRange>& entries, const Text& installed);

    // "< " + the latest anchored version, when the installed version equals that version, is below
    // its range, and is above the greatest upper bound of the older versions (or there is none).
    static Text LessThanLatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries, const Text& installed);

    // "> " + the latest anchored version, when that version is the package's latest (ignoring
    // case), its upper bound has another leading number than it, and the installed version is
    // above that bound.
    static Text GreaterThanLatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries, const Text& installed,
                                                    const Text& latestCatalogVersion);

    // The greatest version among the anchored entries (the first of equal ones); none without any.
    static Text LatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries);

    // The ASCII digits at the start after leading white space; none when there is no digit there.
    static Text LeadingVersionNumber(std::string_view text);
    // True only when both have a leading number and the two differ as texts ("07" and "7" differ).
    static bool HasDifferentLeadingVersionNumber(std::string_view a, std::string_view b);
};

} // namespace Vestrel::Tamsel::Core

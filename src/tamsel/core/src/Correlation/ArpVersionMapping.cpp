/*
 * Translates a package's installed version into the catalog's numbering, using entries that pair a
 * catalog version with a lower and an upper bound. An installed version inside an entry's bounds
 * gives that entry's version; the two fallbacks give "< version" or "> version" relative to the
 * highest entry with both bounds. The functions keep no state, and the caller decides in which
 * order to try them.
 */
#include "Vestrel/Tamsel/Core/ArpVersionMapping.h"

#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Text/Strings.h"

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;

int Compare(std::string_view a, std::string_view b) { return RestSource::CompareVersionStrings(a, b); }

bool Mappable(const Text& installed) {
    return installed && !installed->empty() && TextUtil::ToLowerAscii(*installed) != "unknown";
}

bool Anchored(const ArpVersionRange& entry) { return entry.ArpMinVersion && entry.ArpMaxVersion; }

const ArpVersionRange* LatestAnchored(const std::vector<ArpVersionRange>& entries) {
    const ArpVersionRange* latest = nullptr;
    for (const auto& entry : entries) {
        // The strict comparison keeps the earlier of two entries with equal versions. The returned
        // pointer refers into the caller's vector, so it must not outlive it.
        if (Anchored(entry) && (!latest || Compare(entry.Version, latest->Version) > 0)) {
            latest = &entry;
        }
    }
    return latest;
}

} // namespace

Text ArpVersionMapping::LatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries) {
    const ArpVersionRange* latest = LatestAnchored(entries);
    return latest ? Text(latest->Version) : std::nullopt;
}

Text ArpVersionMapping::MapArpVersionToCatalog(const std::vector<ArpVersionRange>& entries, const Text& installed) {
    if (!Mappable(installed)) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        // Both bounds are inclusive, and where ranges overlap the first entry in list order wins.
        if (Anchored(entry) && Compare(*entry.ArpMinVersion, *installed) <= 0 &&
            Compare(*installed, *entry.ArpMaxVersion) <= 0) {
            return entry.Version;
        }
    }
    return std::nullopt;
}

Text ArpVersionMapping::LessThanLatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries,
                                                         const Text& installed) {
    if (!Mappable(installed)) {
        return std::nullopt;
    }
    const ArpVersionRange* latest = LatestAnchored(entries);
    // Applies when the installed version equals the latest anchored version yet lies below that
    // entry's own lower bound.
    if (!latest || Compare(*installed, latest->Version) != 0 || Compare(*installed, *latest->ArpMinVersion) >= 0) {
        return std::nullopt;
    }
    const std::string* bound = nullptr;
    for (const auto& entry : entries) {
        // An older entry needs no lower bound here; the highest upper bound among them is kept.
        if (entry.ArpMaxVersion && Compare(entry.Version, latest->Version) < 0 &&
            (!bound || Compare(*entry.ArpMaxVersion, *bound) > 0)) {
            bound = &*entry.ArpMaxVersion;
        }
    }
    // With latest 2.0 bounded by 5.0 to 6.0 and 2.0 installed, an older upper bound of 1.5 gives
    // "< 2.0", while one of 3.0 gives nothing.
    if (!bound || Compare(*installed, *bound) > 0) {
        return "< " + latest->Version;
    }
    return std::nullopt;
}

Text ArpVersionMapping::GreaterThanLatestArpAnchoredVersion(const std::vector<ArpVersionRange>& entries,
                                                            const Text& installed, const Text& latestCatalogVersion) {
    if (!Mappable(installed)) {
        return std::nullopt;
    }
    const ArpVersionRange* latest = LatestAnchored(entries);
    if (!latest || !latestCatalogVersion || !TextUtil::EqualsIgnoreCase(latest->Version, *latestCatalogVersion)) {
        return std::nullopt;
    }
    // Version 2.0 with upper bound 5.1 and 5.2 installed gives "> 2.0"; an upper bound of 2.1
    // shares the leading 2 and gives nothing.
    if (HasDifferentLeadingVersionNumber(*latest->ArpMaxVersion, latest->Version) &&
        Compare(*installed, *latest->ArpMaxVersion) > 0) {
        return "> " + latest->Version;
    }
    return std::nullopt;
}

Text ArpVersionMapping::LeadingVersionNumber(std::string_view text) {
    text = TextUtil::TrimStart(text);
    std::size_t digits = 0;
    while (digits < text.size() && TextUtil::IsAsciiDigit(text[digits])) {
        ++digits;
    }
    return digits == 0 ? std::nullopt : Text(std::string(text.substr(0, digits)));
}

bool ArpVersionMapping::HasDifferentLeadingVersionNumber(std::string_view a, std::string_view b) {
    const Text first = LeadingVersionNumber(a);
    const Text second = LeadingVersionNumber(b);
    // The digits are compared as text, so "02" differs from "2"; a side without leading digits,
    // such as "v2", makes the answer false.
    return first && second && *first != *second;
}

} // namespace Vestrel::Tamsel::Core

#pragma once
// Whether a Start Menu shortcut plausibly belongs to a package: its name (and its folder's name)
// and the package's names are reduced to their letters and digits, and a partial match must start
// and end where the original text had a word break ("Mozilla Firefox" matches "Firefox",
// "Firefoxtools" does not).

#include "Lumapak/PackageEngine/Interfaces/IPackage.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Shortcuts {

// The letters and decimal digits of a text, lower-cased (invariant), and the positions in Text
// where a word break stood: 0, its length, and every place where other characters were left out.
struct MatchText {
    std::string Text;
    std::set<std::size_t> Boundaries;
    bool operator==(const MatchText&) const = default;
};

class ShortcutMatching {
public:
    static constexpr std::int32_t NoRelation = std::numeric_limits<std::int32_t>::max();

    static MatchText BuildMatchText(std::string_view text);
    // The match texts of the texts that keep at least 3 characters.
    static std::vector<MatchText> BuildIdentifiers(const std::vector<std::string>& texts);
    // The package's Name, its Id, and the last pieces of Id split at "." and at "/".
    static std::vector<MatchText> GetIdentifiers(const Interfaces::IPackage& package);
    // A known package by its key: the part after the first "\" when there is one, then its last
    // pieces split at "." and at "/".
    static std::vector<MatchText> GetIdentifiers(std::string_view key);
    // The shortcut's name without extension and, unless the shortcut lies directly in one of
    // `roots`, its folder's name.
    static std::vector<MatchText> GetMatchCandidates(std::string_view shortcutPath,
                                                     const std::vector<std::string>& roots);
    // The smallest length difference over related (candidate, identifier) pairs; NoRelation when none.
    static std::int32_t GetMatchDistance(const std::vector<MatchText>& candidates,
                                         const std::vector<MatchText>& identifiers);

    static bool AreRelated(const MatchText& a, const MatchText& b);
    static bool StartsAtBoundary(const MatchText& a, const MatchText& b);
    static bool ContainsAtBoundaries(const MatchText& a, const MatchText& b);

    ShortcutMatching() = delete;
};

} // namespace Lumapak::PackageEngine::Shortcuts

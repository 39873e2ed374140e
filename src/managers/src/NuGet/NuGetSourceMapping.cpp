/*
 * Picks the sources whose patterns match a package id most closely: a pattern scores against the
 * id, and the sources tied at the highest score come back together.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetConfigSettings.h"

#include <limits>

namespace Lumapak::PackageEngine::NuGet {

namespace Text = Core::Text;

const NuGetSourceMapping& NuGetSourceMapping::Empty() {
    static const NuGetSourceMapping empty;
    return empty;
}

// For the id "Foo.Bar", "Foo.*" scores 4, a bare "*" scores 0, an exact pattern scores the maximum
// and a miss gives -1.
std::int32_t NuGetSourceMapping::Score(std::string_view pattern, std::string_view packageId) {
    if (!pattern.empty() && pattern.back() == '*') {
        const auto prefix = pattern.substr(0, pattern.size() - 1);
        return Text::StartsWithIgnoreCase(packageId, prefix) ? static_cast<std::int32_t>(Text::Utf16Length(prefix))
                                                             : -1;
    }
    return Text::EqualsIgnoreCase(pattern, packageId) ? std::numeric_limits<std::int32_t>::max() : -1;
}

SourceKeySet NuGetSourceMapping::SourcesFor(std::string_view packageId) const {
    std::int32_t best = -1;
    SourceKeySet keys;
    for (const auto& [key, patterns] : patterns_) {
        for (const auto& pattern : patterns) {
            const auto score = Score(pattern, packageId);
            if (score < 0 || score < best) {
                continue;
            }
            // A better score drops the sources gathered so far, while an equal one falls through
            // and adds its source.
            if (score > best) {
                keys.clear();
                best = score;
            }
            keys.insert(key);
        }
    }
    return keys;
}

} // namespace Lumapak::PackageEngine::NuGet

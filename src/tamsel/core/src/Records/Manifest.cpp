/*
 * Merges installer switches and chooses a package's icon. SelectBestIcon turns each icon with a
 * URL into three scores and keeps the highest, and Icon and IconUrl are built on it.
 */
#include "Vestrel/Tamsel/Core/Manifest.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <tuple>

namespace Vestrel::Tamsel::Core {

namespace LText = Lumapak::Core::Text;

namespace {

// Only null counts as missing, so an empty string in `mine` still wins. The result refers to one
// of the arguments and must not outlive them.
const Core::Text& Pick(const Core::Text& mine, const Core::Text& theirs) { return mine ? mine : theirs; }

} // namespace

InstallerSwitches InstallerSwitches::MergeWith(const InstallerSwitches& other) const {
    return InstallerSwitches{
        Pick(Silent, other.Silent),
        Pick(SilentWithProgress, other.SilentWithProgress),
        Pick(Interactive, other.Interactive),
        Pick(Custom, other.Custom),
        Pick(Log, other.Log),
        Pick(InstallLocation, other.InstallLocation),
    };
}

// A missing or blank theme counts as the default one.
std::int32_t Manifest::IconThemeScore(const Core::Text& theme) {
    return IsNullOrWhiteSpace(theme) || LText::EqualsIgnoreCase(*theme, "default") ? 1 : 0;
}

// Only square sizes score, with their side length: "64x64" gives 64, while "64x32" and "x64" give
// 0.
std::int32_t Manifest::IconResolutionScore(const Core::Text& resolution) {
    if (IsNullOrWhiteSpace(resolution)) {
        return 0;
    }
    const std::string_view trimmed = LText::Trim(*resolution);
    const auto x = trimmed.find_first_of("xX");
    if (x == std::string_view::npos || x == 0 || x == trimmed.size() - 1) {
        return 0;
    }
    const auto width = LText::ParseInt32(trimmed.substr(0, x));
    const auto height = LText::ParseInt32(trimmed.substr(x + 1));
    if (!width || !height || *width <= 0 || *width != *height) {
        return 0;
    }
    return *width;
}

std::int32_t Manifest::IconFileTypeScore(const Core::Text& fileType) {
    if (!fileType) {
        return 0;
    }
    if (LText::EqualsIgnoreCase(*fileType, "ico")) {
        return 2;
    }
    return LText::EqualsIgnoreCase(*fileType, "png") ? 1 : 0;
}

// Theme outweighs resolution, and resolution outweighs file type. A default-theme icon of 32x32
// therefore beats a "dark" one of 256x256, and at equal theme and size "ico" beats "png".
std::optional<PackageIcon> Manifest::SelectBestIcon(const std::vector<PackageIcon>& icons) {
    struct Ranked {
        std::int32_t Theme;
        std::int32_t Resolution;
        std::int32_t FileType;
        std::size_t Position;
    };
    std::optional<Ranked> best;
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const auto& icon = icons[i];
        // An icon without a URL never competes, so a list of only such icons gives no result.
        if (IsNullOrWhiteSpace(icon.IconUrl)) {
            continue;
        }
        const Ranked ranked{IconThemeScore(icon.IconTheme), IconResolutionScore(icon.IconResolution),
                            IconFileTypeScore(icon.IconFileType), i};
        // Higher scores first; on a full tie the earlier icon stays.
        if (!best || std::tie(ranked.Theme, ranked.Resolution, ranked.FileType) >
                         std::tie(best->Theme, best->Resolution, best->FileType)) {
            best = ranked;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return icons[best->Position];
}

std::optional<PackageIcon> Manifest::Icon() const { return Icons ? SelectBestIcon(*Icons) : std::nullopt; }

// Null when there is no icon list or none of its icons has a URL.
Core::Text Manifest::IconUrl() const {
    const auto icon = Icon();
    return icon ? icon->IconUrl : Core::Text();
}

} // namespace Vestrel::Tamsel::Core

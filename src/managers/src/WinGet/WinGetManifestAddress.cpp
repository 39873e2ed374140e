#include "Lumapak/PackageEngine/WinGet/WinGetManifestAddress.h"

#include "Lumapak/Core/Text/Strings.h"

#include <vector>

namespace Lumapak::PackageEngine::WinGet::WinGetManifestAddress {

namespace Text = Core::Text;

namespace {

// The first character folded to lower case; a lone byte of a multi-byte character would leave
// the address with a broken UTF-8 sequence.
std::string FirstLetterFolded(std::string_view identifier) {
    std::size_t at = 0;
    const char32_t first = Text::DecodeUtf8(identifier, at);
    std::string folded;
    Text::AppendUtf8(folded, Text::ToLowerInvariant(first));
    return folded;
}

} // namespace

std::optional<std::string> Of(std::string_view sourceName, std::string_view identifier) {
    if (sourceName == "msstore") {
        return std::string(StoreProductAddress) + std::string(identifier);
    }
    if (sourceName != "winget" || identifier.empty()) {
        return std::nullopt;
    }
    const auto segments = Text::Split(identifier, '.');
    const std::string rest = segments.size() == 1
                                 ? segments.front()
                                 : Text::Join(std::vector<std::string>(segments.begin() + 1, segments.end()), "/");
    return std::string(CommunityManifestsAddress) + FirstLetterFolded(identifier) + "/" + segments.front() + "/" + rest;
}

} // namespace Lumapak::PackageEngine::WinGet::WinGetManifestAddress

#pragma once
// What the MSI database reader takes from a Windows Installer package.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Installers {

struct MsiInfo {
    // The Property table: name to value, names compared ordinally and case-sensitively; at most
    // 10000 entries; a row without a value maps to "".
    std::map<std::string, std::string> Properties;
    // The summary information's Template property as stored: platforms, ";", languages.
    std::optional<std::string> Template;
    // When asked for and found: one PNG file or an .ico file holding one image.
    std::optional<std::vector<std::uint8_t>> Icon;
    // Why the package needs files from outside itself: the first cabinet stored beside it, or a
    // description of files that are not inside an embedded cabinet; absent when every file of
    // the package is inside it.
    std::optional<std::string> ExternalMedia;

    bool operator==(const MsiInfo&) const = default;

    // For diagnostics: "MsiInfo { Properties = ..., Template = ..., Icon = ..., ExternalMedia = ... }".
    std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const MsiInfo& value);

} // namespace Lumapak::PackageEngine::Installers

#pragma once
// What the executable reader takes from a Windows executable image.

#include "Lumapak/Core/Text/Strings.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::Installers {

struct PeInfo {
    // The COFF header's machine field.
    std::uint16_t Machine = 0;
    // Section names in section-table order.
    std::vector<std::string> Sections;
    // The strings of one version-information string table; empty when there is none.
    std::map<std::string, std::string, Core::Text::OrdinalIgnoreCaseLess> Strings;
    // Four decimal numbers joined by dots.
    std::optional<std::string> FixedProductVersion;
    std::optional<std::string> FixedFileVersion;
    // The head (at most 1 MiB) of the data appended after the last section, ending before the
    // certificate table when that lies there.
    std::vector<std::uint8_t> OverlayHead;
    // The chosen icon: a PNG file or an .ico file holding one image.
    std::optional<std::vector<std::uint8_t>> Icon;

    bool operator==(const PeInfo&) const = default;
};

} // namespace Lumapak::PackageEngine::Installers

#pragma once
// What winget's tables put at the end of a cell too wide for its column: "…" (U+2026). Every
// reader of a table cell (selectors, pins, source names, the details query) asks here, so a cut
// value is recognised the same way everywhere.

#include <string_view>

namespace Lumapak::PackageEngine::WinGet::WinGetCutMark {

// "…" in UTF-8.
inline constexpr std::string_view Mark = "\xE2\x80\xA6";

// The text ends in the mark (winget cut it).
constexpr bool IsCut(std::string_view text) { return text.ends_with(Mark); }

// The text without every trailing mark; text that was not cut comes back unchanged.
constexpr std::string_view WithoutCutMarks(std::string_view text) {
    while (IsCut(text)) {
        text.remove_suffix(Mark.size());
    }
    return text;
}

} // namespace Lumapak::PackageEngine::WinGet::WinGetCutMark

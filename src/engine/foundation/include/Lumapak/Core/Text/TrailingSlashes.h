#pragma once
// The one trim of an origin's or a base address's trailing "/": "https://host/" and
// "https://host" name the same origin, and a base address gets exactly one "/" before a path.

#include <string>
#include <string_view>

namespace Lumapak::Core::Text {

// The text without every trailing "/" (so "/" alone gives ""); nothing else changes, a
// backslash included.
constexpr std::string_view WithoutTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

// The same, in place.
inline void TrimTrailingSlashes(std::string& text) { text.resize(WithoutTrailingSlashes(text).size()); }

} // namespace Lumapak::Core::Text

#pragma once
// Letter-case rules of the platform layer's own protocol and variable names, which are ASCII:
// only the letters A-Z and a-z match each other, whatever the process locale; every other byte
// compares exactly. (The engine's text rules for user text are in Lumapak/Core/Text/Strings.h,
// which the platform cannot use.)

#include <algorithm>
#include <string_view>

namespace Lumapak::Platform::Detail {

inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ToUpperAscii(x) == ToUpperAscii(y); });
}

inline bool StartsWithAsciiIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiIgnoreCase(text.substr(0, prefix.size()), prefix);
}

} // namespace Lumapak::Platform::Detail

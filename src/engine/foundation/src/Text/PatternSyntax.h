#pragma once
// What Regex and Regex16 share before a pattern reaches PCRE2 and after a match gives up. Private to
// the Text area.

#include "Lumapak/Core/Errors.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Lumapak::Core::Text::Detail {

// The white space our patterns mean by \s: tab, line feed, vertical tab, form feed, carriage return,
// U+0085 and the separators (Unicode category Z). PCRE2's own \s also takes U+180E, which Unicode
// no longer counts as white space.
inline constexpr std::string_view kWhiteSpaceSet = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

// `pattern` with every \s and \S spelled out as kWhiteSpaceSet (a set of its own, or its part of the
// enclosing set); escaped backslashes and \Q...\E text stay as they are. Raises BugError for \S
// inside a set, which no set can spell out.
template <class Char> std::basic_string<Char> SpellOutWhiteSpace(std::basic_string_view<Char> pattern) {
    const auto append = [](std::basic_string<Char>& out, std::string_view ascii) {
        for (const char c : ascii) {
            out.push_back(static_cast<Char>(c));
        }
    };
    std::basic_string<Char> out;
    out.reserve(pattern.size());
    bool inSet = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const Char c = pattern[i];
        const Char next = i + 1 < pattern.size() ? pattern[i + 1] : Char(0);
        if (c == Char('\\') && next == Char('Q')) {
            // Literal text up to \E (or the end) is copied untouched.
            const std::size_t end = pattern.find(std::basic_string<Char>{Char('\\'), Char('E')}, i + 2);
            const std::size_t stop = end == std::basic_string_view<Char>::npos ? pattern.size() : end + 2;
            out.append(pattern.substr(i, stop - i));
            i = stop;
        } else if (c == Char('\\') && (next == Char('s') || next == Char('S'))) {
            if (inSet && next == Char('S')) {
                throw BugError("A pattern has \\S inside a character set.");
            }
            if (inSet) {
                append(out, kWhiteSpaceSet);
            } else {
                append(out, next == Char('s') ? "[" : "[^");
                append(out, kWhiteSpaceSet);
                append(out, "]");
            }
            i += 2;
        } else if (c == Char('\\') && i + 1 < pattern.size()) {
            out.push_back(c);
            out.push_back(next);
            i += 2;
        } else if (!inSet && c == Char('[')) {
            // A "]" first in a set (after a "^") is one of its members.
            inSet = true;
            out.push_back(c);
            ++i;
            if (i < pattern.size() && pattern[i] == Char('^')) {
                out.push_back(pattern[i++]);
            }
            if (i < pattern.size() && pattern[i] == Char(']')) {
                out.push_back(pattern[i++]);
            }
        } else if (inSet && c == Char('[') && next == Char(':')) {
            // A POSIX class such as [:alpha:] ends at its ":]", not at the set's end.
            const std::size_t end = pattern.find(std::basic_string<Char>{Char(':'), Char(']')}, i + 2);
            const std::size_t stop = end == std::basic_string_view<Char>::npos ? pattern.size() : end + 2;
            out.append(pattern.substr(i, stop - i));
            i = stop;
        } else {
            if (inSet && c == Char(']')) {
                inSet = false;
            }
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Raises the failure of a match that ran out of the matcher's limits even without JIT: such a
// subject has no answer, and reading it as "no match" would give a wrong one.
[[noreturn]] inline void RaiseMatchLimit(std::size_t subjectLength, const std::string& reason) {
    throw InvalidDataError("A text of " + std::to_string(subjectLength) +
                           " characters exceeds the pattern matcher's limits: " + reason);
}

} // namespace Lumapak::Core::Text::Detail

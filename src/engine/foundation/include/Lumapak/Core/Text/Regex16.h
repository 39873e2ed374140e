#pragma once
// The UTF-16 form of Regex, for patterns written for a matcher that sees text as UTF-16 code units:
// the subject is not read as UTF (a character outside the Basic Multilingual Plane is two surrogate
// units, neither of them a letter, digit or blank, and "." takes one half), Unicode properties drive
// \d, \s, \w and \p{..} (\s as in Regex: U+180E is no white space), a line ends only at LF, and
// offsets count UTF-16 units. With IgnoreCase,
// letters match by Unicode simple case folding, the same under every culture (the Kelvin sign
// matches k, dotted and dotless Turkish i do not match I; "ſ" matches s as well). Compiled once with
// JIT where the machine supports it, then only read, so one object serves every thread. Matching has
// no time-out; a subject too long for the JIT's stack is matched by the interpreter, and one that
// exhausts the interpreter's limits too raises InvalidDataError from every call (never a wrong "no
// match"). PCRE2 stays in Regex16.cpp.

#include "Lumapak/Core/Text/Regex.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Text {

class Regex16 {
public:
    // One match: its start and length in UTF-16 code units.
    struct Match {
        std::size_t Start = 0;
        std::size_t Length = 0;
        bool operator==(const Match&) const = default;
    };

    // Raises BugError when the pattern does not compile: patterns are part of the program.
    explicit Regex16(std::u16string_view pattern, RegexOptions options = RegexOptions::None);
    ~Regex16();
    Regex16(const Regex16&) = delete;
    Regex16& operator=(const Regex16&) = delete;

    // Whether the pattern matches anywhere in `subject`.
    bool IsMatch(std::u16string_view subject) const;
    // The successive non-overlapping matches from left to right (after an empty match the search
    // goes on one unit further).
    std::vector<Match> Matches(std::u16string_view subject) const;
    // Replaces every non-overlapping match in `text`, scanning left to right; look-arounds see the
    // text as it was before the first replacement. In `replacement`, "$1" (or "${1}") stands for
    // group 1, an unset group for nothing, and "$$" for "$". True when there was a match (`text`
    // replaced), false with `text` untouched.
    bool ReplaceAll(std::u16string& text, std::u16string_view replacement) const;

private:
    struct Code;
    std::unique_ptr<Code> code_;
};

} // namespace Lumapak::Core::Text

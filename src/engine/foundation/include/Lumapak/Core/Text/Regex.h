#pragma once
// Regular expressions for the patterns that need more than hand-written scanning (named groups,
// look-behind). A Regex is compiled once per process (keep it in a function-local static) with JIT
// where the machine supports it, and is only read afterwards, so one object serves every thread;
// each match brings its own match data. Patterns and subjects are UTF-8, and \s, \d, \w and the
// POSIX classes follow Unicode properties (\s is tab, line feed, vertical tab, form feed, carriage
// return, U+0085 and the separators, category Z: U+180E is no white space); bytes that are not valid
// UTF-8 never take part in a match. Matching has no time-out. PCRE2 stays in Regex.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Lumapak::Core::Text {

enum class RegexOptions : std::uint32_t {
    None = 0,
    // Letters match in either case by Unicode case folding, the same under every culture.
    IgnoreCase = 1,
};

class RegexMatch;

class Regex {
public:
    // Raises BugError when the pattern does not compile: patterns are part of the program.
    explicit Regex(std::string_view pattern, RegexOptions options = RegexOptions::None);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The number of a named group; raises BugError when the pattern has no such group.
    int GroupNumber(std::string_view name) const;

    // The first match in `subject` (a pattern anchors itself with ^ and $). The match's groups
    // are views into `subject`, which must outlive them. A subject too long for the JIT's stack is
    // matched by the interpreter; one that exhausts the interpreter's limits too raises
    // InvalidDataError (never a wrong "no match"), as does IsMatch.
    RegexMatch Match(std::string_view subject) const;
    // Whether the pattern matches anywhere in `subject`.
    bool IsMatch(std::string_view subject) const;

private:
    struct Code;
    std::unique_ptr<Code> code_;
};

// The outcome of Regex::Match: whether it matched and the text of each group.
class RegexMatch {
public:
    RegexMatch(RegexMatch&&) noexcept;
    RegexMatch& operator=(RegexMatch&&) noexcept;
    ~RegexMatch();

    bool Success() const noexcept { return groups_ > 0; }
    explicit operator bool() const noexcept { return Success(); }

    // The text of a group (0 is the whole match), or nullopt when the group took no part in the
    // match or there was no match.
    std::optional<std::string_view> Group(int number) const;

private:
    friend class Regex;
    struct Data;
    RegexMatch(std::unique_ptr<Data> data, std::string_view subject, std::uint32_t groups);

    std::unique_ptr<Data> data_;
    std::string_view subject_;
    std::uint32_t groups_ = 0;
};

} // namespace Lumapak::Core::Text

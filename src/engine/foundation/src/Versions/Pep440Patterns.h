#pragma once
// The four text patterns behind Python versions and specifier clauses. Each is compiled once per
// process on first use (JIT where the machine supports it) and then used read-only from any thread.
// Private to the version sources: PCRE2 stays out of every header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Lumapak::Core::Versions::Detail {

class PatternMatch;

class Pattern {
public:
    // `utf` compiles for UTF-8 subjects with Unicode character classes (invalid UTF-8 never matches).
    Pattern(std::string_view source, bool utf);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The group number of a named group; raises BugError when the pattern has no such group.
    int GroupNumber(std::string_view name) const;
    // Matches from the start of `subject`; false when there is no match.
    bool Match(std::string_view subject, PatternMatch& match) const;

private:
    struct Code;
    std::unique_ptr<Code> code_;
};

// The groups of one match. The views point into the subject passed to Pattern::Match.
class PatternMatch {
public:
    PatternMatch();
    ~PatternMatch();
    PatternMatch(const PatternMatch&) = delete;
    PatternMatch& operator=(const PatternMatch&) = delete;

    // The text of a group, or nullopt when it took no part in the match.
    std::optional<std::string_view> Group(int number) const;

private:
    friend class Pattern;
    struct Data;
    std::unique_ptr<Data> data_;
    std::string_view subject_;
    std::uint32_t groups_ = 0;
};

// The whole version (subject lower-cased first); groups "epoch", "release", "pre_l", "pre_n",
// "post_n1", "post_l", "post_n2", "dev", "dev_n", "local".
const Pattern& Pep440Pattern();
// One specifier clause; groups "op" and "version".
const Pattern& ClausePattern();
// A plain dotted release and nothing else.
const Pattern& PlainReleasePattern();
// The release at the start of a version text; group "release".
const Pattern& LeadingReleasePattern();

// A run of ASCII digits as a 32-bit signed number; nullopt when it is empty, holds another
// character or does not fit (leading zeros do not count against the size).
std::optional<std::int32_t> ParseInt32(std::string_view digits);

} // namespace Lumapak::Core::Versions::Detail

#include "Pep440Patterns.h"

#include "Lumapak/Core/Errors.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <limits>
#include <string>

namespace Lumapak::Core::Versions::Detail {

namespace {

// Enough pairs for the largest pattern (ten named groups plus the whole match).
constexpr std::uint32_t kOvectorPairs = 16;

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return fmt::format("error {}", code);
    }
    return std::string(reinterpret_cast<const char*>(buffer));
}

} // namespace

struct Pattern::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

struct PatternMatch::Data {
    pcre2_match_data* data = nullptr;
    const PCRE2_SIZE* ovector = nullptr;
    ~Data() { pcre2_match_data_free(data); }
};

Pattern::Pattern(std::string_view source, bool utf) : code_(std::make_unique<Code>()) {
    std::uint32_t options = 0;
    if (utf) {
        options |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                                &error, &offset, nullptr);
    if (code_->code == nullptr) {
        throw BugError(fmt::format("Pattern {} does not compile at offset {}: {}", source, offset,
                                   ErrorText(error)));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() = default;

int Pattern::GroupNumber(std::string_view name) const {
    const std::string text(name);
    const int number =
        pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(text.c_str()));
    if (number < 0) {
        throw BugError(fmt::format("Pattern has no group named {}", text));
    }
    return number;
}

bool Pattern::Match(std::string_view subject, PatternMatch& match) const {
    match.subject_ = subject;
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), 0, 0, match.data_->data, nullptr);
    // A negative result is no match, or a limit or invalid-UTF failure: the text does not match.
    match.groups_ = rc > 0 ? static_cast<std::uint32_t>(rc) : 0;
    return rc > 0;
}

PatternMatch::PatternMatch() : data_(std::make_unique<Data>()) {
    data_->data = pcre2_match_data_create(kOvectorPairs, nullptr);
    if (data_->data == nullptr) {
        throw std::bad_alloc();
    }
    data_->ovector = pcre2_get_ovector_pointer(data_->data);
}

PatternMatch::~PatternMatch() = default;

std::optional<std::string_view> PatternMatch::Group(int number) const {
    // Groups at or past the match's count took no part in it.
    if (number < 0 || static_cast<std::uint32_t>(number) >= groups_) {
        return std::nullopt;
    }
    const PCRE2_SIZE* ovector = data_->ovector;
    const PCRE2_SIZE start = ovector[2 * number];
    const PCRE2_SIZE end = ovector[2 * number + 1];
    if (start == PCRE2_UNSET || end < start) {
        return std::nullopt;
    }
    return subject_.substr(start, end - start);
}

const Pattern& Pep440Pattern() {
    static const Pattern pattern(
        R"(^v?(?:(?:(?<epoch>[0-9]+)!)?(?<release>[0-9]+(?:\.[0-9]+)*))"
        R"((?:[-_\.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_\.]?(?<pre_n>[0-9]+)?)?)"
        R"((?:(?:-(?<post_n1>[0-9]+))|(?:[-_\.]?(?<post_l>post|rev|r)[-_\.]?(?<post_n2>[0-9]+)?))?)"
        R"((?<dev>[-_\.]?dev[-_\.]?(?<dev_n>[0-9]+)?)?))"
        R"((?:\+(?<local>[a-z0-9]+(?:[-_\.][a-z0-9]+)*))?$)",
        false);
    return pattern;
}

const Pattern& ClausePattern() {
    static const Pattern pattern(R"(^(?<op>===|==|!=|~=|<=|>=|<|>)\s*(?<version>\S+)$)", true);
    return pattern;
}

const Pattern& PlainReleasePattern() {
    static const Pattern pattern(R"(^[0-9]+(?:\.[0-9]+)*$)", false);
    return pattern;
}

const Pattern& LeadingReleasePattern() {
    static const Pattern pattern(R"(^v?(?:[0-9]+!)?(?<release>[0-9]+(?:\.[0-9]+)*))", false);
    return pattern;
}

std::optional<std::int32_t> ParseInt32(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(value);
}

} // namespace Lumapak::Core::Versions::Detail

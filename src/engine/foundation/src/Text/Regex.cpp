#include "Lumapak/Core/Text/Regex.h"

#include "Lumapak/Core/Errors.h"

#include "PatternSyntax.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <new>
#include <string>

namespace Lumapak::Core::Text {

namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return fmt::format("error {}", code);
    }
    return std::string(reinterpret_cast<const char*>(buffer));
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// The match's count of pairs, or PCRE2_ERROR_NOMATCH. A subject that overflows the JIT's stack goes
// to the interpreter, whose frames live on the heap; a limit that stops the interpreter too raises
// InvalidDataError.
int RunMatch(const pcre2_code* code, std::string_view subject, pcre2_match_data* data) {
    const auto units = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code, units, subject.size(), 0, 0, data, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(code, units, subject.size(), 0, PCRE2_NO_JIT, data, nullptr);
    }
    if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
        Detail::RaiseMatchLimit(subject.size(), ErrorText(rc));
    }
    return rc;
}

} // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

struct RegexMatch::Data {
    MatchDataPtr data;
};

Regex::Regex(std::string_view pattern, RegexOptions options) : code_(std::make_unique<Code>()) {
    // PCRE2_MATCH_INVALID_UTF: invalid UTF-8 in a subject is never matched instead of failing the call.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options == RegexOptions::IgnoreCase) {
        flags |= PCRE2_CASELESS;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::string spelled = Detail::SpellOutWhiteSpace(pattern);
    code_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spelled.data()), spelled.size(), flags, &error, &offset, nullptr);
    if (code_->code == nullptr) {
        throw BugError(fmt::format("Pattern {} does not compile at offset {}: {}", pattern, offset, ErrorText(error)));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    (void)pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() = default;

int Regex::GroupNumber(std::string_view name) const {
    const std::string text(name);
    const int number = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(text.c_str()));
    if (number < 0) {
        throw BugError(fmt::format("Pattern has no group named {}", text));
    }
    return number;
}

RegexMatch Regex::Match(std::string_view subject) const {
    MatchDataPtr data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    const int rc = RunMatch(code_->code, subject, data.get());
    // The match data has a pair for every group, so a match never reports 0 (too small).
    const std::uint32_t groups = rc > 0 ? static_cast<std::uint32_t>(rc) : 0;
    return RegexMatch(std::make_unique<RegexMatch::Data>(RegexMatch::Data{std::move(data)}), subject, groups);
}

bool Regex::IsMatch(std::string_view subject) const {
    // One pair is enough to learn whether there is a match.
    MatchDataPtr data(pcre2_match_data_create(1, nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    return RunMatch(code_->code, subject, data.get()) >= 0;
}

RegexMatch::RegexMatch(std::unique_ptr<Data> data, std::string_view subject, std::uint32_t groups)
    : data_(std::move(data)), subject_(subject), groups_(groups) {}

RegexMatch::RegexMatch(RegexMatch&&) noexcept = default;
RegexMatch& RegexMatch::operator=(RegexMatch&&) noexcept = default;
RegexMatch::~RegexMatch() = default;

std::optional<std::string_view> RegexMatch::Group(int number) const {
    // Groups at or past the match's count took no part in it.
    if (number < 0 || static_cast<std::uint32_t>(number) >= groups_) {
        return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->data.get());
    const PCRE2_SIZE start = ovector[2 * number];
    const PCRE2_SIZE end = ovector[2 * number + 1];
    // A \K in a look-ahead can end a group before its start; such a group reads as absent.
    if (start == PCRE2_UNSET || end < start) {
        return std::nullopt;
    }
    return subject_.substr(start, end - start);
}

} // namespace Lumapak::Core::Text

#include "Lumapak/Core/Text/Regex16.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include "PatternSyntax.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include "Lumapak/Platform/ThreadSlot.h"

#include <fmt/format.h>

#include <new>

namespace Lumapak::Core::Text {

namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    if (length < 0) {
        return fmt::format("error {}", code);
    }
    return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length)));
}

PCRE2_SPTR Units(std::u16string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

// Each thread's match data, shared by every pattern: a call uses it only until it returns. Pairs
// for more groups than any of our patterns has; the matcher fills only as many as fit.
pcre2_match_data* ThreadMatchData() {
    static Platform::ThreadSlot slot(
        [](void* data) noexcept { pcre2_match_data_free(static_cast<pcre2_match_data*>(data)); });
    if (void* data = slot.Get()) {
        return static_cast<pcre2_match_data*>(data);
    }
    pcre2_match_data* data = pcre2_match_data_create(32, nullptr);
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    try {
        slot.Set(data);
    } catch (...) {
        pcre2_match_data_free(data);
        throw;
    }
    return data;
}

} // namespace

struct Regex16::Code {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Code() { pcre2_code_free(code); }

    // The match's count of pairs, or PCRE2_ERROR_NOMATCH. The JIT entry skips the interpreter's checks
    // of options we never pass; a subject that overflows the JIT's stack goes to the interpreter, whose
    // frames live on the heap. A limit that stops the interpreter too raises InvalidDataError.
    int Match(std::u16string_view subject, PCRE2_SIZE from, pcre2_match_data* data) const {
        int rc = jit ? pcre2_jit_match(code, Units(subject), subject.size(), from, 0, data, nullptr)
                     : pcre2_match(code, Units(subject), subject.size(), from, 0, data, nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            rc = pcre2_match(code, Units(subject), subject.size(), from, PCRE2_NO_JIT, data, nullptr);
        }
        if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
            Detail::RaiseMatchLimit(subject.size(), ErrorText(rc));
        }
        return rc;
    }
};

Regex16::Regex16(std::u16string_view pattern, RegexOptions options) : code_(std::make_unique<Code>()) {
    std::uint32_t flags = PCRE2_UCP;
    if (options == RegexOptions::IgnoreCase) {
        flags |= PCRE2_CASELESS;
    }
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) {
        throw std::bad_alloc();
    }
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::u16string spelled = Detail::SpellOutWhiteSpace(pattern);
    code_->code = pcre2_compile(Units(spelled), spelled.size(), flags, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code_->code == nullptr) {
        throw BugError(
            fmt::format("Pattern {} does not compile at offset {}: {}", ToUtf8(pattern), offset, ErrorText(error)));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    code_->jit = pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE) == 0;
}

Regex16::~Regex16() = default;

bool Regex16::IsMatch(std::u16string_view subject) const { return code_->Match(subject, 0, ThreadMatchData()) >= 0; }

std::vector<Regex16::Match> Regex16::Matches(std::u16string_view subject) const {
    std::vector<Match> matches;
    auto* data = ThreadMatchData();
    PCRE2_SIZE from = 0;
    while (from <= subject.size() && code_->Match(subject, from, data) >= 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        const PCRE2_SIZE start = ovector[0];
        // A \K in a look-ahead can end the match before its start; such a match is skipped.
        const PCRE2_SIZE end = ovector[1] < start ? start : ovector[1];
        matches.push_back({start, end - start});
        from = end > start ? end : start + 1;
    }
    return matches;
}

bool Regex16::ReplaceAll(std::u16string& text, std::u16string_view replacement) const {
    auto* data = ThreadMatchData();
    if (code_->Match(text, 0, data) < 0) {
        return false;
    }
    constexpr std::uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    // Removals and group references shorten the text; a longer replacement asks for its size first.
    std::u16string output(text.size() + replacement.size() + 1, u'\0');
    std::uint32_t engine = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        PCRE2_SIZE length = output.size();
        const int rc = pcre2_substitute(code_->code, Units(text), text.size(), 0, options | engine, data, nullptr,
                                        Units(replacement), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        if (rc >= 0) {
            output.resize(length);
            text = std::move(output);
            return rc > 0;
        }
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && engine == 0) {
            // As for a single match: the interpreter takes over from a JIT stack that overflowed.
            engine = PCRE2_NO_JIT;
            continue;
        }
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            Detail::RaiseMatchLimit(text.size(), ErrorText(rc));
        }
        if (rc != PCRE2_ERROR_NOMEMORY) {
            throw BugError(fmt::format("Replacement failed: {}", ErrorText(rc)));
        }
        output.assign(length, u'\0');
    }
    throw BugError("Replacement failed: the output did not fit its measured size.");
}

} // namespace Lumapak::Core::Text

#include "Lumapak/Core/Language/MessageFormatter.h"

#include "Lumapak/Core/Errors.h"
#include "src/Text/IcuText.h"

#include <unicode/fmtable.h>
#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>
#include <unicode/strenum.h>
#include <unicode/ures.h>
#include <unicode/utypes.h>

#include <mutex>
#include <unordered_map>

namespace Lumapak::Core::Language {

namespace {

using Text::Detail::FromUtf8;
using Text::Detail::ToUtf8;

[[noreturn]] void ThrowPatternError(UErrorCode status, const UParseError& where) {
    throw InvalidDataError(std::string("The message pattern is not valid (") + u_errorName(status) + " at offset " +
                           std::to_string(where.offset) + ")");
}

// More compiled patterns than any language file holds means the callers pass changing texts;
// starting over keeps the memory bounded.
constexpr std::size_t kMaxCachedPatterns = 4096;

// The names of all placeholders of a pattern that compiled, at every nesting level.
std::vector<std::string> NamesIn(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::MessagePattern parsed(FromUtf8(pattern), nullptr, status);
    std::vector<std::string> names;
    if (U_FAILURE(status)) {
        return names;
    }
    for (int32_t i = 0; i < parsed.countParts(); ++i) {
        const auto& part = parsed.getPart(i);
        if (part.getType() == UMSGPAT_PART_TYPE_ARG_NAME || part.getType() == UMSGPAT_PART_TYPE_ARG_NUMBER) {
            names.push_back(ToUtf8(parsed.getSubstring(part)));
        }
    }
    return names;
}

} // namespace

struct MessageFormatter::Impl {
    // ICU formats lazily create helpers inside const calls, so each compiled pattern is used by one
    // thread at a time.
    struct Compiled {
        std::mutex Lock;
        std::unique_ptr<icu::MessageFormat> Format;
        // Every argument the pattern names, also inside plural and select forms.
        std::vector<std::string> Names;
    };

    icu::Locale Locale;
    std::mutex CacheLock;
    std::unordered_map<std::string, std::shared_ptr<Compiled>> Cache;

    std::shared_ptr<Compiled> Compile(std::string_view pattern) {
        const std::string key(pattern);
        {
            std::lock_guard guard(CacheLock);
            if (auto it = Cache.find(key); it != Cache.end()) {
                return it->second;
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        auto compiled = std::make_shared<Compiled>();
        compiled->Format = std::make_unique<icu::MessageFormat>(FromUtf8(pattern), Locale, where, status);
        if (U_FAILURE(status)) {
            ThrowPatternError(status, where);
        }
        compiled->Names = NamesIn(pattern);
        std::lock_guard guard(CacheLock);
        if (Cache.size() >= kMaxCachedPatterns) {
            Cache.clear();
        }
        return Cache.try_emplace(key, std::move(compiled)).first->second;
    }
};

MessageFormatter::MessageFormatter(std::string cultureName)
    : cultureName_(std::move(cultureName)), impl_(std::make_unique<Impl>()) {
    impl_->Locale = Text::Detail::LocaleOf(cultureName_);
}

MessageFormatter::~MessageFormatter() = default;

std::string MessageFormatter::FormatMessage(std::string_view pattern, const MessageArguments& arguments) const {
    auto compiled = impl_->Compile(pattern);
    // ICU would leave such a placeholder in the text as written, without a word.
    for (const auto& name : compiled->Names) {
        if (arguments.find(name) == arguments.end()) {
            throw InvalidDataError("The message names the argument \"" + name + "\", which was not passed");
        }
    }
    std::vector<icu::UnicodeString> names;
    std::vector<icu::Formattable> values;
    names.reserve(arguments.size() + 1);
    values.reserve(arguments.size() + 1);
    for (const auto& [name, value] : arguments) {
        names.push_back(FromUtf8(name));
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    values.emplace_back(FromUtf8(v));
                } else {
                    values.emplace_back(v);
                }
            },
            value);
    }
    // With a names array, "{0}" is looked up by the name "0" like any named argument.
    names.emplace_back();
    values.emplace_back();
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    {
        std::lock_guard guard(compiled->Lock);
        compiled->Format->format(names.data(), values.data(), static_cast<int32_t>(arguments.size()), result, status);
    }
    if (U_FAILURE(status)) {
        throw InvalidDataError(std::string("The message could not be formatted with its arguments (") +
                               u_errorName(status) + ")");
    }
    return ToUtf8(result);
}

std::vector<std::string> MessageFormatter::ArgumentNames(std::string_view pattern) const {
    auto compiled = impl_->Compile(pattern);
    std::lock_guard guard(compiled->Lock);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> names(compiled->Format->getFormatNames(status));
    std::vector<std::string> out;
    if (U_FAILURE(status) || !names) {
        return out;
    }
    while (const icu::UnicodeString* name = names->snext(status)) {
        if (U_FAILURE(status)) {
            break;
        }
        out.push_back(ToUtf8(*name));
    }
    return out;
}

bool MessageFormatter::IsKnownCulture(std::string_view cultureName) {
    if (cultureName.empty()) {
        return true;
    }
    const auto locale = Text::Detail::TryLocaleOf(cultureName);
    if (!locale || std::string_view(locale->getLanguage()).empty()) {
        return false;
    }
    // A culture without data of its own falls back to the default locale's data.
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* bundle = ures_open(nullptr, locale->getName(), &status);
    const bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    ures_close(bundle);
    return known;
}

} // namespace Lumapak::Core::Language

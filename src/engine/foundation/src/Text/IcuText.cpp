#include "src/Text/IcuText.h"

namespace Lumapak::Core::Text::Detail {

namespace {

icu::StringPiece Piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

} // namespace

std::optional<icu::Locale> TryLocaleOf(std::string_view cultureName) {
    if (cultureName.empty()) {
        return icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(Piece(cultureName), status);
    if (U_FAILURE(status) || locale.isBogus()) {
        return std::nullopt;
    }
    return locale;
}

icu::Locale LocaleOf(std::string_view cultureName) { return TryLocaleOf(cultureName).value_or(icu::Locale::getRoot()); }

std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString FromUtf8(std::string_view text) { return icu::UnicodeString::fromUTF8(Piece(text)); }

} // namespace Lumapak::Core::Text::Detail

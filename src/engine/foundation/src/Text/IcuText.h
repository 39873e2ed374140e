#pragma once
// ICU steps shared by the foundation's text and language sources. Private to this library's
// sources, so ICU stays out of its public headers.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Text::Detail {

// The ICU locale of a culture name (a language tag such as "de-DE"): "" is the root locale (the
// invariant culture); nullopt when ICU cannot read the tag.
std::optional<icu::Locale> TryLocaleOf(std::string_view cultureName);
// The same, with the root locale for a tag ICU cannot read.
icu::Locale LocaleOf(std::string_view cultureName);

std::string ToUtf8(const icu::UnicodeString& text);
icu::UnicodeString FromUtf8(std::string_view text);

} // namespace Lumapak::Core::Text::Detail

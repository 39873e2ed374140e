#include "Lumapak/Core/Text/Formats.h"

#include "Lumapak/Platform/TimeZone.h"
#include "src/Text/IcuText.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Lumapak::Core::Text {

namespace {

using Detail::LocaleOf;

// The pattern of one of ICU's short forms, or none when ICU gives no pattern form.
std::optional<icu::UnicodeString> ShortPattern(const icu::Locale& locale, bool date) {
    const std::unique_ptr<icu::DateFormat> format(
        date ? icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale)
             : icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format.get());
    if (simple == nullptr) {
        return std::nullopt;
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return pattern;
}

// The culture's short date pattern as the Windows runtime keeps it: ICU's two-digit year becomes four
// digits (outside quoted literals).
icu::UnicodeString WithFullYear(const icu::UnicodeString& pattern) {
    icu::UnicodeString out;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
        const char16_t c = pattern[i];
        if (c == u'\'') {
            quoted = !quoted;
            out.append(c);
            ++i;
            continue;
        }
        if (!quoted && c == u'y') {
            int32_t end = i;
            while (end < pattern.length() && pattern[end] == u'y') {
                ++end;
            }
            out.append(end - i == 2 ? icu::UnicodeString(u"yyyy") : pattern.tempSubString(i, end - i));
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

// "g": the short date and the short time joined by one blank. Newer ICU data puts narrow or
// no-break spaces before the day period; the Windows runtime's patterns hold plain blanks.
icu::UnicodeString GeneralPattern(const std::string& cultureName) {
    icu::UnicodeString invariant(u"MM/dd/yyyy HH:mm");
    if (cultureName.empty()) {
        return invariant;
    }
    const icu::Locale locale = LocaleOf(cultureName);
    const auto date = ShortPattern(locale, true);
    const auto time = ShortPattern(locale, false);
    if (!date || !time) {
        return invariant;
    }
    icu::UnicodeString pattern = WithFullYear(*date);
    pattern.append(u' ').append(*time);
    pattern.findAndReplace(icu::UnicodeString(u'\u202F'), icu::UnicodeString(u' '));
    pattern.findAndReplace(icu::UnicodeString(u'\u00A0'), icu::UnicodeString(u' '));
    return pattern;
}

const icu::UnicodeString& CachedGeneralPattern(const std::string& cultureName) {
    static auto* const lock = new std::mutex;
    static auto* const cache = new std::map<std::string, icu::UnicodeString, std::less<>>;
    std::lock_guard guard(*lock);
    auto found = cache->find(cultureName);
    if (found == cache->end()) {
        found = cache->emplace(cultureName, GeneralPattern(cultureName)).first;
    }
    return found->second;
}

} // namespace

std::string FormatGeneralShortDateTime(SystemTime instant, std::chrono::seconds utcOffset,
                                       std::string_view cultureName) {
    const std::string culture(cultureName);
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(CachedGeneralPattern(culture), LocaleOf(culture), status);
    if (U_FAILURE(status)) {
        return FormatLogTime(instant, utcOffset, DayPeriodDesignatorsOf(culture));
    }
    // The wall time is shifted here, so ICU formats it in a zone without offset or daylight rules.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(u"Etc/GMT"));
    const auto wall = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch() + utcOffset);
    icu::UnicodeString text;
    format.format(static_cast<UDate>(wall.count()), text);
    return Detail::ToUtf8(text);
}

std::string FormatGeneralShortDateTime(SystemTime instant) {
    return FormatGeneralShortDateTime(instant, Platform::UtcOffsetAt(instant), CurrentCultureName());
}

} // namespace Lumapak::Core::Text

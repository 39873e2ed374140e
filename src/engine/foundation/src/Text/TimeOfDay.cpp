#include "Lumapak/Core/Text/TimeOfDay.h"

#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"
#include "src/Text/IcuText.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Lumapak::Core::Text {

namespace {

// The separator between hours and minutes in the culture's short time pattern (":" when the pattern
// has none, as for the invariant culture).
std::string TimeSeparatorOf(const std::string& cultureName) {
    if (cultureName.empty()) {
        return ":";
    }
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, Detail::LocaleOf(cultureName)));
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format.get());
    if (simple == nullptr) {
        return ":";
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    const auto hour = pattern.indexOf(u'H') >= 0 ? pattern.indexOf(u'H') : pattern.indexOf(u'h');
    if (hour < 0) {
        return ":";
    }
    auto end = hour;
    while (end < pattern.length() && (pattern[end] == u'H' || pattern[end] == u'h')) {
        ++end;
    }
    const auto minute = pattern.indexOf(u'm', end);
    if (minute <= end) {
        return ":";
    }
    auto separator = Detail::ToUtf8(pattern.tempSubString(end, minute - end));
    separator.erase(std::remove(separator.begin(), separator.end(), '\''), separator.end());
    return separator.empty() ? ":" : separator;
}

// ICU's pattern data is costly to build; kept per culture for the whole process.
const std::string& CachedTimeSeparator(const std::string& cultureName) {
    static auto* const lock = new std::mutex;
    static auto* const cache = new std::map<std::string, std::string, std::less<>>;
    std::lock_guard guard(*lock);
    auto found = cache->find(cultureName);
    if (found == cache->end()) {
        found = cache->emplace(cultureName, TimeSeparatorOf(cultureName)).first;
    }
    return found->second;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return text_.empty(); }
    bool Take(std::string_view token) {
        if (token.empty() || !text_.starts_with(token)) {
            return false;
        }
        text_.remove_prefix(token.size());
        return true;
    }
    bool TakeIgnoringCase(std::string_view token) {
        if (token.empty() || !StartsWithIgnoreCase(text_, token)) {
            return false;
        }
        text_.remove_prefix(token.size());
        return true;
    }
    void SkipWhiteSpace() { text_ = TrimStart(text_); }
    // Between `least` and `most` ASCII digits; -1 when fewer are there.
    int Digits(std::size_t least, std::size_t most, std::size_t* count = nullptr) {
        std::size_t taken = 0;
        int value = 0;
        while (taken < most && taken < text_.size() && text_[taken] >= '0' && text_[taken] <= '9') {
            value = value * 10 + (text_[taken] - '0');
            ++taken;
        }
        if (taken < least) {
            return -1;
        }
        text_.remove_prefix(taken);
        if (count != nullptr) {
            *count = taken;
        }
        return value;
    }

private:
    std::string_view text_;
};

} // namespace

std::optional<Ticks> ParseTimeOfDay(std::string_view text, std::string_view cultureName) {
    const std::string culture(cultureName);
    const auto& separator = CachedTimeSeparator(culture);
    const auto designators = DayPeriodDesignatorsOf(culture);
    const auto decimal = NumberSymbolsOf(culture).DecimalSeparator;

    Reader reader(Trim(text));
    const int hour = reader.Digits(1, 2);
    if (hour < 0) {
        return std::nullopt;
    }
    const auto takeSeparator = [&] { return reader.Take(separator) || reader.Take(":"); };
    int minute = 0;
    int second = 0;
    Ticks fraction{0};
    const bool hasMinutes = takeSeparator();
    if (hasMinutes) {
        minute = reader.Digits(2, 2);
        if (minute < 0) {
            return std::nullopt;
        }
        if (takeSeparator()) {
            second = reader.Digits(2, 2);
            if (second < 0) {
                return std::nullopt;
            }
            if (reader.Take(".") || reader.Take(decimal)) {
                std::size_t count = 0;
                const int digits = reader.Digits(1, 7, &count);
                if (digits < 0) {
                    return std::nullopt;
                }
                std::int64_t ticks = digits;
                for (auto i = count; i < 7; ++i) {
                    ticks *= 10;
                }
                fraction = Ticks(ticks);
            }
        }
    }

    reader.SkipWhiteSpace();
    std::optional<bool> afternoon;
    if (reader.TakeIgnoringCase(designators.Am)) {
        afternoon = false;
    } else if (reader.TakeIgnoringCase(designators.Pm)) {
        afternoon = true;
    }
    if (!reader.AtEnd() || (!hasMinutes && !afternoon)) {
        return std::nullopt;
    }
    int hours = hour;
    if (afternoon) {
        if (hour < 1 || hour > 12) {
            return std::nullopt;
        }
        hours = hour % 12 + (*afternoon ? 12 : 0);
    }
    if (hours > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return std::chrono::hours(hours) + std::chrono::minutes(minute) + std::chrono::seconds(second) + fraction;
}

std::optional<Ticks> ParseTimeOfDay(std::string_view text) { return ParseTimeOfDay(text, CurrentCultureName()); }

} // namespace Lumapak::Core::Text

#include "Lumapak/Core/Text/Formats.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/TimeZone.h"
#include "src/Text/IcuText.h"

#include <fmt/format.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace Lumapak::Core::Text {

namespace {

using Detail::LocaleOf;
using Detail::ToUtf8;
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

struct CultureData {
    DayPeriodDesignators designators;
    NumberSymbols numbers;
};

CultureData LoadCulture(std::string_view cultureName) {
    CultureData data{{"AM", "PM"}, {}};
    if (cultureName.empty()) {
        return data;
    }
    const icu::Locale locale = LocaleOf(cultureName);
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols dates(locale, status);
    if (U_SUCCESS(status)) {
        int32_t count = 0;
        const icu::UnicodeString* amPm = dates.getAmPmStrings(count);
        if (amPm != nullptr && count >= 2) {
            data.designators = {ToUtf8(amPm[0]), ToUtf8(amPm[1])};
        }
    }
    status = U_ZERO_ERROR;
    const icu::DecimalFormatSymbols numbers(locale, status);
    if (U_SUCCESS(status)) {
        data.numbers.DecimalSeparator = ToUtf8(numbers.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
        data.numbers.NegativeSign = ToUtf8(numbers.getSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol));
    }
    return data;
}

// ICU symbol tables are costly to build; the log asks for them at every line. The table lives for the
// whole process (never destroyed), since a pool thread may still log while the program exits.
const CultureData& Culture(const std::string& cultureName) {
    static auto* const lock = new std::mutex;
    static auto* const cache = new std::map<std::string, CultureData, std::less<>>;
    std::lock_guard guard(*lock);
    auto it = cache->find(cultureName);
    if (it == cache->end()) {
        it = cache->emplace(cultureName, LoadCulture(cultureName)).first;
    }
    return it->second; // map nodes never move
}

struct Parts {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<Ticks> time;
};

Parts Split(SystemTime instant, std::chrono::seconds offset) {
    const auto ticks = std::chrono::floor<Ticks>(instant.time_since_epoch()) + offset;
    const auto day = std::chrono::floor<std::chrono::days>(ticks);
    return {std::chrono::year_month_day{std::chrono::sys_days{day}}, std::chrono::hh_mm_ss<Ticks>{ticks - day}};
}

std::string DateText(const std::chrono::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::string RoundTripBody(SystemTime instant, std::chrono::seconds offset) {
    const Parts p = Split(instant, offset);
    return fmt::format("{}T{:02}:{:02}:{:02}.{:07}", DateText(p.date), p.time.hours().count(), p.time.minutes().count(),
                       p.time.seconds().count(), p.time.subseconds().count());
}

} // namespace

std::string CurrentCultureName() { return Platform::CurrentCultureName(); }

DayPeriodDesignators DayPeriodDesignatorsOf(std::string_view cultureName) {
    return Culture(std::string(cultureName)).designators;
}

NumberSymbols NumberSymbolsOf(std::string_view cultureName) { return Culture(std::string(cultureName)).numbers; }

std::string FormatLogTime(SystemTime instant, std::chrono::seconds utcOffset, const DayPeriodDesignators& designators) {
    const Parts p = Split(instant, utcOffset);
    const auto hour = p.time.hours().count();
    const auto hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{} {}:{:02}:{:02} {}", DateText(p.date), hour12, p.time.minutes().count(),
                       p.time.seconds().count(), hour < 12 ? designators.Am : designators.Pm);
}

std::string FormatLogTime(SystemTime instant) {
    return FormatLogTime(instant, Platform::UtcOffsetAt(instant), Culture(CurrentCultureName()).designators);
}

std::string FormatRoundTripUtc(SystemTime instant) { return RoundTripBody(instant, std::chrono::seconds(0)) + "Z"; }

std::string FormatRoundTrip(SystemTime instant, std::chrono::minutes utcOffset) {
    const auto total = utcOffset.count();
    const auto magnitude = total < 0 ? -total : total;
    return RoundTripBody(instant, utcOffset) +
           fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string FormatRoundTripLocal(SystemTime instant) {
    return FormatRoundTrip(instant, std::chrono::duration_cast<std::chrono::minutes>(Platform::UtcOffsetAt(instant)));
}

std::string FormatRoundTrip(double value, const NumberSymbols& symbols) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    std::string out = std::signbit(value) ? symbols.NegativeSign : std::string();
    if (exponent >= 17 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += symbols.DecimalSeparator;
            out.append(digits, 1, std::string::npos);
        }
        const int magnitude = std::abs(exponent);
        out += exponent < 0 ? "E-" : "E+";
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    } else if (exponent < 0) {
        out += '0';
        out += symbols.DecimalSeparator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            out += digits;
            out.append(integerDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, integerDigits);
            out += symbols.DecimalSeparator;
            out.append(digits, integerDigits, std::string::npos);
        }
    }
    return out;
}

std::string FormatUpToThreeDecimals(double value, const NumberSymbols& symbols) {
    const std::string sign = std::signbit(value) ? symbols.NegativeSign : std::string();
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return sign + "\u221E";
    }
    // 15 significant digits, as d.dddddddddddddde+XX.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    const char* p = buffer;
    for (; *p != 'e'; ++p) {
        if (*p != '.') {
            digits.push_back(*p);
        }
    }
    long point = std::strtol(p + 1, nullptr, 10) + 1; // digits before the decimal point
    if (digits.find_first_not_of('0') == std::string::npos) {
        point = 1;
    }
    const long keep = point + 3;
    if (keep < 0) {
        digits.clear();
    } else if (keep < static_cast<long>(digits.size())) {
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        if (up) {
            long i = keep - 1;
            for (; i >= 0; --i) {
                auto& d = digits[static_cast<std::size_t>(i)];
                if (d == '9') {
                    d = '0';
                } else {
                    ++d;
                    break;
                }
            }
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++point;
            }
        }
    }
    // Digit i of `digits` stands before the point when i < point; missing digits are zeros.
    auto at = [&](long i) {
        return (i >= 0 && i < static_cast<long>(digits.size())) ? digits[static_cast<std::size_t>(i)] : '0';
    };
    std::string integer;
    for (long i = 0; i < point; ++i) {
        integer.push_back(at(i));
    }
    std::string fraction;
    for (long j = 0; j < 3; ++j) {
        fraction.push_back(at(point + j));
    }
    const auto firstNonZero = integer.find_first_not_of('0');
    integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    return sign + integer + (fraction.empty() ? "" : symbols.DecimalSeparator + fraction);
}

std::string FormatUpToThreeDecimals(double value) {
    return FormatUpToThreeDecimals(value, Culture(CurrentCultureName()).numbers);
}

} // namespace Lumapak::Core::Text

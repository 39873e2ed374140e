#pragma once
// The .NET-style formats the system's files and messages use: the log time "yyyy-MM-dd h:mm:ss tt",
// the general short date and time "g", the round-trip time "O" and the number pattern "0.###".
//
// Culture data (day-period designators, decimal separator, minus sign) comes from ICU for a culture
// named by a language tag ("de-DE"); "" is the invariant culture. The current culture is the
// platform's (Platform::CurrentCultureName), looked up again at every call so a change of the
// environment takes effect, with its ICU data kept per culture name.
//
// Day periods: ICU's data gives most cultures designators (German too: "AM"/"PM"). A culture whose
// designators are empty prints nothing for "tt" and keeps the literal space before it, as the .NET
// formatter does, e.g. "2026-12-22 7:28:04 " - the pattern's text is never edited per culture.

#include <chrono>
#include <string>
#include <string_view>

namespace Lumapak::Core::Text {

using SystemTime = std::chrono::system_clock::time_point;

struct DayPeriodDesignators {
    std::string Am;
    std::string Pm;
    bool operator==(const DayPeriodDesignators&) const = default;
};

struct NumberSymbols {
    std::string DecimalSeparator = ".";
    std::string NegativeSign = "-";
    bool operator==(const NumberSymbols&) const = default;
};

// The current culture of the process ("" when invariant).
std::string CurrentCultureName();
DayPeriodDesignators DayPeriodDesignatorsOf(std::string_view cultureName);
NumberSymbols NumberSymbolsOf(std::string_view cultureName);

// "yyyy-MM-dd h:mm:ss tt" of the instant as seen at the given offset from UTC: 12-hour clock
// without a leading zero (0 h is 12), the designator for the half of the day.
std::string FormatLogTime(SystemTime instant, std::chrono::seconds utcOffset, const DayPeriodDesignators& designators);
// The same in local time under the current culture.
std::string FormatLogTime(SystemTime instant);

// "g", the culture's short date and short time ("27.12.2026 14:05" in de-DE, "12/27/2026 2:05 PM" in
// en-US, "12/27/2026 14:05" invariant), of the instant as seen at the given offset from UTC. The
// year always has four digits, as in the Windows runtime's short date patterns.
std::string FormatGeneralShortDateTime(SystemTime instant, std::chrono::seconds utcOffset,
                                       std::string_view cultureName);
// The same in local time under the current culture.
std::string FormatGeneralShortDateTime(SystemTime instant);

// "O" of a UTC time: "2026-12-22T07:28:04.1234567Z", always seven fraction digits (100 ns ticks,
// cut, not rounded).
std::string FormatRoundTripUtc(SystemTime instant);
// "O" of a time at the given offset: "2026-12-22T08:28:04.1234567+01:00" (whole minutes).
std::string FormatRoundTrip(SystemTime instant, std::chrono::minutes utcOffset);
// "O" of the local time with the local offset.
std::string FormatRoundTripLocal(SystemTime instant);

// "0.###": at least one integer digit, at most three fraction digits, trailing zeros dropped and no
// separator without fraction digits. The value is first taken to 15 significant digits and then
// rounded half away from zero, so 1.0005 gives "1.001"; a negative value that rounds to zero keeps
// its sign ("-0"), as the .NET formatter does for doubles.
// The general number form of a finite double, as the Windows runtime writes it by default: the
// shortest digits that read back as the same value, in fixed notation while the integer part needs
// at most 17 digits (the most any double needs) and the value is at least 1E-04, else as "1.5E+300"
// / "1E-05" (at least two exponent digits). -0 keeps its sign.
std::string FormatRoundTrip(double value, const NumberSymbols& symbols);

std::string FormatUpToThreeDecimals(double value, const NumberSymbols& symbols);
std::string FormatUpToThreeDecimals(double value);

} // namespace Lumapak::Core::Text

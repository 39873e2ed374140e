#include "Lumapak/Core/Tools/Version.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace Lumapak::Core::CoreTools {

using Logging::Logger;

const Version Version::Unknown(-1, -1, -1, -1, {});

Version::Version(UnboundedInteger major, UnboundedInteger minor, UnboundedInteger patch, UnboundedInteger revision,
                 std::vector<UnboundedInteger> extra)
    : major_(std::move(major)), minor_(std::move(minor)), patch_(std::move(patch)), revision_(std::move(revision)),
      extra_(std::move(extra)) {}

Version Version::FromSegments(std::vector<UnboundedInteger> segments) {
    while (segments.size() > 4 && segments.back().IsZero()) {
        segments.pop_back();
    }
    segments.resize(std::max<std::size_t>(segments.size(), 4));
    std::vector<UnboundedInteger> extra(std::make_move_iterator(segments.begin() + 4),
                                        std::make_move_iterator(segments.end()));
    return Version(std::move(segments[0]), std::move(segments[1]), std::move(segments[2]), std::move(segments[3]),
                   std::move(extra));
}

namespace {

int Sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

const UnboundedInteger kZero;

const UnboundedInteger& ExtraAt(const std::vector<UnboundedInteger>& extra, std::size_t index) {
    return index < extra.size() ? extra[index] : kZero;
}

// The index (1 to 4) of the first component that differs, 0 when none does, and its order.
std::pair<int, int> FirstDifference(const Version& a, const Version& b) {
    const UnboundedInteger* left[] = {&a.Major(), &a.Minor(), &a.Patch(), &a.Revision()};
    const UnboundedInteger* right[] = {&b.Major(), &b.Minor(), &b.Patch(), &b.Revision()};
    for (int i = 0; i < 4; ++i) {
        if (const int order = Sign(*left[i] <=> *right[i]); order != 0) {
            return {i + 1, order};
        }
    }
    const std::size_t count = std::max(a.Extra().size(), b.Extra().size());
    for (std::size_t i = 0; i < count; ++i) {
        if (const int order = Sign(ExtraAt(a.Extra(), i) <=> ExtraAt(b.Extra(), i)); order != 0) {
            return {4, order};
        }
    }
    return {0, 0};
}

} // namespace

int Version::CompareTo(const Version& other) const { return FirstDifference(*this, other).second; }

int Version::FirstDifferingComponent(const Version& other) const { return FirstDifference(*this, other).first; }

namespace {

// Latin-1 knows only "0" to "9" as digits; beyond it every decimal digit counts.
bool IsDigit(char32_t c) {
    if (c <= 0xFF) {
        return c >= U'0' && c <= U'9';
    }
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsLetter(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// A piece (between ".", "-", "/" and "#") with a digit, later a letter and later again a digit
// is a build tag such as 0b2 or "3 (x64)", not a number.
bool HasLetterInsideNumber(std::string_view text) {
    enum { Start, Digit, DigitLetter } state = Start;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Text::DecodeUtf8(text, pos);
        if (c == U'.' || c == U'-' || c == U'/' || c == U'#') {
            state = Start;
        } else if (IsDigit(c)) {
            if (state == DigitLetter) {
                return true;
            }
            state = Digit;
        } else if (IsLetter(c) && state == Digit) {
            state = DigitLetter;
        }
    }
    return false;
}

// A segment's digits; one that had other characters between its digits ("2+3") is read as a
// 32-bit number only, so glued text cannot make up a huge component.
UnboundedInteger ParseVersionSegment(std::string_view digits, bool interrupted) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), Text::IsAsciiDigit)) {
        return UnboundedInteger(); // other scripts' digits are not read as numbers
    }
    if (!interrupted) {
        return *UnboundedInteger::FromDigits(digits);
    }
    return Text::ParseInt32Digits(digits).value_or(0);
}

Version ParseDotted(std::string_view text) {
    if (HasLetterInsideNumber(text)) {
        Logger::Warn("Version string " + std::string(text) +
                         " appears to contain non-numeric characters within a numeric segment "
                         "and will be treated as unknown",
                     "VersionStringToStruct");
        return Version::Unknown;
    }

    // Room for the four components and a few more: every listed row parses two versions.
    std::vector<UnboundedInteger> segments;
    segments.reserve(8);
    std::string buffer;
    bool interruptionSeen = false;
    bool interrupted = false;
    auto closeSegment = [&] {
        segments.push_back(ParseVersionSegment(buffer, interrupted));
        buffer.clear();
        interruptionSeen = false;
        interrupted = false;
    };

    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = Text::DecodeUtf8(text, pos);
        if (IsDigit(c)) {
            buffer.append(text.substr(start, pos - start));
            interrupted = interrupted || interruptionSeen;
        } else if (start != 0 && (c == U'.' || c == U'-' || c == U'/' || c == U'#' || c == U'_')) {
            closeSegment();
        } else if (!buffer.empty()) {
            interruptionSeen = true;
        }
    }
    closeSegment();
    return Version::FromSegments(std::move(segments));
}

} // namespace

namespace {
void WarnUnparsable(std::string_view text) {
    Logger::Warn("Failed to parse version " + std::string(text) + " to float", "VersionStringToStruct");
}
} // namespace

Version VersionStringToStruct(std::optional<std::string_view> text) {
    if (!text) {
        WarnUnparsable("");
        return Version::Unknown;
    }
    try {
        return ParseDotted(*text);
    } catch (const std::exception&) {
        WarnUnparsable(*text);
        return Version::Unknown;
    }
}

} // namespace Lumapak::Core::CoreTools

std::size_t std::hash<Lumapak::Core::CoreTools::Version>::operator()(
    const Lumapak::Core::CoreTools::Version& version) const noexcept {
    const std::hash<Lumapak::Core::Versions::UnboundedInteger> hashOne;
    std::size_t h = hashOne(version.Major());
    auto combine = [&h, &hashOne](const auto& component) {
        h ^= hashOne(component) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    };
    combine(version.Minor());
    combine(version.Patch());
    combine(version.Revision());
    for (const auto& component : version.Extra()) {
        combine(component);
    }
    return h;
}

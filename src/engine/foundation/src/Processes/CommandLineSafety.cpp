#include "Lumapak/Core/Processes/CommandLineSafety.h"

#include "Lumapak/Core/Text/Strings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace Lumapak::Core::Processes {

namespace {

using Text::IsControl;

bool IsLetter(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: return false;
    }
}

bool IsDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool IsOneOf(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool StartsLikeOption(std::string_view text) { return !text.empty() && (text.front() == '-' || text.front() == '/'); }

constexpr std::u32string_view kShellMetacharacters = U";&|$`()[]{}<>'\"%!^#\r\n\t\v\f ";
constexpr std::u32string_view kQueryDropped = U"!\"#$%&'();<>?[\\]^{|}~`";
constexpr std::u32string_view kIllegalFileNameCharacters = U"\"<>|:*?\\/";
// Characters PowerShell's tokenizer reads as a single quote.
constexpr std::u32string_view kPowerShellSingleQuotes = U"'\u2018\u2019\u201A\u201B";

const std::array<std::string, 30>& ReservedDeviceNames() {
    static const std::array<std::string, 30> names = [] {
        std::array<std::string, 30> out;
        std::size_t i = 0;
        for (const char* n : {"CON", "PRN", "AUX", "NUL"}) {
            out[i++] = n;
        }
        for (const char* prefix : {"COM", "LPT"}) {
            for (char d = '0'; d <= '9'; ++d) {
                out[i++] = std::string(prefix) + d;
            }
            for (const char* superscript : {"\u00B9", "\u00B2", "\u00B3"}) {
                out[i++] = std::string(prefix) + superscript;
            }
        }
        return out;
    }();
    return names;
}

} // namespace

bool IsCommandLineInertValue(std::optional<std::string_view> value) {
    if (!value) {
        return true;
    }
    // Every metacharacter is ASCII, and no byte of a multi-byte UTF-8 sequence is.
    return std::none_of(value->begin(), value->end(),
                        [](char c) { return IsOneOf(static_cast<unsigned char>(c), kShellMetacharacters); });
}

bool IsOptionSafeIdentifier(std::string_view identifier, bool allowWhiteSpace) {
    if (identifier.empty() || StartsLikeOption(identifier)) {
        return false;
    }
    for (const char32_t c : Text::ToCodePoints(identifier)) {
        if (IsControl(c) || (!allowWhiteSpace && Text::IsWhiteSpace(c))) {
            return false;
        }
    }
    return true;
}

bool HoldsControlCharacter(std::string_view text) {
    const auto codePoints = Text::ToCodePoints(text);
    return std::any_of(codePoints.begin(), codePoints.end(), IsControl);
}

bool IsOptionSafeValue(std::string_view value) {
    if (value.empty()) {
        return true;
    }
    if (StartsLikeOption(value)) {
        return false;
    }
    const auto codePoints = Text::ToCodePoints(value);
    return std::none_of(codePoints.begin(), codePoints.end(), IsControl);
}

bool IsValidPackageVersion(std::string_view version) {
    if (version.empty() || version.size() > 128 || !Text::IsAsciiLetterOrDigit(version.front())) {
        return false;
    }
    return std::all_of(version.begin(), version.end(), [](char c) {
        return Text::IsAsciiLetterOrDigit(c) || IsOneOf(static_cast<unsigned char>(c), U"+-.:_~");
    });
}

bool IsValidPackageIdentifier(std::string_view identifier) {
    const std::size_t length = Text::Utf16Length(identifier);
    if (length < 1 || length > 256) {
        return false;
    }
    const auto codePoints = Text::ToCodePoints(identifier);
    const auto letterOrDigit = [](char32_t c) { return IsLetter(c) || IsDecimalDigit(c); };
    const std::size_t first = codePoints.front() == U'@' ? 1 : 0;
    if (first >= codePoints.size() || !letterOrDigit(codePoints[first])) {
        return false;
    }
    return std::all_of(codePoints.begin(), codePoints.end(),
                       [&](char32_t c) { return letterOrDigit(c) || IsOneOf(c, U"*+-./:=@^_~"); });
}

std::string EscapeCommandLineArgument(std::string_view argument) {
    std::string out;
    out.reserve(argument.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < argument.size()) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            out.append(backslashes * 2, '\\');
        } else if (argument[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out.push_back('"');
            ++i;
        } else {
            out.append(backslashes, '\\');
            out.push_back(argument[i]);
            ++i;
        }
    }
    out.push_back('"');
    return out;
}

std::string EscapePowerShellSingleQuoted(std::string_view value) {
    std::string out = "'";
    for (const char32_t c : Text::ToCodePoints(value)) {
        if (c == U'"' || IsControl(c)) {
            continue;
        }
        Text::AppendUtf8(out, c);
        if (IsOneOf(c, kPowerShellSingleQuotes)) {
            Text::AppendUtf8(out, c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string PowerShellScriptCallArguments(std::string_view scriptPath) {
    return "-NoProfile -ExecutionPolicy Bypass -Command \"& " + EscapePowerShellSingleQuoted(scriptPath) + "\" ";
}

std::string EnsureSafeQueryString(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    for (const char32_t c : Text::ToCodePoints(query)) {
        if (!IsControl(c) && !IsOneOf(c, kQueryDropped)) {
            Text::AppendUtf8(out, c);
        }
    }
    if (StartsLikeOption(Text::TrimStart(out))) {
        return {};
    }
    return out;
}

std::string MakeValidFileName(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    bool onlyDotsAndWhiteSpace = true;
    for (const char32_t c : Text::ToCodePoints(name)) {
        if (c <= 0x1F || IsOneOf(c, kIllegalFileNameCharacters)) {
            continue;
        }
        onlyDotsAndWhiteSpace = onlyDotsAndWhiteSpace && (c == U'.' || Text::IsWhiteSpace(c));
        Text::AppendUtf8(kept, c);
    }
    if (kept.empty()) {
        return kept;
    }
    if (onlyDotsAndWhiteSpace) {
        return "_";
    }
    kept.erase(kept.find_last_not_of(". ") + 1);
    const std::string_view stem = std::string_view(kept).substr(0, kept.find('.'));
    const auto& reserved = ReservedDeviceNames();
    const bool isReserved = std::any_of(reserved.begin(), reserved.end(),
                                        [&](const std::string& r) { return Text::EqualsIgnoreCase(stem, r); });
    return isReserved ? "_" + kept : kept;
}

std::optional<std::string> FindShellReinterpretedArgument(const std::vector<std::string>& customArguments,
                                                          bool commandLineIsShellInterpreted) {
    if (!commandLineIsShellInterpreted) {
        return std::nullopt;
    }
    const auto found = std::find_if(customArguments.begin(), customArguments.end(),
                                    [](const std::string& a) { return !IsCommandLineInertValue(a); });
    if (found == customArguments.end()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace Lumapak::Core::Processes

#include "Lumapak/Core/Tools/Names.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Tools/Digests.h"
#include "Lumapak/Core/Tools/Version.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace Lumapak::Core::CoreTools {

namespace {

// One character upper-cased by the process's default locale (so "i" becomes "İ" under a Turkish
// one). A mapping that would need more than one character (ß to SS) keeps the simple mapping,
// so the name never grows.
char32_t ToUpperCurrentCulture(char32_t c) {
    std::array<UChar, 2> source{};
    std::int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source.data(), sourceLength, static_cast<UChar32>(c));
    std::array<UChar, 8> upper{};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToUpper(upper.data(), static_cast<std::int32_t>(upper.size()), source.data(),
                                             sourceLength, nullptr, &status);
    if (U_SUCCESS(status) && length > 0) {
        std::int32_t index = 0;
        UChar32 mapped = 0;
        U16_NEXT(upper.data(), index, length, mapped);
        if (index == length) {
            return static_cast<char32_t>(mapped);
        }
    }
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

bool StartsAWord(char32_t previous) { return previous == U' ' || previous == U'['; }

// Capitalises an ASCII name in place; false when a capital lies outside ASCII (the dotted capital
// I of a Turkish locale) and the name needs the code point walk, which gives the letters already
// capitalised the same capitals again.
bool CapitaliseAsciiInPlace(std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == 0 || StartsAWord(static_cast<unsigned char>(name[i - 1]))) {
            const char32_t upper = ToUpperCurrentCulture(static_cast<unsigned char>(name[i]));
            if (upper >= 0x80) {
                return false;
            }
            name[i] = static_cast<char>(upper);
        }
    }
    return true;
}

} // namespace

std::string FormatAsName(std::string_view identifier) {
    // Rows are named by the thousand: a step with nothing to change makes no copy.
    std::string name = identifier.find(".install") == std::string_view::npos
                           ? std::string(identifier)
                           : Text::ReplaceAll(identifier, ".install", "");
    if (name.find(".portable") != std::string::npos) {
        name = Text::ReplaceAll(name, ".portable", "");
    }
    std::replace(name.begin(), name.end(), '-', ' ');
    std::replace(name.begin(), name.end(), '_', ' ');
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
        name.erase(colon);
    }

    if (!Text::IsAscii(name) || !CapitaliseAsciiInPlace(name)) {
        std::u32string characters = Text::ToCodePoints(name);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            if (i == 0 || StartsAWord(characters[i - 1])) {
                characters[i] = ToUpperCurrentCulture(characters[i]);
            }
        }
        name = Text::FromCodePoints(characters);
    }

    // Exactly one blank before every "[", also at the very start.
    if (name.find('[') == std::string::npos) {
        return name;
    }
    name = Text::ReplaceAll(name, " [", "[");
    return Text::ReplaceAll(name, "[", " [");
}

std::int64_t HashStringAsLong(std::string_view text) {
    const auto digest = Md5Digest(text);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | digest[static_cast<std::size_t>(i)];
    }
    return static_cast<std::int64_t>(value);
}

std::optional<Versions::UnboundedInteger> GetMajorVersion(std::optional<std::string_view> versionText) {
    std::string_view text = Text::Trim(versionText.value_or(""));
    text.remove_prefix(std::min(text.find_first_not_of("<>= "), text.size()));

    // An epoch: digits before the first ":" or "!".
    if (const std::size_t mark = text.find_first_of(":!");
        mark != std::string_view::npos && mark > 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(mark), Text::IsAsciiDigit)) {
        text.remove_prefix(mark + 1);
    }
    if (text.size() >= 2 && (text[0] == 'v' || text[0] == 'V') && Text::IsAsciiDigit(text[1])) {
        text.remove_prefix(1);
    }
    const auto digits = std::find_if_not(text.begin(), text.end(), Text::IsAsciiDigit);
    return Versions::UnboundedInteger::FromDigits(text.substr(0, static_cast<std::size_t>(digits - text.begin())));
}

std::optional<Versions::UnboundedInteger> MajorVersionOf(std::optional<std::string_view> versionText) {
    const Version parsed = VersionStringToStruct(versionText);
    const std::string_view text = versionText.value_or("");
    if (parsed != Version::Unknown && std::any_of(text.begin(), text.end(), Text::IsAsciiDigit)) {
        return parsed.Major();
    }
    return GetMajorVersion(versionText);
}

} // namespace Lumapak::Core::CoreTools

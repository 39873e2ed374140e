#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"

#include <random>

namespace Lumapak::Core::Text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Where the hyphens of the text form stand.
constexpr bool IsHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

Guid Guid::NewGuid() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    Guid guid;
    for (std::size_t i = 0; i < guid.Bytes.size(); i += 8) {
        auto bits = engine();
        for (std::size_t j = 0; j < 8; ++j) {
            guid.Bytes[i + j] = static_cast<std::uint8_t>(bits >> (j * 8));
        }
    }
    guid.Bytes[6] = static_cast<std::uint8_t>((guid.Bytes[6] & 0x0F) | 0x40);
    guid.Bytes[8] = static_cast<std::uint8_t>((guid.Bytes[8] & 0x3F) | 0x80);
    return guid;
}

std::string Guid::ToString() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kHex[Bytes[i] >> 4];
        text += kHex[Bytes[i] & 0xF];
    }
    return text;
}

std::string Guid::ToDigits() const {
    return ToHexLower(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Guid guid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (IsHyphenAt(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = AsciiHexValue(text[i]);
        const int low = AsciiHexValue(text[i + 1]);
        if (high < 0 || low < 0 || IsHyphenAt(i + 1)) {
            return std::nullopt;
        }
        guid.Bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return guid;
}

namespace {

// "0x" or "0X" and 1 to maxDigits hexadecimal digits at `at`, which moves past them.
std::optional<std::uint32_t> HexField(std::string_view text, std::size_t& at, std::size_t maxDigits) {
    if (at + 2 > text.size() || text[at] != '0' || (text[at + 1] != 'x' && text[at + 1] != 'X')) {
        return std::nullopt;
    }
    at += 2;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (at < text.size() && AsciiHexValue(text[at]) >= 0) {
        if (++digits > maxDigits) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(AsciiHexValue(text[at++]));
    }
    return digits == 0 ? std::nullopt : std::optional<std::uint32_t>(value);
}

bool Expect(std::string_view text, std::size_t& at, std::string_view what) {
    if (text.substr(at, what.size()) != what) {
        return false;
    }
    at += what.size();
    return true;
}

std::optional<Guid> ParseStructureForm(std::string_view given) {
    std::string text;
    for (const char c : given) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') {
            text += c;
        }
    }
    Guid guid;
    std::size_t at = 0;
    if (!Expect(text, at, "{")) {
        return std::nullopt;
    }
    const auto first = HexField(text, at, 8);
    if (!first || !Expect(text, at, ",")) {
        return std::nullopt;
    }
    const auto second = HexField(text, at, 4);
    if (!second || !Expect(text, at, ",")) {
        return std::nullopt;
    }
    const auto third = HexField(text, at, 4);
    if (!third || !Expect(text, at, ",{")) {
        return std::nullopt;
    }
    for (int i = 0; i < 4; ++i) {
        guid.Bytes[i] = static_cast<std::uint8_t>(*first >> (24 - 8 * i));
    }
    guid.Bytes[4] = static_cast<std::uint8_t>(*second >> 8);
    guid.Bytes[5] = static_cast<std::uint8_t>(*second);
    guid.Bytes[6] = static_cast<std::uint8_t>(*third >> 8);
    guid.Bytes[7] = static_cast<std::uint8_t>(*third);
    for (std::size_t i = 8; i < 16; ++i) {
        const auto byte = HexField(text, at, 2);
        if (!byte || !Expect(text, at, i == 15 ? "}}" : ",")) {
            return std::nullopt;
        }
        guid.Bytes[i] = static_cast<std::uint8_t>(*byte);
    }
    return at == text.size() ? std::optional<Guid>(guid) : std::nullopt;
}

} // namespace

std::optional<Guid> Guid::ParseAnyForm(std::string_view given) {
    const std::string_view text = Trim(given);
    if (text.size() == 32) {
        std::string hyphenated(text.substr(0, 8));
        for (const auto& [from, count] : {std::pair{8, 4}, {12, 4}, {16, 4}, {20, 12}}) {
            hyphenated += '-';
            hyphenated += text.substr(from, count);
        }
        // Parse refuses a hyphen where a digit belongs, so the 32 characters were all digits.
        return Parse(hyphenated);
    }
    if (text.size() == 36) {
        return Parse(text);
    }
    if (text.size() == 38 &&
        ((text.front() == '{' && text.back() == '}') || (text.front() == '(' && text.back() == ')'))) {
        return Parse(text.substr(1, 36));
    }
    if (!text.empty() && text.front() == '{') {
        return ParseStructureForm(text);
    }
    return std::nullopt;
}

} // namespace Lumapak::Core::Text

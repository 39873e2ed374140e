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
    std::string text;
    text.reserve(32);
    for (const std::uint8_t byte : Bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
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

} // namespace Lumapak::Core::Text

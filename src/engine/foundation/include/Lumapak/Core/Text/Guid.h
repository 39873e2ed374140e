#pragma once
// A 128-bit identifier in its hyphenated text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Text {

struct Guid {
    // The sixteen bytes in the order the text form shows them.
    std::array<std::uint8_t, 16> Bytes{};

    // A random (version 4) identifier.
    static Guid NewGuid();
    // "0f8fad5b-d9cb-469f-a165-70867728950e": 8-4-4-4-12 lower-case hexadecimal digits.
    std::string ToString() const;
    // "0f8fad5bd9cb469fa16570867728950e": the same 32 digits without hyphens.
    std::string ToDigits() const;
    // Exactly that form, hexadecimal digits in either case; none otherwise.
    static std::optional<Guid> Parse(std::string_view text);
    // Any of the five usual forms, surrounding white space ignored, digits in either case: 32
    // digits; the hyphenated form; that form in braces or in parentheses; and the hexadecimal
    // structure "{0x00000000,0x0000,0x0000,{0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}}" (1 to 8, 4
    // and 2 digits per field, white space anywhere inside it). None for anything else.
    static std::optional<Guid> ParseAnyForm(std::string_view text);

    bool IsEmpty() const noexcept { return Bytes == std::array<std::uint8_t, 16>{}; }
    bool operator==(const Guid&) const = default;
};

} // namespace Lumapak::Core::Text

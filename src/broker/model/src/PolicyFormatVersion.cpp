/*
 * Splits a policy format version at its dots, checks the three parts and accepts only the
 * supported major version. Parse works from the cheapest test to the most specific: length, number
 * of parts, canonical form, then major. A PolicyFormatVersion made here keeps the text exactly as
 * given, which canonical parts make possible, since a number then has a single spelling.
 */
#include "Vestrel/Ilvane/Policy/Model/PolicyFormatVersion.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace Vestrel::Ilvane::Policy::Model {

namespace {

constexpr const char* kThreeComponents =
    "PolicyFormatVersion must contain three canonical unsigned 64-bit integer components.";

// The part's value when it is canonical: digits only, no leading zero unless it is "0", in range.
bool ParseCanonicalPart(std::string_view part, std::uint64_t& value) {
    if (part.empty() || (part.size() > 1 && part.front() == '0')) {
        return false;
    }
    for (const char c : part) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The loop has already ruled out signs and other characters, so the only failure left is a
    // number above 18446744073709551615.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size();
}

} // namespace

PolicyFormatVersion PolicyFormatVersion::Parse(std::string_view text) {
    if (Lumapak::Core::Text::Utf16Length(text) > 128) {
        throw Lumapak::Core::InvalidDataError("PolicyFormatVersion must contain at most 128 characters.");
    }
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == parts.size()) {
            throw Lumapak::Core::InvalidDataError(kThreeComponents);
        }
        parts[count++] = part;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Too few parts end the loop early: "1.2" leaves count at 2.
    if (count != parts.size()) {
        throw Lumapak::Core::InvalidDataError(kThreeComponents);
    }
    std::uint64_t major = 0;
    std::uint64_t other = 0;
    // The second and third parts are only checked, so they share one variable whose value is not
    // used.
    if (!ParseCanonicalPart(parts[0], major) || !ParseCanonicalPart(parts[1], other) ||
        !ParseCanonicalPart(parts[2], other)) {
        throw Lumapak::Core::InvalidDataError(kThreeComponents);
    }
    if (major != static_cast<std::uint64_t>(SupportedMajor)) {
        throw Lumapak::Core::InvalidDataError("Policy format major version " + std::string(parts[0]) +
                                              " is unsupported; supported major version is " +
                                              std::to_string(SupportedMajor) + ".");
    }
    return PolicyFormatVersion(std::string(text));
}

} // namespace Vestrel::Ilvane::Policy::Model

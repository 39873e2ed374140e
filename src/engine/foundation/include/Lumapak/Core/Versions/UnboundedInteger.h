#pragma once
// An integer of any number of decimal digits, for version components that tools print with more
// digits than any machine word holds. Kept as its normalised decimal text (no leading zeros, no
// "-0"), so printing is exact and ordering needs no arithmetic: sign, then length, then digits.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Core::Versions {

class UnboundedInteger {
public:
    UnboundedInteger() = default;
    UnboundedInteger(std::int64_t value); // implicit, like the built-in integers

    // A run of ASCII digits "0" to "9" (leading zeros allowed); nullopt for anything else,
    // including the empty text and a sign.
    static std::optional<UnboundedInteger> FromDigits(std::string_view digits);

    bool IsNegative() const noexcept { return negative_; }
    bool IsZero() const noexcept { return digits_ == "0"; }
    // Exact decimal text, with "-" for a negative value.
    std::string ToString() const;

    friend bool operator==(const UnboundedInteger&, const UnboundedInteger&) = default;
    friend std::strong_ordering operator<=>(const UnboundedInteger& a, const UnboundedInteger& b);

private:
    bool negative_ = false;
    std::string digits_ = "0"; // magnitude
    friend struct std::hash<UnboundedInteger>;
};

} // namespace Lumapak::Core::Versions

template <> struct std::hash<Lumapak::Core::Versions::UnboundedInteger> {
    std::size_t operator()(const Lumapak::Core::Versions::UnboundedInteger& value) const noexcept {
        const std::size_t h = std::hash<std::string>{}(value.digits_);
        return value.negative_ ? ~h : h;
    }
};

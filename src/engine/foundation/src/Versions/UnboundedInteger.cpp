/*
 * Holds whole numbers of any length as a sign and decimal digits, and orders them without
 * converting back to a machine integer.
 */
#include "Lumapak/Core/Versions/UnboundedInteger.h"

#include <algorithm>

namespace Lumapak::Core::Versions {

UnboundedInteger::UnboundedInteger(std::int64_t value) : negative_(value < 0) {
    // Magnitude through unsigned arithmetic, so the most negative value has one too.
    std::uint64_t magnitude = negative_ ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The digits come out lowest first and are reversed at the end; the loop runs once even for 0,
    // giving one digit.
    digits_.clear();
    do {
        digits_.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::reverse(digits_.begin(), digits_.end());
}

std::optional<UnboundedInteger> UnboundedInteger::FromDigits(std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::size_t first = digits.find_first_not_of('0');
    UnboundedInteger result;
    // 007 becomes 7, and for zeros alone the default-constructed value is kept. The comparison
    // relies on there being no leading zeros.
    if (first != std::string_view::npos) {
        result.digits_.assign(digits.substr(first));
    }
    return result;
}

std::string UnboundedInteger::ToString() const { return negative_ ? "-" + digits_ : digits_; }

std::strong_ordering operator<=>(const UnboundedInteger& a, const UnboundedInteger& b) {
    if (a.negative_ != b.negative_) {
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Without leading zeros, a longer magnitude is the larger one.
    std::strong_ordering magnitude = a.digits_.size() <=> b.digits_.size();
    if (magnitude == std::strong_ordering::equal) {
        // At equal length, text order is number order: 129 before 130.
        magnitude = a.digits_.compare(b.digits_) <=> 0;
    }
    // Below zero the larger magnitude is the smaller number: -12 before -5.
    return a.negative_ ? 0 <=> magnitude : magnitude;
}

} // namespace Lumapak::Core::Versions

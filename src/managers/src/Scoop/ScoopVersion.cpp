/*
 * Orders two Scoop version texts, giving 1 when the second is newer, -1 when the first is newer, 0
 * when they are equal apart from case, and nullopt when no order can be told. Compare splits both
 * texts into parts and weighs them pair by pair, calling itself on parts that hold dots or
 * underscores. Numbers are compared as digit texts, so their length has no limit.
 */
#include "Lumapak/PackageEngine/Scoop/ScoopVersion.h"

#include "Lumapak/Core/Text/CultureCompare.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Lumapak::PackageEngine::Scoop {

namespace Text = Core::Text;

namespace {

// Compares decimal digit texts without leading zeros by value.
int CompareDigits(const std::string& a, const std::string& b) {
    // Without leading zeros the longer number is the greater one: "10" beats "9", although plain
    // text order would say otherwise.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}

} // namespace

std::string ScoopVersion::Part::ToString() const {
    return "Part { Text = " + Text + ", Number = " + Number.value_or("") + " }";
}

// "007" becomes "7" and "000" becomes "0", which is the form CompareDigits needs. Text with
// anything but digits keeps its spelling and has no number.
ScoopVersion::Part ScoopVersion::ToPart(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), Text::IsAsciiDigit)) {
        return Part{std::string(text), std::nullopt};
    }
    const auto first = text.find_first_not_of('0');
    std::string digits = first == std::string_view::npos ? "0" : std::string(text.substr(first));
    return Part{digits, digits};
}

// Empty pieces are dropped, so doubled separators do not count. "3beta4" gives "3", "beta" and
// "4".
std::vector<ScoopVersion::Part> ScoopVersion::Split(std::string_view text, char separator) {
    std::vector<Part> parts;
    std::string piece;
    const auto flush = [&] {
        if (!piece.empty()) {
            parts.push_back(ToPart(piece));
            piece.clear();
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == separator) {
            flush();
        } else if (Text::IsAsciiLetter(c)) {
            // A run of letters is a part of its own, as if set apart by separators.
            flush();
            while (i < text.size() && Text::IsAsciiLetter(text[i])) {
                piece += text[i++];
            }
            // The inner loop stops one past the last letter, and the outer loop is about to step
            // on too; without this the character after the letters would be lost.
            --i;
            flush();
        } else {
            piece += c;
        }
    }
    flush();
    return parts;
}

bool ScoopVersion::IsPreReleaseMarker(std::string_view text) {
    return Text::ContainsIgnoreCase(text, "alpha") || Text::ContainsIgnoreCase(text, "beta") ||
           Text::ContainsIgnoreCase(text, "rc") || Text::ContainsIgnoreCase(text, "pre");
}

std::optional<int> ScoopVersion::Compare(std::string_view x, std::string_view y, char separator) {
    std::string left(x);
    std::string right(y);
    // Build metadata after "+" is treated like a part after "-".
    std::replace(left.begin(), left.end(), '+', '-');
    std::replace(right.begin(), right.end(), '+', '-');
    if (Text::EqualsIgnoreCase(left, right)) {
        return 0;
    }
    const auto xs = Split(left, separator);
    const auto ys = Split(right, separator);
    // Two nightly versions have no order between them.
    if (!xs.empty() && !ys.empty() && Text::EqualsIgnoreCase(xs.front().Text, "nightly") &&
        Text::EqualsIgnoreCase(ys.front().Text, "nightly")) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < std::max(xs.size(), ys.size()); ++i) {
        if (i >= xs.size()) {
            // An extra part makes a version newer, unless it marks a pre-release: from "1.2" to
            // "1.2-1" gives 1, but from "1.2" to "1.2-beta" gives -1.
            return IsPreReleaseMarker(ys[i].Text) ? -1 : 1;
        }
        if (i >= ys.size()) {
            return IsPreReleaseMarker(xs[i].Text) ? 1 : -1;
        }
        const auto& a = xs[i];
        const auto& b = ys[i];
        int order = 0;
        if (a.Text.find('.') != std::string::npos || b.Text.find('.') != std::string::npos) {
            // The parts of the inner call no longer hold the separator, so the recursion ends.
            const auto inner = Compare(a.Text, b.Text, '.');
            if (!inner) {
                return std::nullopt;
            }
            order = *inner;
        } else if (a.Text.find('_') != std::string::npos || b.Text.find('_') != std::string::npos) {
            const auto inner = Compare(a.Text, b.Text, '_');
            if (!inner) {
                return std::nullopt;
            }
            order = *inner;
        } else if (a.Number && b.Number) {
            // The second version comes first in the call, so a positive order means that it is
            // newer.
            order = CompareDigits(*b.Number, *a.Number);
        } else {
            order = Text::CompareCurrentCultureIgnoreCase(b.Text, a.Text);
        }
        if (order != 0) {
            return order > 0 ? 1 : -1;
        }
    }
    // The texts differ but no part does, as with "1.0" and "1.00".
    return std::nullopt;
}

} // namespace Lumapak::PackageEngine::Scoop

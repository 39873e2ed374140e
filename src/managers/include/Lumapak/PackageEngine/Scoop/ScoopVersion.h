#pragma once
// The order of Scoop's free-form version texts (dotted numbers, dashes, underscores, letters glued
// to digits, words such as "nightly"), as Scoop itself orders them: the text is cut into parts at
// the separator and around every run of ASCII letters, numbers compare by value, other parts by
// the current culture ignoring case, and a part holding "alpha", "beta", "rc" or "pre" makes a
// longer version the older one. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Scoop {

class ScoopVersion {
public:
    // One part of a split version. A part of ASCII digits only has a Number, held as its decimal
    // digits without leading zeros (of any length), and that as its Text too.
    struct Part {
        std::string Text;
        std::optional<std::string> Number;

        bool operator==(const Part&) const = default;
        // "Part { Text = 7, Number = 7 }"; nothing after "Number = " when there is no number.
        std::string ToString() const;
    };

    // The sign of y - x: +1 when y is the newer version, -1 when x is, 0 when they are the same;
    // none when they cannot be ordered (two "nightly" versions, or texts that differ although every
    // part compares equal, such as "1.0" and "1.00"). '+' reads as '-'. Callers outside pass '-' as
    // the separator; parts holding '.' or '_' are compared again split at those.
    static std::optional<int> Compare(std::string_view x, std::string_view y, char separator);
    // The parts of a text: every run of ASCII letters set apart, cut at the separator, empty pieces
    // dropped.
    static std::vector<Part> Split(std::string_view text, char separator);
    static Part ToPart(std::string_view text);
    // The part holds "alpha", "beta", "rc" or "pre" anywhere, in any case ("RC1", "src").
    static bool IsPreReleaseMarker(std::string_view text);
};

} // namespace Lumapak::PackageEngine::Scoop

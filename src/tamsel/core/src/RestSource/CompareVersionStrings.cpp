#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <vector>

namespace Vestrel::Tamsel::Core {

namespace LText = Lumapak::Core::Text;

namespace {

// Strips one "<" prefix (with the blanks before and after it); false when there is none.
bool StripBelowPrefix(std::string_view& version) {
    const std::string_view trimmed = LText::TrimStart(version);
    if (trimmed.empty() || trimmed.front() != '<') {
        return false;
    }
    version = LText::TrimStart(trimmed.substr(1));
    return true;
}

std::vector<std::string_view> SplitParts(std::string_view version) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= version.size(); ++i) {
        if (i == version.size() || version[i] == '.' || version[i] == '-') {
            parts.push_back(version.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

int Sign(int value) { return (value > 0) - (value < 0); }

int ComparePlain(std::string_view a, std::string_view b) {
    const auto left = SplitParts(a);
    const auto right = SplitParts(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view x = i < left.size() ? left[i] : std::string_view("0");
        const std::string_view y = i < right.size() ? right[i] : std::string_view("0");
        const auto nx = LText::ParseInt64(x);
        const auto ny = LText::ParseInt64(y);
        const int order = nx && ny ? (*nx > *ny) - (*nx < *ny) : Sign(LText::CompareOrdinalIgnoreCase(x, y));
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

} // namespace

int RestSource::CompareVersionStrings(std::string_view a, std::string_view b) {
    // A prefix on both sides cancels out; what is left on one side only puts it just below the
    // version it names, however many prefixes remain (nested prefixes unroll to the same answer).
    for (;;) {
        std::string_view strippedA = a;
        std::string_view strippedB = b;
        const bool belowA = StripBelowPrefix(strippedA);
        const bool belowB = StripBelowPrefix(strippedB);
        if (belowA && belowB) {
            a = strippedA;
            b = strippedB;
            continue;
        }
        if (!belowA && !belowB) {
            return ComparePlain(a, b);
        }
        if (belowA) {
            while (StripBelowPrefix(strippedA)) {
            }
            const int order = ComparePlain(strippedA, b);
            return order == 0 ? -1 : order;
        }
        while (StripBelowPrefix(strippedB)) {
        }
        const int order = ComparePlain(a, strippedB);
        return order == 0 ? 1 : order;
    }
}

} // namespace Vestrel::Tamsel::Core

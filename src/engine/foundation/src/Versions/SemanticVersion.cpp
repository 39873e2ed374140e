/*
 * Reads versions of one to four numbers with optional pre-release labels, then orders and hashes
 * them. TryParse first stores the text in an invalid result and fills in the parts only once the
 * numbers are all read, so a failed parse still keeps its text. CompareTo weighs the numbers, then
 * whether labels are present, then the labels one by one.
 */
#include "Lumapak/Core/Versions/SemanticVersion.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Lumapak::Core::Versions {

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// Numeric identifiers before alphanumeric ones; digit runs beyond 32 bits count as text.
int CompareLabel(std::string_view a, std::string_view b, bool ignoreCase) {
    const auto numberA = Text::ParseInt32Digits(a);
    const auto numberB = Text::ParseInt32Digits(b);
    if (numberA && numberB) {
        // Compared as numbers, so rc.2 comes before rc.10.
        return Sign((*numberA > *numberB) - (*numberA < *numberB));
    }
    if (numberA) {
        return -1;
    }
    if (numberB) {
        return 1;
    }
    return Sign(ignoreCase ? Text::CompareOrdinalIgnoreCase(a, b) : Text::CompareOrdinal(a, b));
}

} // namespace

SemanticVersion SemanticVersion::Invalid(std::string_view text) {
    SemanticVersion result;
    result.original_.assign(text);
    return result;
}

bool SemanticVersion::TryParse(std::optional<std::string_view> text, SemanticVersionFlavor flavor,
                               SemanticVersion& result) {
    result = Invalid(text.value_or(""));
    if (!text) {
        return false;
    }
    std::string_view rest = Text::Trim(*text);
    if (rest.empty()) {
        return false;
    }
    if (rest.front() == 'v' || rest.front() == 'V') {
        rest.remove_prefix(1);
    }
    // Cut before the dash is sought, so a dash in the metadata starts no labels: 1.0.0+a-b reads
    // as 1.0.0.
    rest = rest.substr(0, rest.find('+')); // build metadata takes no part in precedence

    std::vector<std::string> labels;
    std::string_view core = rest;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        // The first dash ends the numbers and later ones stay in their label: 1.0.0-rc-1.2 gives
        // rc-1 and 2. Empty labels are dropped, so 1.0.0- counts as a release.
        for (auto& label : Text::Split(rest.substr(dash + 1), '.')) {
            if (!label.empty()) {
                labels.push_back(std::move(label));
            }
        }
    }

    // One to four numbers between dots, each read where it stands: listings compare versions by
    // the thousand.
    if (std::count(core.begin(), core.end(), '.') > 3) {
        return false;
    }
    // Numbers not written stay 0, so 1.2 equals 1.2.0.0.
    std::array<std::int32_t, 4> numbers{};
    for (std::size_t i = 0;; ++i) {
        const std::size_t dot = core.find('.');
        const auto number = Text::ParseInt32Digits(core.substr(0, dot));
        if (!number) {
            return false;
        }
        numbers[i] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        core.remove_prefix(dot + 1);
    }

    result.numbers_ = numbers;
    result.labels_ = std::move(labels);
    result.flavor_ = flavor;
    result.valid_ = true;
    return true;
}

int SemanticVersion::CompareTo(const SemanticVersion& other) const {
    if (!valid_ || !other.valid_) {
        return static_cast<int>(valid_) - static_cast<int>(other.valid_);
    }
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
        if (numbers_[i] != other.numbers_[i]) {
            return numbers_[i] < other.numbers_[i] ? -1 : 1;
        }
    }
    // A release follows its pre-releases.
    if (labels_.empty() != other.labels_.empty()) {
        return labels_.empty() ? 1 : -1;
    }
    // Either side being NuGet is enough, which gives a consistent answer whichever way round the
    // two are compared.
    const bool ignoreCase = flavor_ == SemanticVersionFlavor::NuGet || other.flavor_ == SemanticVersionFlavor::NuGet;
    const std::size_t shared = std::min(labels_.size(), other.labels_.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const int order = CompareLabel(labels_[i], other.labels_[i], ignoreCase); order != 0) {
            return order;
        }
    }
    // When the shared labels are equal the shorter list comes first: 1.0.0-rc before 1.0.0-rc.1.
    return Sign(static_cast<int>(labels_.size() > other.labels_.size()) -
                static_cast<int>(labels_.size() < other.labels_.size()));
}

} // namespace Lumapak::Core::Versions

std::size_t std::hash<Lumapak::Core::Versions::SemanticVersion>::operator()(
    const Lumapak::Core::Versions::SemanticVersion& version) const noexcept {
    if (!version.IsValid()) {
        return 0;
    }
    // Only the count of labels is hashed, not their text: CompareTo can find RC and rc equal, or
    // 01 and 1, and equal versions must hash alike.
    std::size_t h = version.Labels().size();
    for (const std::int32_t number : version.Numbers()) {
        h ^= std::hash<std::int32_t>{}(number) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

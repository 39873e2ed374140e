#pragma once
// A lenient semantic version: SemVer 2.0 precedence with one to four numeric components, a
// leading "v", leading zeros and surrounding white space accepted.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Versions {

// How two alphanumeric pre-release identifiers compare.
enum class SemanticVersionFlavor : std::int32_t {
    SemVer = 0, // ordinal, case-sensitive
    NuGet = 1, // ordinal ignoring case
};

// Immutable. Values of one flavour are totally ordered; between flavours identifiers compare
// ignoring case as soon as either side is NuGet.
class SemanticVersion {
public:
    // The invalid value of "".
    SemanticVersion() = default;

    // The invalid value carrying `text`: 0.0.0.0, no labels, flavour SemVer.
    static SemanticVersion Invalid(std::string_view text);

    // On failure `result` becomes Invalid of the text ("" for an absent text). Never logs.
    static bool TryParse(std::optional<std::string_view> text, SemanticVersionFlavor flavor, SemanticVersion& result);

    const std::array<std::int32_t, 4>& Numbers() const noexcept { return numbers_; }
    const std::vector<std::string>& Labels() const noexcept { return labels_; }
    const std::string& Original() const noexcept { return original_; }
    SemanticVersionFlavor Flavor() const noexcept { return flavor_; }
    bool IsValid() const noexcept { return valid_; }

    // -1, 0 or 1; invalid values are equal and sort below valid ones.
    int CompareTo(const SemanticVersion& other) const;
    // The text as given.
    const std::string& ToString() const noexcept { return original_; }

    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return a.CompareTo(b) == 0; }
    // Weak: 1.0.0-RC1 and 1.0.0-rc1 are equivalent but distinct in the NuGet flavour.
    friend std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
        return a.CompareTo(b) <=> 0;
    }

private:
    std::array<std::int32_t, 4> numbers_{};
    std::vector<std::string> labels_;
    std::string original_;
    SemanticVersionFlavor flavor_ = SemanticVersionFlavor::SemVer;
    bool valid_ = false;
};

} // namespace Lumapak::Core::Versions

template <> struct std::hash<Lumapak::Core::Versions::SemanticVersion> {
    // 0 for an invalid value; otherwise the numbers and the number of labels, so values equal
    // in either flavour hash alike.
    std::size_t operator()(const Lumapak::Core::Versions::SemanticVersion& version) const noexcept;
};

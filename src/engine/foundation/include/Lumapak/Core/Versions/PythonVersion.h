#pragma once
// A Python package version in the grammar, normalisation and total order of PEP 440, with every
// number held as a 32-bit signed integer. Immutable value; the default value is the invalid
// version that a failed parse gives, and it sorts below every valid version.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Versions {

class PythonVersion {
public:
    // The invalid version.
    PythonVersion() = default;

    // Parses a version text. Never raises: on failure `result` becomes the invalid version.
    static bool TryParse(std::string_view text, PythonVersion& result);

    // The text exactly as passed to TryParse (untrimmed, original letter case); absent when invalid.
    const std::optional<std::string>& Original() const { return original_; }
    std::int32_t Epoch() const { return epoch_; }
    // Release numbers without trailing zero components; empty for 0, 0.0, ...
    const std::vector<std::int32_t>& Release() const { return release_; }
    // -1: a dev-release with neither pre- nor post-release; 0: a pre-release; 1: anything else.
    std::int32_t PreRank() const { return preRank_; }
    // 0 alpha, 1 beta, 2 release candidate; 0 without a pre-release.
    std::int32_t PreLabel() const { return preLabel_; }
    std::int32_t PreNumber() const { return preNumber_; }
    const std::optional<std::int32_t>& Post() const { return post_; }
    const std::optional<std::int32_t>& Dev() const { return dev_; }
    // The local label after "+", lower-case, split at ".", "-" and "_"; absent without "+".
    const std::optional<std::vector<std::string>>& Local() const { return local_; }
    bool IsValid() const { return original_.has_value(); }

    // Negative, zero or positive; only the sign carries meaning.
    int CompareTo(const PythonVersion& other) const;
    bool Equals(const PythonVersion& other) const { return CompareTo(other) == 0; }
    // 0 for the invalid version; equal versions hash alike.
    std::size_t GetHashCode() const;
    // Original, or "" for the invalid version.
    std::string ToString() const { return original_.value_or(std::string()); }

    friend bool operator==(const PythonVersion& a, const PythonVersion& b) { return a.Equals(b); }
    friend std::weak_ordering operator<=>(const PythonVersion& a, const PythonVersion& b) {
        const int c = a.CompareTo(b);
        return c < 0 ? std::weak_ordering::less
                     : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
    }

private:
    std::optional<std::string> original_; // present exactly when the version is valid
    std::int32_t epoch_ = 0;
    std::vector<std::int32_t> release_;
    std::int32_t preRank_ = 0;
    std::int32_t preLabel_ = 0;
    std::int32_t preNumber_ = 0;
    std::optional<std::int32_t> post_;
    std::optional<std::int32_t> dev_;
    std::optional<std::vector<std::string>> local_;
};

} // namespace Lumapak::Core::Versions

template <> struct std::hash<Lumapak::Core::Versions::PythonVersion> {
    std::size_t operator()(const Lumapak::Core::Versions::PythonVersion& v) const noexcept { return v.GetHashCode(); }
};

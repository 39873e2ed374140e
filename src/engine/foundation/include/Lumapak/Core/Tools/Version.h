#pragma once
// The engine's general dotted version, read from whatever text a package manager prints.

#include "Lumapak/Core/Versions/UnboundedInteger.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace Lumapak::Core::CoreTools {

using Versions::UnboundedInteger;

// Immutable. Components order numerically whatever their length; the components after the
// fourth are kept in Extra without trailing zeros, so equal versions have equal fields.
class Version {
public:
    // Unknown: every component -1, sorts below every parsed version. Parsing gives it for texts
    // that are no version; callers compare against it.
    static const Version Unknown;

    // 0.0.0.0
    Version() = default;

    // Segments in order: trailing zero segments beyond the fourth are dropped, the first four
    // become Major, Minor, Patch and Revision (0 when missing), the rest Extra.
    static Version FromSegments(std::vector<UnboundedInteger> segments);

    const UnboundedInteger& Major() const noexcept { return major_; }
    const UnboundedInteger& Minor() const noexcept { return minor_; }
    const UnboundedInteger& Patch() const noexcept { return patch_; }
    const UnboundedInteger& Revision() const noexcept { return revision_; }
    // Empty when there are no components after the fourth.
    const std::vector<UnboundedInteger>& Extra() const noexcept { return extra_; }

    // -1, 0 or 1.
    int CompareTo(const Version& other) const;
    // 0 when equal, 1 Major, 2 Minor, 3 Patch, 4 Revision or any Extra component.
    int FirstDifferingComponent(const Version& other) const;

    friend bool operator==(const Version& a, const Version& b) { return a.CompareTo(b) == 0; }
    friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return a.CompareTo(b) <=> 0; }

private:
    Version(UnboundedInteger major, UnboundedInteger minor, UnboundedInteger patch, UnboundedInteger revision,
            std::vector<UnboundedInteger> extra);

    UnboundedInteger major_;
    UnboundedInteger minor_;
    UnboundedInteger patch_;
    UnboundedInteger revision_;
    std::vector<UnboundedInteger> extra_;
};

// Reads free text as a dotted version. Never fails: Unknown (with a logged warning) for a text
// with letters inside a number such as "1.0b2", and for an absent text.
Version VersionStringToStruct(std::optional<std::string_view> text);

} // namespace Lumapak::Core::CoreTools

template <> struct std::hash<Lumapak::Core::CoreTools::Version> {
    std::size_t operator()(const Lumapak::Core::CoreTools::Version& version) const noexcept;
};

/*
 * Gives a progress snapshot its text form, equality and hash, and two predicates that tell whether
 * its percentage and transfer rate are usable numbers. Equality and hash rest on paired helpers
 * that treat missing values, NaN and the two zeros alike, so a change to one side needs the same
 * change on the other. The text form prints the stored values first and then the two predicates
 * computed from them.
 */
#include "Lumapak/PackageEngine/Operations/OperationProgress.h"

#include "Lumapak/Core/Text/Formats.h"

#include <cmath>
#include <string_view>

namespace Lumapak::PackageEngine::Operations {

namespace {

// Two NaN values count as equal here, unlike with ==, so a snapshot that holds NaN still equals
// its own copy.
bool SameDouble(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    if (!a) {
        return true;
    }
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// The result depends on the order of the calls, so the same values in other fields normally give
// another hash.
void Combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t HashOf(const std::optional<double>& value) {
    if (!value) {
        return 0x51ed270b;
    }
    // NaN has many bit patterns that SameDouble treats as equal, so they share one fixed hash.
    if (std::isnan(*value)) {
        return 0x7ff80000;
    }
    // -0.0 == 0.0 is true, so both zeros are hashed as 0.0; equal values must not hash
    // differently.
    return std::hash<double>{}(*value == 0.0 ? 0.0 : *value);
}

std::size_t HashOf(const std::optional<std::uint64_t>& value) {
    return value ? std::hash<std::uint64_t>{}(*value) : 0x51ed270b;
}

// The general number form of a double in the current culture.
std::string FormatDouble(double value) {
    const std::string culture = Core::Text::CurrentCultureName();
    const auto symbols = Core::Text::NumberSymbolsOf(culture);
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        const std::string infinity = culture.empty() ? "Infinity" : "\u221E";
        return value < 0 ? symbols.NegativeSign + infinity : infinity;
    }
    return Core::Text::FormatRoundTrip(value, symbols);
}

std::string Print(const std::optional<double>& value) { return value ? FormatDouble(*value) : std::string(); }
std::string Print(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : std::string(); }
const char* Print(bool value) { return value ? "True" : "False"; }

} // namespace

std::string ToString(OperationProgressStage stage) {
    switch (stage) {
    case OperationProgressStage::Unknown: return "Unknown";
    case OperationProgressStage::Downloading: return "Downloading";
    case OperationProgressStage::Installing: return "Installing";
    case OperationProgressStage::Updating: return "Updating";
    case OperationProgressStage::Uninstalling: return "Uninstalling";
    }
    // A value outside the named stages, such as 42 cast to the type, prints as its number.
    return std::to_string(static_cast<std::int32_t>(stage));
}

// A percentage of 0 counts as determinate, whereas a rate of 0 does not count as throughput.
bool OperationProgress::IsDeterminate() const { return Percentage && std::isfinite(*Percentage) && *Percentage >= 0; }

bool OperationProgress::HasThroughput() const {
    return BytesPerSecond && std::isfinite(*BytesPerSecond) && *BytesPerSecond > 0;
}

OperationProgress OperationProgress::ForStage(OperationProgressStage stage) {
    OperationProgress progress;
    progress.Stage = stage;
    return progress;
}

// Applies the same test as HasThroughput, so a rate that passes through here is either missing or
// reported as throughput.
std::optional<double> OperationProgress::NormalizeBytesPerSecond(std::optional<double> rate) {
    if (rate && std::isfinite(*rate) && *rate > 0) {
        return rate;
    }
    return std::nullopt;
}

std::string OperationProgress::ToString() const {
    // The qualifier is needed because the member ToString hides the free function of that name.
    std::string out = "OperationProgress { Stage = " + Operations::ToString(Stage);
    out += ", Percentage = " + Print(Percentage);
    out += ", BytesDownloaded = " + Print(BytesDownloaded);
    out += ", BytesTotal = " + Print(BytesTotal);
    out += ", BytesPerSecond = " + Print(BytesPerSecond);
    // The bool form of Print returns a char pointer, and two of those cannot be added, hence the
    // explicit string.
    out += std::string(", IsDeterminate = ") + Print(IsDeterminate());
    out += std::string(", HasThroughput = ") + Print(HasThroughput());
    out += " }";
    return out;
}

bool OperationProgress::operator==(const OperationProgress& other) const {
    return Stage == other.Stage && SameDouble(Percentage, other.Percentage) &&
           BytesDownloaded == other.BytesDownloaded && BytesTotal == other.BytesTotal &&
           SameDouble(BytesPerSecond, other.BytesPerSecond);
}

std::size_t OperationProgress::Hash() const {
    std::size_t seed = std::hash<std::string_view>{}("OperationProgress");
    Combine(seed, std::hash<std::int32_t>{}(static_cast<std::int32_t>(Stage)));
    Combine(seed, HashOf(Percentage));
    Combine(seed, HashOf(BytesDownloaded));
    Combine(seed, HashOf(BytesTotal));
    Combine(seed, HashOf(BytesPerSecond));
    return seed;
}

} // namespace Lumapak::PackageEngine::Operations

#pragma once
// The progress report a running operation hands to its listeners: its stage and, as far as the
// tool reveals them, a percentage, byte counts and a transfer rate. Unknown values are absent,
// never zero.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Operations {

enum class OperationProgressStage : std::int32_t {
    Unknown = 0,
    Downloading = 1,
    Installing = 2,
    Updating = 3,
    Uninstalling = 4,
};

// The member name ("Installing"); an undefined number gives its decimal digits.
std::string ToString(OperationProgressStage stage);

struct OperationProgress {
    OperationProgressStage Stage = OperationProgressStage::Unknown;
    std::optional<double> Percentage;
    std::optional<std::uint64_t> BytesDownloaded;
    std::optional<std::uint64_t> BytesTotal;
    std::optional<double> BytesPerSecond;

    // A bar can be determinate: the percentage is present, finite and at least 0.
    bool IsDeterminate() const;
    // A rate can be shown: it is present, finite and above 0.
    bool HasThroughput() const;

    // A report of the stage with every optional value absent.
    static OperationProgress ForStage(OperationProgressStage stage);
    // The rate when it is present, finite and above 0; otherwise absent.
    static std::optional<double> NormalizeBytesPerSecond(std::optional<double> rate);

    // "OperationProgress { Stage = Installing, Percentage = , ... }": absent values print as
    // nothing, numbers in the current culture's form, flags as "True" / "False".
    std::string ToString() const;

    // Equal stages and, field by field, both absent or both present with equal values; two NaN
    // values count as equal.
    bool operator==(const OperationProgress& other) const;
    // Consistent with equality (all NaNs alike, 0 and -0 alike).
    std::size_t Hash() const;
};

} // namespace Lumapak::PackageEngine::Operations

template <> struct std::hash<Lumapak::PackageEngine::Operations::OperationProgress> {
    std::size_t operator()(const Lumapak::PackageEngine::Operations::OperationProgress& progress) const {
        return progress.Hash();
    }
};

#pragma once
// The outcome of one child-process run of ManagedProcessRunner.

#include <cstdint>
#include <string>

namespace Lumapak::Core::Processes {

struct ProcessRunResult {
    std::int32_t ExitCode = 0;
    // At most the run's output limit, counted in UTF-16 code units.
    std::string StandardOutput;
    std::string StandardError;
    // Either stream was cut at the limit.
    bool OutputTruncated = false;

    bool operator==(const ProcessRunResult&) const = default;

    // "ProcessRunResult { ExitCode = 0, StandardOutput = ..., StandardError = ..., OutputTruncated = False }"
    std::string ToString() const;
};

} // namespace Lumapak::Core::Processes

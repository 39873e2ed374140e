#pragma once
// The elevation tool's administrator-rights cache for this process: one consent, after which the
// tool runs the process's further elevated commands without asking; a status probe; and a short
// wait for a cache that comes up late. The state is process-wide and shared by every caller.

#include "Lumapak/Core/Runtime/Task.h"

#include <chrono>

namespace Lumapak::Core::Security {

// The answer of a status probe.
enum class ElevationCacheState : int {
    Available = 0, // the tool reports a cache for this process
    Unavailable = 1, // the tool reports that there is none
    Unknown = 2, // no answer could be had
};

// How long a status probe may take in all.
inline constexpr std::chrono::seconds ElevationCacheProbeTimeLimit{5};
// How long a caching run may wait for the user's answer to the consent prompt. A run that takes
// longer is ended and counts as not cached, so a hung tool cannot hold the caching gate for ever.
inline constexpr std::chrono::minutes ElevationCachingRunTimeLimit{10};

// Runs the elevation tool's caching command once per process (one run at a time); never raises,
// every failure is logged.
Runtime::Task<void> CacheUACForCurrentProcess();
Runtime::Task<ElevationCacheState> ProbeElevationCacheAsync();
// A probe, repeated after 250, 500, 1000, 2000 and 4000 ms while it answers Unavailable; once a
// full series ended Unavailable, later waits answer the first probe.
Runtime::Task<ElevationCacheState> WaitForElevationCacheAsync();

} // namespace Lumapak::Core::Security

namespace Lumapak::Core::CoreTools {
using Security::CacheUACForCurrentProcess;
using Security::ElevationCacheState;
using Security::ProbeElevationCacheAsync;
using Security::WaitForElevationCacheAsync;
} // namespace Lumapak::Core::CoreTools

#pragma once
// A parallel loop over an index range with a bound on how many bodies run at once, for work that
// waits on the network (feed lookups) rather than on the processor.

#include <cstddef>
#include <functional>

namespace Lumapak::Core::Runtime {

// Runs body(0) .. body(count - 1) on the pool, at most `maxDegree` (at least 1) at the same time,
// each in the caller's flow context, and returns once every body has ended. Indexes are taken in
// ascending order. When bodies raise, every body still runs and the first error (by index) is
// raised afterwards.
void ParallelFor(std::size_t count, std::size_t maxDegree, const std::function<void(std::size_t)>& body);

} // namespace Lumapak::Core::Runtime

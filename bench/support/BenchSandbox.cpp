#include "BenchSandbox.h"

#include "Sandbox.h"

#include <cstdlib>

namespace VkzBench {

namespace {

// Before main, like the sandbox itself: benchmarks measure the invariant culture.
[[maybe_unused]] const bool kCultureReady = (::setenv("LC_ALL", "C", 1), true);

} // namespace

const std::filesystem::path& SandboxRoot() { return VkzSandbox::Root(); }

} // namespace VkzBench

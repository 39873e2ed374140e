#include "BenchSandbox.h"

#include "Sandbox.h"

#include "Lumapak/Core/Data/AppPaths.h"

#include <cstdlib>

namespace VkzBench {

namespace {

// Before main, like the sandbox itself: benchmarks measure the invariant culture.
[[maybe_unused]] const bool kCultureReady = (::setenv("LC_ALL", "C", 1), true);
// As every program does at start-up: the log writes to the scratch folder.
[[maybe_unused]] const bool kSessionLogReady =
    (Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog(), true);

} // namespace

const std::filesystem::path& SandboxRoot() { return VkzSandbox::Root(); }

} // namespace VkzBench

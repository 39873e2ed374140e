#pragma once
// Every benchmark process runs in the throw-away sandbox of the tests (tests/support/Sandbox.h),
// with LC_ALL=C.

#include <filesystem>

namespace VkzBench {

const std::filesystem::path& SandboxRoot();

} // namespace VkzBench

#pragma once
// Every benchmark process runs in a throw-away sandbox: before main, TMPDIR, XDG_DATA_HOME, HOME and
// XDG_RUNTIME_DIR point into a fresh temporary folder (removed at exit), so no benchmark touches the
// real user's settings, data or log.

#include <filesystem>

namespace VkzBench {

const std::filesystem::path& SandboxRoot();

} // namespace VkzBench

#pragma once
// The throw-away sandbox every test and benchmark process runs in: made before main, it points
// XDG_DATA_HOME, TMPDIR, HOME, XDG_RUNTIME_DIR, VKZ_ENVIRONMENT_STORE and VKZ_PROGRAM_DATA into a fresh temporary
// folder (removed at exit unless VKZ_KEEP_TEST_DIRS is set), so nothing touches the real user's
// settings, data, log or stored environment.

#include <filesystem>

namespace VkzSandbox {

const std::filesystem::path& Root();

// Removes what can be removed at and below `folder`, passing over what cannot: on Windows a file
// still open (the session log, whose writer lives to the process's end) refuses, and the
// library's remove_all goes round such an entry for ever.
void RemoveTree(const std::filesystem::path& folder);

} // namespace VkzSandbox

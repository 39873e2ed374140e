#pragma once
// An atomic write's writer as the tests play it: a temporary file created and held the way the
// system's writer holds it from creation to rename (each system's half: WriterStandIn.cpp,
// win32/WriterStandIn.cpp), and a writer's abrupt end with the file still held.

#include <filesystem>

namespace VkzTest {

// Creates `file` (it must not exist), writes "partial" into it and holds it as a writer does, for
// the rest of the process. False when any step failed.
bool HoldAsWriter(const std::filesystem::path& file);

// Ends this process at once, as a kill does: no cleanup, the exit code 128 + 9 (a kill's).
[[noreturn]] void EndAsKilled();

} // namespace VkzTest

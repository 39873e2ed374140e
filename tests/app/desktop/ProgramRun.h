#pragma once
// Runs the built desktop program (beside the test programs) as a process of its own, offscreen, and
// gives its exit code (-1 when it could not be started).

#include "ProcessRuns.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/Process.h"

#include <string>
#include <system_error>
#include <vector>

namespace VkzDesktopTest {

inline int RunDesktopProgram(const std::vector<std::string>& arguments) {
    const auto self = Lumapak::Platform::ExecutablePath();
    // The test program's own extension: none on Linux, ".exe" on Windows.
    auto program = self.parent_path() / "VKZ.UpdateManager";
    program += self.extension();
    Lumapak::Platform::ProcessStartInfo info;
    info.FileName = program;
    info.ArgumentList = arguments;
    info.Environment()["QT_QPA_PLATFORM"] = "offscreen";
    // Its output (log lines, the toolkit's warnings) would only clutter the test's own.
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    try {
        return PlatformTest::RunToEnd(std::move(info)).exitCode;
    } catch (const std::system_error&) {
        return -1;
    }
}

} // namespace VkzDesktopTest

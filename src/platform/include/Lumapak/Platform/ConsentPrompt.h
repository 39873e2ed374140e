#pragma once
// A program run with administrator rights after the system's own consent prompt (the Windows
// "runas" verb). Linux has no such verb; its stand-in is polkit's "pkexec", looked up on PATH,
// which asks for consent itself and answers 126 when the user dismissed it.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Lumapak::Platform {

struct ConsentPromptRun {
    // The run could not start or be waited for (the prompt program is missing, for one).
    std::error_code Error;
    // The user refused the prompt; nothing was run.
    bool Refused = false;
    // The program's exit code, when it ran.
    int ExitCode = 0;
};

// Runs `program` with `arguments` elevated, without a window, and waits for its end without a
// time limit.
ConsentPromptRun RunWithConsentPrompt(const std::filesystem::path& program, const std::vector<std::string>& arguments);

} // namespace Lumapak::Platform

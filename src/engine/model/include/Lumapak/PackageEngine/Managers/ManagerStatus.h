#pragma once
// What a manager's initialisation found on this machine. Owned by its manager, which builds a new
// one on each initialisation and publishes it as a whole, so readers see either the old or the
// new status, never a mix.

#include <string>
#include <vector>

namespace Lumapak::Platform {
class ProcessStartInfo;
}

namespace Lumapak::PackageEngine::Managers {

struct ManagerStatus {
    // The reported version text, or a translated note when the manager is disabled or missing.
    std::string Version;
    std::string ExecutablePath;
    // Leading arguments of every call as one command-line string.
    std::string ExecutableCallArgs = "Unset";
    // The same as separate items; when non-empty it takes precedence over ExecutableCallArgs.
    std::vector<std::string> ExecutableCallArgv;
    bool Found = false;

    // Puts the call arguments and then `extraArguments` on a process start description, given as
    // its single argument string and its argument list. With a non-empty ExecutableCallArgv or a
    // blank ExecutableCallArgs, the items go into the list (one argument each) and the string is
    // emptied; otherwise the string becomes ExecutableCallArgs and the extra arguments joined with
    // single blanks, and the list is left alone.
    void ApplyArguments(std::string& argumentString, std::vector<std::string>& argumentList,
                        const std::vector<std::string>& extraArguments) const;
    // The same on a child process's start description.
    void ApplyArguments(Platform::ProcessStartInfo& startInfo, const std::vector<std::string>& extraArguments) const;

    bool operator==(const ManagerStatus&) const = default;
};

} // namespace Lumapak::PackageEngine::Managers

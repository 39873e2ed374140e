#pragma once
// One run of Windows PowerShell or PowerShell 7 that is not a listing (the version probe, the
// repository table): no shell, no window, input closed, output read as UTF-8, at most the listing
// output limit per stream, and a time budget after which the process tree is killed.

#include "Lumapak/Core/Processes/ProcessRunResult.h"
#include "Lumapak/PackageEngine/Logging/LoggableTaskType.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::ManagerClasses {
class PackageManager;
}

namespace Lumapak::PackageEngine::PowerShell {

class PowerShellRunner {
public:
    // The budget of every run that is not a listing.
    static constexpr std::chrono::seconds DefaultToolTimeout{60};

    // A process of `executable` with `items`, each one argument, started as every run of either
    // PowerShell is: no shell, no window, in the user's profile folder, all three streams
    // redirected, output read as UTF-8.
    static std::shared_ptr<Platform::Process> Prepare(const std::filesystem::path& executable,
                                                      std::vector<std::string> items);

    // Runs `executable` with `items`, each one argument. With a task type the run is logged as
    // such a task of `manager`, its output and exit code included. Raises TimeoutError when the
    // budget ran out (the tree killed, the failure logged), and the start's errors.
    static Core::Processes::ProcessRunResult Run(ManagerClasses::PackageManager& manager,
                                                 const std::filesystem::path& executable,
                                                 const std::vector<std::string>& items,
                                                 std::optional<Logging::LoggableTaskType> type,
                                                 std::chrono::nanoseconds timeout);

    // Whether a run's output says it needs administrator rights (either form of PowerShellGet's
    // error identifier).
    static bool AsksForAdministrator(std::string_view output);

    PowerShellRunner() = delete;
};

} // namespace Lumapak::PackageEngine::PowerShell

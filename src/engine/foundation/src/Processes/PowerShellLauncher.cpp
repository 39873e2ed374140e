#include "Lumapak/Core/Processes/PowerShellLauncher.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Processes/ProcessWaits.h"
#include "Lumapak/Core/Text/Strings.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Core::Processes {

namespace {

using Logging::Logger;

constexpr std::string_view kMarker = "LUMAPAK_LAUNCHER_OK";
// Output kept of each stream; the marker comes first.
constexpr std::int32_t kOutputLimit = 1 << 20;

std::mutex gAnswersLock;
std::map<std::string, bool> gAnswers;

// The system's own Windows PowerShell for a bare name, so the probe never runs a powershell.exe
// that happens to lie in the current folder or early on the search path.
fs::path ResolvePowerShell(const fs::path& powerShellPath) {
    const std::string text = Platform::PathToUtf8(powerShellPath);
    const bool bare = text.find_first_of("\\/") == std::string::npos;
    if (bare && (Text::EqualsIgnoreCase(text, "powershell.exe") || Text::EqualsIgnoreCase(text, "powershell"))) {
        return Data::CoreData::WindowsPowerShellPath();
    }
    return powerShellPath;
}

bool Probe(const fs::path& powerShellPath, const fs::path& launcherPath) {
    try {
        auto process = std::make_shared<Platform::Process>();
        auto& info = process->StartInfo();
        info.FileName = powerShellPath;
        info.ArgumentList = {
            "-NoProfile",   "-ExecutionPolicy",  "Bypass", "-File", Platform::PathToUtf8(launcherPath), "plain",
            "Write-Output", std::string(kMarker)};
        info.RedirectStandardInput = true;
        info.RedirectStandardOutput = true;
        info.RedirectStandardError = true;
        info.CreateNoWindow = true;
        process->Start();
        process->StandardInput()->Close();

        // The reads end with the probe, even when a descendant still holds a pipe.
        Runtime::CancellationTokenSource readsEnd;
        auto output = ManagedProcessRunner::ReadBoundedAsync(process->StandardOutput(), kOutputLimit, readsEnd.Token());
        auto error = ManagedProcessRunner::ReadBoundedAsync(process->StandardError(), kOutputLimit, readsEnd.Token());
        auto reads = Runtime::WhenAll(output, error);
        ManagedProcessRunner::Observe(reads);

        if (!WaitForExitAsync(process, {}).WaitFor(PowerShellLauncherProbeTimeLimit)) {
            Logger::Warn("The PowerShell operation launcher probe timed out; falling back to -Command");
            ManagedProcessRunner::KillOwnedProcess(*process);
            readsEnd.Cancel();
            return false;
        }
        // The output gets its own time from the exit on; output that is still open then counts as empty.
        std::string standardOutput;
        try {
            if (reads.WaitFor(PowerShellLauncherProbeTimeLimit)) {
                standardOutput = output.Get().first;
            }
        } catch (const std::exception&) {
            // A failed read leaves the output empty.
        }
        readsEnd.Cancel();

        const int exitCode = process->ExitCode();
        if (exitCode == 0 && standardOutput.find(kMarker) != std::string::npos) {
            return true;
        }
        Logger::Warn("The PowerShell operation launcher could not be executed (exit " + std::to_string(exitCode) +
                     "); falling back to -Command");
        return false;
    } catch (const std::exception& error) {
        Logger::Warn("The PowerShell operation launcher probe failed");
        Logger::Warn(error);
        return false;
    }
}

} // namespace

bool PowerShellLauncherWorks(const fs::path& powerShellPath, const fs::path& launcherPath) {
    std::error_code error;
    if (!fs::is_regular_file(launcherPath, error)) {
        return false;
    }
    const fs::path powerShell = ResolvePowerShell(powerShellPath);
    const std::string key = Platform::PathToUtf8(powerShell) + "|" + Platform::PathToUtf8(launcherPath);
    {
        std::lock_guard lock(gAnswersLock);
        if (const auto known = gAnswers.find(key); known != gAnswers.end()) {
            return known->second;
        }
    }
    // Concurrent first calls may each probe; the first answer stored wins.
    const bool works = Probe(powerShell, launcherPath);
    std::lock_guard lock(gAnswersLock);
    return gAnswers.emplace(key, works).first->second;
}

} // namespace Lumapak::Core::Processes

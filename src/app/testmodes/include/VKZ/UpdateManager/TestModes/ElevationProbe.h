#pragma once
// The elevation probe: started with a limited token, the program must pick the gsudo copy beside it,
// and a PowerShell command run through that helper must come back elevated when the prompt is
// accepted, or end with 999 and no elevated child when it is cancelled.

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/TestModes/TestReports.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VKZ::UpdateManager::TestModes {

class ElevationProbe {
public:
    static constexpr std::string_view LimitedTokenRequired = "The probe must start with a limited user token.";
    static constexpr std::string_view BundledHelperNotSelected = "The bundled helper was not selected.";
    static constexpr std::string_view ElevatedMarker = "VKZ-ELEVATED=True";
    // What the helper ends with when the user cancels the prompt (as Windows reports it).
    static constexpr int CancelledExitCode = 999;
    static constexpr std::chrono::seconds TimeBudget{120};
    static constexpr std::int32_t OutputLimit = 4194304;
    static constexpr std::string_view Command =
        "$p=New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent()); "
        "$a=$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator); Write-Output ('VKZ-ELEVATED=' + "
        "$a); if($a){exit 0}else{exit 1}";

    // `checks` go to the elevation detection (none: the real signature check and digest);
    // `reportFolder` is where "accept.json" or "cancel.json" go (default: DefaultReportFolder()).
    explicit ElevationProbe(Trust::ElevationChecks checks = {}, std::filesystem::path reportFolder = {});

    // "HelperProbe" in the per-user data folder (never the test folder or the data directory).
    static std::filesystem::path DefaultReportFolder();
    // The helper's arguments, one item each: "--direct", Windows PowerShell and its options, Command.
    static std::vector<std::string> ChildArguments();

    // Runs the probe; every failure ends in the report's Error with Passed false.
    ElevationProbeReport Probe(bool cancellationExpected) const;
    // Probes, writes the report and gives the exit code: 0 passed, 1 failed or not written.
    Lumapak::Core::Runtime::Task<int> RunAsync(bool cancellationExpected) const;

private:
    Trust::ElevationChecks checks_;
    std::filesystem::path reportFolder_;
};

} // namespace VKZ::UpdateManager::TestModes

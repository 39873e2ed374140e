#pragma once
// The gsudo update probe: in a fresh data directory the latest official release must be offered to a
// program that claims no gsudo at all, install as a verified stored copy that becomes the active
// helper, not be offered again once active, and be refused (no helper active) after one byte was
// appended to it.

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/TestModes/TestReports.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace VKZ::UpdateManager::TestModes {

class GsudoUpdateProbe {
public:
    static constexpr std::string_view NotInspected = "The official release could not be inspected.";

    // Works below `testRoot`: each run's data directory is "gsudo-update-smoke/<32 hex digits>", the
    // report "reports/gsudo-update-native.json" (that folder is not made here). `detect` runs one
    // elevation detection to its end (none: WindowsIntegration::DetectElevationAsync).
    using Detection = std::function<void()>;
    explicit GsudoUpdateProbe(std::filesystem::path testRoot, Detection detect = {});

    std::filesystem::path ReportFile() const { return testRoot_ / "reports" / "gsudo-update-native.json"; }

    // Sets the engine's data directory to a fresh folder and runs the probe; every failure ends in
    // the report's Error with Passed false. A failure between tampering and restoring leaves the
    // copy tampered in that run's own folder.
    GsudoUpdateProbeReport Probe() const;
    // Probes, writes the report and gives the exit code: 0 passed, 1 failed or not written.
    Lumapak::Core::Runtime::Task<int> RunAsync() const;

private:
    std::filesystem::path testRoot_;
    Detection detect_;
};

} // namespace VKZ::UpdateManager::TestModes

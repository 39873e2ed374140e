#pragma once
// The release smoke test of an installed release, without a window: the gsudo copy beside the
// program is the selected helper, the state file and a software profile survive a write and a read,
// and the planning and update-verification code works (PlanningSmoke).

#include "VKZ/UpdateManager/TestModes/TestReports.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace VKZ::UpdateManager::TestModes {

class ReleaseSmoke {
public:
    // The name of the profile whose round trip is checked.
    static constexpr std::string_view ProfileName = "VKZ Release-Prüfung";
    static constexpr std::string_view PolicyKey = "native-persistence-test";
    static constexpr std::string_view PythonIndex = "https://pypi.org/simple";

    // True when planning and services passed, false when a check found a wrong result; raises for
    // an unexpected error.
    using PlanningCheck = std::function<bool()>;

    // Works below `testRoot` (the report "reports/release-smoke.json", the planning fixtures) in the
    // engine's data directory as the caller set it. `checks` go to the elevation detection;
    // `planning` defaults to PlanningSmoke over the test root.
    explicit ReleaseSmoke(std::filesystem::path testRoot, Trust::ElevationChecks checks = {},
                          PlanningCheck planning = {});

    std::filesystem::path ReportFile() const { return testRoot_ / "reports" / "release-smoke.json"; }

    // Runs the checks; the first failure stops them and lands in Error (kind and message), the
    // values reached before it kept.
    ReleaseSmokeReport Check() const;
    // Checks, writes the report (its folder made) and gives the exit code: 0 when the helper, both
    // round trips and planning passed without an error, else 1 (also when the report is not written).
    int Run() const;

private:
    std::filesystem::path testRoot_;
    Trust::ElevationChecks checks_;
    PlanningCheck planning_;
};

} // namespace VKZ::UpdateManager::TestModes

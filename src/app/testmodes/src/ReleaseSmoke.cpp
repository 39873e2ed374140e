/*
 * Checks an installed release from inside its own process and records the outcome in one report.
 * Check runs helper detection, the state round trip, the profile round trip and the planning check
 * in that order, and stops at the first exception; a check that merely returns false does not stop
 * the others. The descriptive fields are filled in afterwards in either case. Run then combines
 * the flags into the verdict, saves the report and returns the exit code.
 */
#include "VKZ/UpdateManager/TestModes/ReleaseSmoke.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Installers/PeReader.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/SystemDescription.h"
#include "VKZ/UpdateManager/Core/SoftwareProfile.h"
#include "VKZ/UpdateManager/Core/StateStore.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Core/WorkspaceStateMonitor.h"
#include "VKZ/UpdateManager/TestModes/PlanningSmoke.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"

#include <exception>
#include <fstream>
#include <memory>
#include <utility>

namespace VKZ::UpdateManager::TestModes {

namespace fs = std::filesystem;
namespace Core = VKZ::UpdateManager::Core;
using Lumapak::Core::Data::AppPaths;
using Lumapak::Core::Data::CoreData;

namespace {

// The product version of the running executable's version resource; "unknown" without one.
std::string ProductVersion() {
    // Reads the version from the executable on disk. A file that cannot be opened, has no valid
    // version data or lacks the entry leads to the fallback below.
    std::ifstream stream(Lumapak::Platform::ExecutablePath(), std::ios::binary);
    if (stream) {
        try {
            const auto info = Lumapak::PackageEngine::Installers::PeReader::Read(stream);
            if (const auto found = info.Strings.find("ProductVersion"); found != info.Strings.end()) {
                return found->second;
            }
        } catch (const Lumapak::Core::InvalidDataError&) {
            // Not an image with a version resource.
        }
    }
    return "unknown";
}

// "C:\App" becomes "C:\App\", while "C:\" stays as it is; an empty path becomes a lone separator.
std::string WithTrailingSeparator(const fs::path& folder) {
    std::string text = Lumapak::Platform::PathToUtf8(folder);
    if (text.empty() || text.back() != fs::path::preferred_separator) {
        text.push_back(static_cast<char>(fs::path::preferred_separator));
    }
    return text;
}

// Every value set here is compared again in the return expression, so a field added to one place
// needs its counterpart in the other.
bool StateRoundTrip(const fs::path& folder) {
    Core::WorkspaceState state;
    state.ReduceMotion = true;
    state.CheckIntervalMinutes = 60;
    state.SelfUpdateCheckIntervalMinutes = 180;
    state.CheckSelfUpdatesOnStartup = false;
    state.SelfUpdateChecksEnabled = false;
    Core::PackagePolicy policy;
    policy.Excluded = true;
    policy.SkippedVersions.Add("2.0.0");
    state.Policies.Set(std::string(ReleaseSmoke::PolicyKey), std::move(policy));
    Core::StateStore store(folder);
    // Get waits for the save to finish; without it, Load could read the folder before the file is
    // there. The state is moved into the monitor and must not be used afterwards.
    store.SaveAsync(std::make_shared<Core::WorkspaceStateMonitor>(std::move(state))).Get();
    const auto loaded = store.Load();
    const auto* stored = loaded.Policies.Find(ReleaseSmoke::PolicyKey);
    // A missing policy raises an error naming the key, so the report tells it apart from a value
    // that came back changed. It also protects the dereference below.
    if (stored == nullptr) {
        throw Lumapak::Core::KeyNotFoundError("The stored state lacks the policy \"" +
                                              std::string(ReleaseSmoke::PolicyKey) + "\".");
    }
    return loaded.ReduceMotion && loaded.CheckIntervalMinutes == 60 && loaded.SelfUpdateCheckIntervalMinutes == 180 &&
           !loaded.SelfUpdateChecksEnabled && !loaded.CheckSelfUpdatesOnStartup && stored->Excluded &&
           stored->SkippedVersions.Contains("2.0.0");
}

// Works on the exported form alone, without a folder. Name and package list are compared; other
// members of the profile are not.
bool ProfileRoundTrip() {
    Core::SoftwareProfile profile;
    profile.Name = std::string(ReleaseSmoke::ProfileName);
    profile.Packages.push_back({"pip", std::string(ReleaseSmoke::PythonIndex), "packaging", "24.2", "", "Python", ""});
    const auto imported = Core::StateStore::ImportProfile(Core::StateStore::ExportProfile(profile));
    return imported.Name == profile.Name && imported.Packages == profile.Packages;
}

} // namespace

ReleaseSmoke::ReleaseSmoke(fs::path testRoot, Trust::ElevationChecks checks, PlanningCheck planning)
    : testRoot_(std::move(testRoot)), checks_(std::move(checks)), planning_(std::move(planning)) {
    if (!planning_) {
        // Captures a copy of the path instead of this, so the function stays valid when the
        // ReleaseSmoke object is copied or moved.
        planning_ = [root = testRoot_] { return PlanningSmoke(root).Run(); };
    }
}

ReleaseSmokeReport ReleaseSmoke::Check() const {
    ReleaseSmokeReport report;
    try {
        // Has to come first, since the comparison below reads the helper path that is active after
        // detection.
        Trust::WindowsIntegration::DetectElevationAsync(checks_).Get();
        const fs::path bundled = Trust::ElevationHelper::BundledPath(AppPaths::InstallationDirectory());
        report.BundledElevator = Lumapak::Core::Text::EqualsIgnoreCase(CoreData::ElevationToolPath(),
                                                                       Lumapak::Platform::PathToUtf8(bundled));
        // A subfolder of its own keeps the test state apart from files directly in the data
        // directory.
        report.StateRoundTrip = StateRoundTrip(CoreData::LumapakDataDirectory() / "ReleaseSmoke");
        report.ProfileRoundTrip = ProfileRoundTrip();
        report.PlanningAndServices = planning_();
    } catch (const std::exception& error) {
        // Flags of checks not reached keep their default false, so the report shows how far the
        // run came.
        report.Error = Lumapak::Core::DescribeException(error);
    }
    // Placed after the try block so that a failed run still says which version, folder and helper
    // it was about.
    report.Version = ProductVersion();
    report.Architecture = Lumapak::Platform::ProcessArchitectureName();
    report.BaseDirectory = WithTrailingSeparator(AppPaths::BaseDirectory());
    report.DataDirectory = Lumapak::Platform::PathToUtf8(CoreData::LumapakDataDirectory());
    report.Portable = AppPaths::ResolvedPortableDataDirectory().has_value();
    report.ElevatorPath = CoreData::ElevationToolPath();
    return report;
}

int ReleaseSmoke::Run() const {
    const auto report = Check();
    // Error is tested as well as the flags, so an exception fails the run whatever the flags say.
    // The report is saved for a failed run too.
    const bool passed = report.NativeBuild && report.StateRoundTrip && report.ProfileRoundTrip &&
                        report.BundledElevator && report.PlanningAndServices && !report.Error;
    return ReleaseSmokeJsonContext::SaveForExitCode(ReportFile(), report, passed, true);
}

} // namespace VKZ::UpdateManager::TestModes

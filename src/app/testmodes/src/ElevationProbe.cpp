/*
 * Starts Windows PowerShell through the elevation helper and judges by its output and exit code
 * whether the child ran as administrator or, when a cancellation is expected, whether it did not.
 * Probe does this step by step and turns each std::exception into the report's Error, and RunAsync
 * saves that report and derives the exit code from it. The helper path lives in CoreData, shared
 * by the whole process, so detection has to finish before Probe reads it.
 */
#include "VKZ/UpdateManager/TestModes/ElevationProbe.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Security/Elevation.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/Process.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"

#include <exception>
#include <memory>
#include <utility>

namespace VKZ::UpdateManager::TestModes {

namespace fs = std::filesystem;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Data::CoreData;

// An empty folder selects DefaultReportFolder; emptiness is tested before the argument is moved
// from.
ElevationProbe::ElevationProbe(Trust::ElevationChecks checks, fs::path reportFolder)
    : checks_(std::move(checks)),
      reportFolder_(reportFolder.empty() ? DefaultReportFolder() : std::move(reportFolder)) {}

fs::path ElevationProbe::DefaultReportFolder() { return CoreData::PerUserDataDirectoryPath() / "HelperProbe"; }

// "-Command" has to stay the last switch, since PowerShell takes everything after it as the
// command text.
std::vector<std::string> ElevationProbe::ChildArguments() {
    return {"--direct",   Lumapak::Platform::PathToUtf8(CoreData::WindowsPowerShellPath()),
            "-NoProfile", "-NonInteractive",
            "-Command",   std::string(Command)};
}

ElevationProbeReport ElevationProbe::Probe(bool cancellationExpected) const {
    ElevationProbeReport report;
    report.ExpectedCancellation = cancellationExpected;
    report.ParentAdministrator = Lumapak::Core::CoreTools::IsAdministrator();
    try {
        // With an elevated parent, an elevated child would prove nothing. The throw ends in the
        // catch below, so the report is still made and ExitCode stays -1.
        if (report.ParentAdministrator) {
            throw InvalidOperationError(std::string(LimitedTokenRequired));
        }
        Trust::WindowsIntegration::DetectElevationAsync(checks_).Get();
        const std::string helper = CoreData::ElevationToolPath();
        const fs::path expected =
            Trust::ElevationHelper::BundledPath(Lumapak::Core::Data::AppPaths::InstallationDirectory());
        // A different helper would make the result say nothing about the bundled one. Windows
        // paths ignore case, hence the comparison.
        if (!Lumapak::Core::Text::EqualsIgnoreCase(helper, Lumapak::Platform::PathToUtf8(expected))) {
            throw InvalidOperationError(std::string(BundledHelperNotSelected));
        }
        CoreData::CheckElevationToolBeforeStart(helper);
        auto process = std::make_shared<Lumapak::Platform::Process>();
        process->StartInfo().FileName = Lumapak::Platform::PathFromUtf8(helper);
        process->StartInfo().ArgumentList = ChildArguments();
        Lumapak::Core::CoreTools::PrepareForegroundForElevation();
        const auto run =
            Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(process, TimeBudget, {}, nullptr, OutputLimit)
                .Get();
        report.ExitCode = run.ExitCode;
        report.ChildAdministrator = run.StandardOutput.find(ElevatedMarker) != std::string::npos;
        // A cancelled prompt's 999 arrives as the platform passes exit codes on.
        const bool verdict =
            cancellationExpected
                ? !report.ChildAdministrator && run.ExitCode == Lumapak::Platform::ReportedExitCode(CancelledExitCode)
                : report.ChildAdministrator && run.ExitCode == 0;
        // The parent must also be unelevated after the run. Without a cancellation expected, exit
        // code 0 without the marker still fails.
        report.Passed = verdict && !Lumapak::Core::CoreTools::IsAdministrator();
        if (!report.Passed) {
            report.Error = run.StandardError;
        }
    } catch (const std::exception& error) {
        report.Passed = false;
        report.Error = error.what();
    }
    // Read outside the try block so that a failed run also names the active helper.
    report.HelperPath = CoreData::ElevationToolPath();
    return report;
}

Lumapak::Core::Runtime::Task<int> ElevationProbe::RunAsync(bool cancellationExpected) const {
    // The task works on a copy of the probe, so it does not depend on this object's lifetime.
    return Lumapak::Core::Runtime::Run([probe = *this, cancellationExpected] {
        const auto report = probe.Probe(cancellationExpected);
        return ReleaseSmokeJsonContext::SaveForExitCode(
            probe.reportFolder_ / (cancellationExpected ? "cancel.json" : "accept.json"), report, report.Passed, true);
    });
}

} // namespace VKZ::UpdateManager::TestModes

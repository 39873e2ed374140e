/*
 * Takes the helper update through a full cycle in a new data directory: offer, install, detection,
 * tampering and restoring. Probe collects one flag for each property and passes only when all
 * three hold and nothing was thrown; RunAsync saves the report and turns it into the exit code.
 * Detection is repeated after each change to the stored copy, because the verdicts are read from
 * the helper path in CoreData.
 */
#include "VKZ/UpdateManager/TestModes/GsudoUpdateProbe.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <exception>
#include <string>
#include <utility>

namespace VKZ::UpdateManager::TestModes {

namespace fs = std::filesystem;
using Lumapak::Core::Data::CoreData;
using Trust::GsudoUpdates;

// Without a detection of the caller's, the real one runs and is waited for, so the helper path can
// be read right after the call.
GsudoUpdateProbe::GsudoUpdateProbe(fs::path testRoot, Detection detect)
    : testRoot_(std::move(testRoot)), detect_(std::move(detect)) {
    if (!detect_) {
        detect_ = [] { Trust::WindowsIntegration::DetectElevationAsync().Get(); };
    }
}

GsudoUpdateProbeReport GsudoUpdateProbe::Probe() const {
    // A new GUID per run keeps copies stored by earlier runs out of the result. The override stays
    // set after the probe ends.
    CoreData::SetDataDirectoryOverride(testRoot_ / "gsudo-update-smoke" /
                                       Lumapak::Core::Text::Guid::NewGuid().ToDigits());
    GsudoUpdateProbeReport report;
    try {
        const auto offer = GsudoUpdates::CheckForVersionAsync("0.0.0").Get();
        if (!offer) {
            throw Lumapak::Core::InvalidDataError(std::string(NotInspected));
        }
        report.OfferedVersion = offer->Version;
        GsudoUpdates::InstallVerifiedAsync(*offer).Get();

        detect_();
        const std::string active = CoreData::ElevationToolPath();
        // The trailing separator keeps a sibling folder whose name merely begins with FolderName
        // from matching the prefix test.
        const std::string stored =
            Lumapak::Platform::PathToUtf8(CoreData::LumapakDataDirectory() / GsudoUpdates::FolderName) +
            static_cast<char>(fs::path::preferred_separator);
        report.StoredCopyActivated = Lumapak::Core::Text::StartsWithIgnoreCase(active, stored) &&
                                     GsudoUpdates::CurrentVersion() == report.OfferedVersion;
        report.CurrentVersionNotOffered =
            !GsudoUpdates::CheckForVersionAsync(GsudoUpdates::CurrentVersion()).Get().has_value();

        // One byte more must make the stored copy untrusted, and with it every helper. Both the
        // tampered copy and the restored one replace the file whole.
        std::string original;
        // Both calls give a true value on failure, and || writes only after the read succeeded, so
        // an unread file is never overwritten.
        if (Lumapak::Platform::ReadWholeFile(Lumapak::Platform::PathFromUtf8(active), original) ||
            Lumapak::Platform::WriteFileAtomically(Lumapak::Platform::PathFromUtf8(active), original + '\0')) {
            throw Lumapak::Core::IoError("The stored helper cannot be changed: " + active);
        }
        detect_();
        report.TamperedCopyBlocked = CoreData::ElevationToolPath().empty();

        if (Lumapak::Platform::WriteFileAtomically(Lumapak::Platform::PathFromUtf8(active), original)) {
            throw Lumapak::Core::IoError("The stored helper cannot be restored: " + active);
        }
        detect_();
    } catch (const std::exception& error) {
        report.Error = error.what();
    }
    // An exception leaves the flags not yet reached at false, and Error alone is enough to fail
    // the probe.
    report.Passed =
        report.StoredCopyActivated && report.TamperedCopyBlocked && report.CurrentVersionNotOffered && !report.Error;
    return report;
}

Lumapak::Core::Runtime::Task<int> GsudoUpdateProbe::RunAsync() const {
    return Lumapak::Core::Runtime::Run([probe = *this] {
        const auto report = probe.Probe();
        return ReleaseSmokeJsonContext::SaveForExitCode(probe.ReportFile(), report, report.Passed, false);
    });
}

} // namespace VKZ::UpdateManager::TestModes

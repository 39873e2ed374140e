#pragma once
// What the programs hand to, and ask of, the system around them: which elevation tool the engine
// may start (and the German status line about it), the notification identity, the URL protocol
// check and the autostart entry.

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"

#include <filesystem>
#include <string>

namespace VKZ::UpdateManager::Trust {

// The checks detection runs on the program-folder helper; tests give their own.
struct ElevationChecks {
    ElevationSignatureCheck Signature; // none: Authenticode with revocation checking
    ElevationFileHash Hash; // none: the file's SHA-256
};

class WindowsIntegration {
public:
    static constexpr std::string_view NotCheckedStatus = "UAC-Helper noch nicht geprüft";

    // The German status of the elevation helper; NotCheckedStatus until a detection ends.
    static std::string ElevationStatus();

    // Empties the engine's elevation tool path at once, then, on the pool, accepts a verified
    // updated copy (GsudoUpdates::InstalledPath of the data directory's "GsudoUpdates"), else the
    // program-folder helper of the installation folder when it resolves, and sets the path and
    // the status. An updated copy that does not verify blocks elevation, the program-folder helper
    // untried. Detections take no lock: the last one to write decides. From the first detection
    // on, every elevated start checks the accepted helper again (CoreData::SetElevationToolCheck).
    static Lumapak::Core::Runtime::Task<void> DetectElevationAsync(ElevationChecks checks = {});

    // The check before an elevated start: returns when `path` is the helper the last detection
    // accepted and it still verifies as it did then; otherwise empties the elevation tool path,
    // sets the status to the reason and raises InvalidOperationError with it.
    static void RecheckElevationTool(const std::string& path);
};

} // namespace VKZ::UpdateManager::Trust

#pragma once
// What the programs hand to, and ask of, the system around them: which elevation tool the engine
// may start (and the German status line about it), the notification identity, the URL protocol
// check and the autostart entry.

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"
#include "VKZ/UpdateManager/Trust/NotificationIdentityLease.h"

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

    // ---- Registrations of the current user ----
    // They go through Platform::CurrentSessionIntegration(): the registry's form, or on Linux the
    // desktop's XDG files.

    static constexpr std::string_view ApplicationId = "MorvaneSolutions.VKZUpdateManager";
    static constexpr std::string_view ExecutableName = "VKZ.UpdateManager.exe";
    // The desktop program's file on Linux, where programs carry no ".exe".
    static constexpr std::string_view LinuxExecutableName = "VKZ.UpdateManager";
    static constexpr std::string_view ProtocolScheme = "vkzupdatemanager";
    // The Run value's name; on Linux the autostart file's name without ".desktop".
    static constexpr std::string_view AutostartValue = "VKZUpdateManager";
    // The desktop entry name every notification carries on Linux (its "desktop-entry" hint).
    static constexpr std::string_view NotificationDesktopEntryName = "VKZUpdateManager";

    // The lease of the desktop program's identity (its executable and toast icon in the installation
    // folder, "VKZ Update Manager"); records its Ready in NotificationIdentityReady. The caller keeps
    // the lease until it exits. On Linux nothing is registered: each notification names the desktop
    // entry (NotificationDesktopEntry), so the lease is ready at once and owns nothing.
    static NotificationIdentityLease PrepareNotificationIdentity();
    // Whether the desktop program may show notifications.
    static bool NotificationIdentityReady();
    // The desktop entry name for the "desktop-entry" hint of the desktop program's notifications
    // over org.freedesktop.Notifications: NotificationDesktopEntryName.
    static std::string NotificationDesktopEntry();
    // Whether the current user's "vkzupdatemanager" protocol opens exactly this executable with the
    // address as its argument (letter case aside): in the registry, the command `"<path>" "%1"`; on
    // Linux, the Exec `"<path>" %u` (or %U) of the desktop file mimeapps.list names for
    // "x-scheme-handler/vkzupdatemanager". Failures to read pass to the caller.
    static bool HasOwnedProtocolHandler(const std::string& executable);
    // Writes or removes the entry that starts the program hidden in the tray ("--tray"): the Run
    // value, on Linux "VKZUpdateManager.desktop" in the XDG autostart folder. FileNotFoundError
    // "Autostart benötigt die VKZ-Programmdatei." unless `executable` is an existing file named exactly
    // "VKZ.UpdateManager.exe" (on Linux "VKZ.UpdateManager"); failures to write pass to the caller.
    static void SetAutostart(bool enabled, const std::string& executable);
};

} // namespace VKZ::UpdateManager::Trust

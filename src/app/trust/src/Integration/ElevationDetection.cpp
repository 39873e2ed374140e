/*
 * Decides which gsudo helper may serve elevated actions, and lets that decision be checked again
 * later. A detection first withdraws the previous helper, then looks in a task for an updated copy
 * with a receipt, and turns to the installation directory only when there is no receipt; an
 * updated copy that fails its check blocks elevation instead of falling back. The outcome is the
 * engine's tool path, a status text and a record of what was accepted, the last two guarded by one
 * lock. The recheck is handed to the engine by the first detection and compares a path with that
 * record.
 */
#include "Lumapak/Platform/PathText.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Security/AuthenticodeSignature.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <mutex>
#include <optional>

namespace VKZ::UpdateManager::Trust {

using Lumapak::Core::Data::CoreData;
namespace fs = std::filesystem;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

enum class HelperKind { None, Updated, Bundled };

// What the last detection accepted, so an elevated start can check exactly that again.
struct Accepted {
    HelperKind Kind = HelperKind::None;
    std::string Path;
    // Kept so that the recheck of a bundled helper uses the same signature and hash checks as its
    // detection.
    ElevationChecks Checks;
};

std::mutex gLock;
std::string gStatus(WindowsIntegration::NotCheckedStatus);
Accepted gAccepted;
std::once_flag gCheckInstalled;

constexpr const char* kUntrustedCopy =
    "Die aktualisierte gsudo-Kopie ist nicht vertrauenswürdig. Administratoraktionen sind gesperrt: ";

// Only the signature check gets a default; the other checks pass through as the caller gave them.
ElevationChecks Completed(ElevationChecks checks) {
    if (!checks.Signature) {
        checks.Signature = [](const fs::path& file) {
            return Lumapak::Core::Security::AuthenticodeSignature::VerifyFile(file, true);
        };
    }
    return checks;
}

// Writes the outcome of a detection whole: the engine's path, the status and what was accepted.
void Publish(Accepted accepted, std::string status) {
    std::lock_guard lock(gLock);
    // The path has to be read before the last line moves `accepted` away.
    CoreData::SetElevationToolPath(accepted.Path);
    gStatus = std::move(status);
    gAccepted = std::move(accepted);
}

// The verified updated copy; none without a receipt. A copy that does not verify raises.
std::optional<fs::path> UpdatedCopy() { return GsudoUpdates::InstalledPath(GsudoUpdates::Folder()); }

std::string UntrustedCopyStatus(const std::exception& error) {
    return kUntrustedCopy + Lumapak::Core::Logging::Logger::Redact(error.what());
}

// The status of an updated copy that fails its verification; none for a failure of another kind.
template <class F> std::optional<std::string> UpdatedCopyFailure(F&& attempt) {
    // Four kinds of error count as a failed copy and become a status text. Anything else passes
    // through to the caller.
    try {
        attempt();
        return std::nullopt;
    } catch (const Lumapak::Core::InvalidDataError& error) {
        return UntrustedCopyStatus(error);
    } catch (const Lumapak::Core::IoError& error) {
        return UntrustedCopyStatus(error);
    } catch (const Lumapak::Core::AccessError& error) {
        return UntrustedCopyStatus(error);
    } catch (const Lumapak::Core::CryptographicError& error) {
        return UntrustedCopyStatus(error);
    }
}

void Detect(const ElevationChecks& checks) {
    std::optional<fs::path> updated;
    if (auto failure = UpdatedCopyFailure([&] { updated = UpdatedCopy(); })) {
        // The empty record clears the tool path and has the kind None, so RecheckElevationTool
        // refuses every path until another detection succeeds.
        Publish({}, std::move(*failure));
        return;
    }
    if (updated) {
        const std::string path = Lumapak::Platform::PathToUtf8(*updated);
        // The elevation tool path names the copy before its version is read from it.
        CoreData::SetElevationToolPath(path);
        Publish({HelperKind::Updated, path, checks}, "Aktualisierter gsudo-Helper " + GsudoUpdates::CurrentVersion() +
                                                         " geprüft. UAC nur für die konkrete Administratoraktion.");
        return;
    }
    const ElevationResolution resolution =
        ElevationHelper::Resolve(Lumapak::Core::Data::AppPaths::InstallationDirectory(), checks.Signature, checks.Hash);
    // An empty path from the resolution means no helper was found acceptable; its status is
    // published all the same.
    Publish({resolution.Path.empty() ? HelperKind::None : HelperKind::Bundled, resolution.Path, checks},
            resolution.Status);
}

// Refuses a start: nothing elevated may start with this helper until a detection accepts one.
[[noreturn]] void Refuse(const std::string& path, std::string status) {
    {
        std::lock_guard lock(gLock);
        // The helper is withdrawn only if it is still the refused one, since another detection may
        // have published a different path in the meantime. The status is replaced in either case.
        if (CoreData::ElevationToolPath() == path) {
            CoreData::SetElevationToolPath("");
            gAccepted = {};
        }
        gStatus = status;
    }
    throw Lumapak::Core::InvalidOperationError(status);
}

} // namespace

std::string WindowsIntegration::ElevationStatus() {
    std::lock_guard lock(gLock);
    return gStatus;
}

Runtime::Task<void> WindowsIntegration::DetectElevationAsync(ElevationChecks checks) {
    std::call_once(gCheckInstalled, [] {
        CoreData::SetElevationToolCheck([](const std::string& path) { RecheckElevationTool(path); });
    });
    {
        // Withdrawn here, before the task starts, so the earlier approval cannot be used while the
        // new detection runs.
        std::lock_guard lock(gLock);
        CoreData::SetElevationToolPath("");
        gAccepted = {};
    }
    return Runtime::Run([checks = Completed(std::move(checks))] { Detect(checks); });
}

void WindowsIntegration::RecheckElevationTool(const std::string& path) {
    Accepted accepted;
    {
        // The record is copied and the lock released before any checking. Refuse takes the same
        // lock, and std::mutex is not recursive, so holding it here would deadlock.
        std::lock_guard lock(gLock);
        accepted = gAccepted;
    }
    if (accepted.Kind == HelperKind::None || accepted.Path != path) {
        Refuse(path, "Der UAC-Helper wurde nicht freigegeben: not the helper the last check accepted.");
    }
    if (accepted.Kind == HelperKind::Updated) {
        std::optional<fs::path> updated;
        if (auto failure = UpdatedCopyFailure([&] { updated = UpdatedCopy(); })) {
            Refuse(path, std::move(*failure));
        }
        // Another copy that verifies is refused too when its path differs: the receipt may name a
        // new version folder by now, and that copy needs a detection of its own.
        if (!updated || Lumapak::Platform::PathToUtf8(*updated) != path) {
            Refuse(path, kUntrustedCopy + std::string("the active copy changed."));
        }
        return;
    }
    const ElevationResolution resolution = ElevationHelper::Resolve(
        Lumapak::Core::Data::AppPaths::InstallationDirectory(), accepted.Checks.Signature, accepted.Checks.Hash);
    // The resolution must arrive at the very same path again; an empty or different one withdraws
    // the helper.
    if (resolution.Path != path) {
        Refuse(path, resolution.Status);
    }
}

} // namespace VKZ::UpdateManager::Trust

#pragma once
// Ownership of a workspace folder: while a lease of a folder is held, no other lease of it can be
// taken, by another program or by this one. The owner alone loads and saves the folder's state and
// runs package actions. The lease is an open, exclusively held lock file in the folder, so a
// holder that ends in any way releases it.

#include "Lumapak/Platform/ExclusiveFile.h"

#include <filesystem>
#include <string_view>

namespace VKZ::UpdateManager::Core {

class WorkspaceLease {
public:
    static constexpr std::string_view LockFileName = ".workspace-session.lock";
    // The message of every WorkspaceBusyException of the lease.
    static constexpr std::string_view BusyMessage =
        "Dieser VKZ-Arbeitsbereich ist belegt. Wenn VKZ gerade startet oder ein CLI-Befehl läuft, versuche es "
        "gleich erneut. Verwende App und CLI aus demselben Paket und derselben Windows-Sitzung.";

    // Creates the workspace folder with its missing parents, opens its lock file (created empty when
    // missing, reused unchanged when present, a link at its place not followed) and holds it. Raises
    // WorkspaceBusyException with BusyMessage for every input/output failure, above all when another
    // lease holds the folder, with that failure nested in it; other failures, such as an AccessError
    // for a denied access right, pass through unchanged.
    static WorkspaceLease Acquire(const std::filesystem::path& directory);

    WorkspaceLease(WorkspaceLease&&) noexcept = default;
    WorkspaceLease& operator=(WorkspaceLease&&) noexcept = default;
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    // Releases the lease when it is still held.
    ~WorkspaceLease() = default;

    // Releases the lease: closes the lock file, which stays in the folder. Later calls do nothing.
    void Dispose() noexcept { file_.Close(); }
    bool IsHeld() const noexcept { return file_.IsOpen(); }

private:
    explicit WorkspaceLease(Lumapak::Platform::ExclusiveFile file) noexcept : file_(std::move(file)) {}
    Lumapak::Platform::ExclusiveFile file_;
};

} // namespace VKZ::UpdateManager::Core

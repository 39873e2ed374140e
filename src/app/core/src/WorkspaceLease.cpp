/*
 * Claims a workspace folder for one holder by opening a lock file in it exclusively. Acquire
 * creates the folder first, because the lock file lies inside it, and the returned lease takes
 * ownership of the open file. I/O errors on the way surface as WorkspaceBusyException with the
 * cause nested.
 */
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/FileSystem.h"

#include <exception>
#include <string>
#include <system_error>

namespace VKZ::UpdateManager::Core {

namespace fs = std::filesystem;
using Lumapak::Core::IoError;
using Lumapak::Core::ThrowFileFailure;
using Lumapak::Core::WorkspaceBusyException;

WorkspaceLease WorkspaceLease::Acquire(const fs::path& directory) {
    try {
        std::error_code error = Lumapak::Platform::CreatePrivateFolders(directory);
        if (error) {
            ThrowFileFailure(directory, error, "Could not create the workspace folder");
        }
        const fs::path lockFile = directory / LockFileName;
        // Open reports failure through error, so file must not be used before the check that
        // follows.
        Lumapak::Platform::ExclusiveFile file = Lumapak::Platform::ExclusiveFile::Open(lockFile, error);
        if (error) {
            ThrowFileFailure(lockFile, error, "Could not open the workspace lock file");
        }
        return WorkspaceLease(std::move(file));
    } catch (const IoError&) {
        // Whatever kept the file from opening, the workspace cannot be had now; an AccessError is
        // no IoError and leaves unchanged.
        std::throw_with_nested(WorkspaceBusyException(std::string(BusyMessage)));
    }
}

} // namespace VKZ::UpdateManager::Core

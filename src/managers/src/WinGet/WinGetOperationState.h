#pragma once
// The operation helper's process-wide state, shared by its .cpp files: the hooks in effect, the
// pending-trust table and the transient not-applicable marks.

#include "Lumapak/Core/Runtime/WeakTable.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgOperationHelper.h"

#include <memory>
#include <string>

namespace Lumapak::PackageEngine::WinGet::OperationState {

using Helper = WinGetPkgOperationHelper;

// The hooks in effect, every empty member filled with its default.
Helper::Hooks CurrentHooks();

Core::Runtime::WeakTable<Packages::Package, PendingInstallerTrust>& PendingTrust();
// The packages whose last not-applicable answer looked transient (the value is unused).
Core::Runtime::WeakTable<Packages::Package, bool>& TransientMarks();

// The shared handle of a package row given by reference, or null when it is not held by one.
std::shared_ptr<Packages::Package> HandleOf(const Interfaces::IPackage& package);

// The local identifier the COM package cache knows for the package.
std::optional<std::string> KnownLocalIdentifier(const Interfaces::IPackage& package);

// The message of the exception being handled.
std::string CurrentErrorMessage();

} // namespace Lumapak::PackageEngine::WinGet::OperationState

namespace Lumapak::PackageEngine::WinGet {
// Makes the WinGet answers the package operations ask for the process's (once; later calls do
// nothing).
void InstallWinGetOperationServices();
} // namespace Lumapak::PackageEngine::WinGet

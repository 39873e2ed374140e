#pragma once
// The operations of a package row that join it with the loaders and the ignored-updates store.
// The asynchronous ones run on the thread pool and never fail: errors are logged and give the
// answer named.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <string>

namespace Lumapak::PackageEngine::PackageLoader {

class PackageRowOperations {
public:
    // Some row the installed loader holds as equivalent has an installed version that the row's
    // manager finds not lower than the row's offered version (comparisons without a value are
    // skipped). False without an installed loader.
    static bool NewerVersionIsInstalled(const Interfaces::IPackage& package);

    // Removes the row's entry from the ignored updates; the installed equivalents get Tag None.
    static Core::Runtime::Task<void> RemoveFromIgnoredUpdatesAsync(Interfaces::PackagePtr package);
    // Whether `version` of the row is ignored (IgnoredUpdatesDatabase::HasUpdatesIgnored); false on
    // error.
    static Core::Runtime::Task<bool> HasUpdatesIgnoredAsync(Interfaces::PackagePtr package, std::string version);
    // The stored entry of the row, "" when there is none (or on error).
    static Core::Runtime::Task<std::string> GetIgnoredUpdatesVersionAsync(Interfaces::PackagePtr package);
};

} // namespace Lumapak::PackageEngine::PackageLoader

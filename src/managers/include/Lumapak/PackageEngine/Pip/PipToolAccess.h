#pragma once
// What the pip helpers need of their manager beyond IPackageManager: the proxy of its pip command
// lines, and the time budget of each pip run they start.

#include "Lumapak/PackageEngine/Pip/PipProxy.h"

#include <chrono>
#include <functional>

namespace Lumapak::PackageEngine::Pip {

struct PipToolAccess {
    // Asked afresh for every command line; none by default.
    std::function<PipProxy()> Proxy = [] { return PipProxy{}; };
    // A pip run still going after it is killed with its process tree.
    std::chrono::nanoseconds ToolBudget = std::chrono::seconds(60);
};

} // namespace Lumapak::PackageEngine::Pip

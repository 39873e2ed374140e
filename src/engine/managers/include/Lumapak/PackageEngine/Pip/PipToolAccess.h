#pragma once
// What the pip helpers need of their manager beyond IPackageManager: the proxy argument of its
// pip command lines, and the time budget of each pip run they start.

#include <chrono>
#include <functional>
#include <string>

namespace Lumapak::PackageEngine::Pip {

struct PipToolAccess {
    // "--proxy <address>", or "" without a proxy; asked afresh for every command line.
    std::function<std::string()> ProxyArgument = [] { return std::string(); };
    // A pip run still going after it is killed with its process tree.
    std::chrono::nanoseconds ToolBudget = std::chrono::seconds(60);
};

} // namespace Lumapak::PackageEngine::Pip

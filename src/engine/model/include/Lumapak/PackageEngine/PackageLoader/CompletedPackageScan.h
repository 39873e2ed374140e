#pragma once
// The record of a loader's last completed reload. A value type; the two collections compare by
// identity, as they are shared, never copied.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumapak::PackageEngine::PackageLoader {

struct CompletedPackageScan {
    // The loader's rows when the reload completed.
    std::shared_ptr<const Interfaces::PackageList> Packages;
    std::chrono::system_clock::time_point CompletedUtc;
    // The managers that answered with a complete listing, each once.
    std::shared_ptr<const std::vector<std::shared_ptr<Interfaces::IPackageManager>>> SucceededManagers;
    // The generation the reload was given when it started.
    std::uint64_t StartGeneration = 0;

    bool operator==(const CompletedPackageScan&) const = default;

    // "CompletedPackageScan { Packages = ..., CompletedUtc = ..., SucceededManagers = ...,
    // StartGeneration = ... }", the collections by their sizes, the time in round-trip form.
    std::string ToString() const;
};

} // namespace Lumapak::PackageEngine::PackageLoader

#pragma once
// A manager's plug-in point for listing its sources.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <memory>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {

class IMultiSourceHelper {
public:
    virtual ~IMultiSourceHelper() = default;

    // The manager's source cache.
    virtual std::shared_ptr<ISourceFactory> Factory() const = 0;
    virtual std::vector<std::shared_ptr<IManagerSource>> GetSources() = 0;
};

} // namespace Lumapak::PackageEngine::Interfaces

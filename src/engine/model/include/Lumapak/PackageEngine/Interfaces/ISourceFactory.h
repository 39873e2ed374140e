#pragma once
// A manager's cache of its sources by name.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <memory>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Interfaces {

class ISourceFactory {
public:
    virtual ~ISourceFactory() = default;

    // The one shared source of that name (ordinal, case-sensitive); a name not known yet becomes a
    // placeholder source until the real source list arrives.
    virtual std::shared_ptr<IManagerSource> GetSourceOrDefault(std::string_view name) = 0;
    // Makes the cache match a fresh source list.
    virtual void ReplaceSources(const std::vector<std::shared_ptr<IManagerSource>>& sources) = 0;
};

} // namespace Lumapak::PackageEngine::Interfaces

#pragma once
// The source helper of managers without sources of their own. Every call is a programming error:
// the manager base refuses to initialise a manager that declares sources but keeps this helper.

#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"

namespace Lumapak::PackageEngine::Managers {

class NullSourceHelper : public Interfaces::IMultiSourceHelper {
public:
    // Both raise BugError.
    std::shared_ptr<Interfaces::ISourceFactory> Factory() const override;
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources() override;
};

} // namespace Lumapak::PackageEngine::Managers

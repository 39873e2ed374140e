#include "Lumapak/PackageEngine/Managers/NullSourceHelper.h"

#include "Lumapak/Core/Errors.h"

namespace Lumapak::PackageEngine::Managers {

std::shared_ptr<Interfaces::ISourceFactory> NullSourceHelper::Factory() const {
    throw Core::BugError("NullSourceHelper does not implement Factory: this manager has no sources of its own.");
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> NullSourceHelper::GetSources() {
    throw Core::BugError("NullSourceHelper does not implement GetSources: this manager has no sources of its own.");
}

} // namespace Lumapak::PackageEngine::Managers

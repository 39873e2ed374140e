#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

namespace Lumapak::PackageEngine::Packages {

using Core::Logging::Logger;

PackageDetails::PackageDetails(Package& package) : package_(package) {}

Core::Runtime::Task<void> PackageDetails::Load() {
    std::lock_guard lock(lock_);
    if (!current_.IsValid() || current_.IsCompleted()) {
        // A row shared through shared_ptr stays alive while its load runs.
        auto keepAlive = package_.weak_from_this().lock();
        current_ = Core::Runtime::Run([this, keepAlive] { LoadCore(); });
    }
    return current_;
}

void PackageDetails::LoadCore() {
    try {
        const auto helper = package_.Manager()->DetailsHelper();
        if (!helper) {
            throw Core::InvalidOperationError("The manager " + package_.Manager()->Name() + " has no details helper.");
        }
        helper->GetDetails(*this);
        isPopulated_.store(true);
    } catch (...) {
        Logger::Error("PackageDetails.Load failed for package " + package_.Name(), "LoadCore");
        Logger::Error(std::current_exception(), "LoadCore");
    }
}

} // namespace Lumapak::PackageEngine::Packages

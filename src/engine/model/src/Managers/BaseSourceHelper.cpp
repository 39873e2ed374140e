#include "Lumapak/PackageEngine/Managers/BaseSourceHelper.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Tools/DangerousTask.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Managers/SourceFactory.h"

#include <string>

namespace Lumapak::PackageEngine::Managers {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;
using SourceList = std::vector<std::shared_ptr<Interfaces::IManagerSource>>;

BaseSourceHelper::BaseSourceHelper(Interfaces::IPackageManager& manager)
    : manager_(manager), factory_(std::make_shared<SourceFactory>(manager)) {}

std::shared_ptr<Interfaces::ISourceFactory> BaseSourceHelper::Factory() const { return factory_; }

SourceList BaseSourceHelper::GetSources() {
    return Core::Tasks::TaskRecycler<SourceList>::RunOrAttach(this, &BaseSourceHelper::getSources,
                                                              SharedResultLifetime);
}

SourceList BaseSourceHelper::getSources() {
    try {
        // An abandoned listing keeps running: it holds its helper alive when the helper is shared.
        auto self = weak_from_this().lock();
        auto task = Core::Runtime::Run([this, self] { return GetSources_UnSafe(); });
        if (!task.WaitFor(ListingTimeLimit)) {
            if (Settings::Get(Settings::K::DisableTimeoutOnPackageListingTasks)) {
                task.Wait();
            } else {
                Core::CoreTools::FinalizeDangerousTask(task);
                throw Core::TimeoutError("Task GetSources for manager " + manager_.Name() + " did not finish after " +
                                         std::to_string(ListingTimeLimit.count()) +
                                         " seconds, aborting.  You may disable timeouts from Lumapak Advanced "
                                         "Settings");
            }
        }
        SourceList sources = task.Get();
        factory_->ReplaceSources(sources);
        Logger::Debug("Loaded " + std::to_string(sources.size()) + " sources for manager " + manager_.Name());
        return sources;
    } catch (...) {
        Logger::Error("Error finding sources for manager " + manager_.Name());
        Logger::Error(std::current_exception());
        return {};
    }
}

} // namespace Lumapak::PackageEngine::Managers

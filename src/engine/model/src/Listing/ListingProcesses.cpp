#include "Lumapak/PackageEngine/Listing/ListingProcesses.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Process.h"

#include <algorithm>
#include <utility>

namespace Lumapak::PackageEngine::Listing {

namespace {
const Core::Runtime::FlowLocal<std::shared_ptr<ListingProcesses>> gCurrent{nullptr};
class PlatformListingProcess final : public IListingProcess {
public:
    explicit PlatformListingProcess(std::shared_ptr<Platform::Process> process) : process_(std::move(process)) {}

    bool HasExited() const override {
        try {
            return process_->HasExited();
        } catch (const Platform::ProcessStateError& error) {
            throw Core::InvalidOperationError(error.what());
        }
    }

    void KillTree() override {
        try {
            process_->Kill(true);
        } catch (const Platform::ProcessStateError& error) {
            throw Core::InvalidOperationError(error.what());
        }
    }

    const void* Identity() const override { return process_.get(); }

private:
    std::shared_ptr<Platform::Process> process_;
};

} // namespace

std::shared_ptr<IListingProcess> IListingProcess::ForProcess(std::shared_ptr<Platform::Process> process) {
    if (!process) {
        throw Core::ArgumentError("A listing process needs a process.");
    }
    return std::make_shared<PlatformListingProcess>(std::move(process));
}

ListingProcesses::Scope::Scope(std::shared_ptr<ListingProcesses> processes) : scope_(gCurrent, std::move(processes)) {}

std::shared_ptr<ListingProcesses> ListingProcesses::Current() { return gCurrent.Get(); }

void ListingProcesses::RegisterWithCurrent(const std::shared_ptr<IListingProcess>& process) {
    if (const auto current = Current()) {
        current->Register(process);
    }
}

void ListingProcesses::Register(const std::shared_ptr<IListingProcess>& process) {
    if (!process) {
        return;
    }
    std::lock_guard lock(mutex_);
    const void* identity = process->Identity();
    if (std::none_of(processes_.begin(), processes_.end(),
                     [identity](const auto& known) { return known->Identity() == identity; })) {
        processes_.push_back(process);
    }
}

void ListingProcesses::KillAll() {
    std::lock_guard lock(mutex_);
    for (const auto& process : processes_) {
        try {
            if (!process->HasExited()) {
                process->KillTree();
            }
        } catch (const Core::InvalidOperationError&) {
            // Gone meanwhile: nothing left to kill.
        } catch (const std::exception& error) {
            Core::Logging::Logger::Warn(std::string("Could not kill a timed-out process tree: ") + error.what(),
                                        "KillListingProcesses");
        }
    }
}

std::size_t ListingProcesses::Count() const {
    std::lock_guard lock(mutex_);
    return processes_.size();
}

} // namespace Lumapak::PackageEngine::Listing

#pragma once
// The listings of one manager that have started and not yet been forgotten: each one's process
// list and cancellation source, each set under its own lock. Shared with abandoned listing tasks,
// which forget themselves when they end, so it may outlive a call but never needs the manager.

#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/PackageEngine/Listing/ListingProcesses.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumapak::PackageEngine::ManagerClasses {

class RunningListings {
public:
    struct Entry {
        std::shared_ptr<Listing::ListingProcesses> Processes;
        std::shared_ptr<Core::Runtime::CancellationTokenSource> Cancellation;
    };

    Entry Start() {
        Entry listing{std::make_shared<Listing::ListingProcesses>(),
                      std::make_shared<Core::Runtime::CancellationTokenSource>()};
        {
            std::lock_guard lock(processesMutex_);
            processes_.push_back(listing.Processes);
        }
        {
            std::lock_guard lock(sourcesMutex_);
            sources_.push_back(listing.Cancellation);
        }
        return listing;
    }

    // Cancels the listing's token when it is still registered; false when it is not.
    bool Cancel(const Entry& listing) {
        std::lock_guard lock(sourcesMutex_);
        if (std::find(sources_.begin(), sources_.end(), listing.Cancellation) == sources_.end()) {
            return false;
        }
        listing.Cancellation->Cancel();
        return true;
    }

    // Removes the process list, then the cancellation source, which goes away with the last handle.
    void Forget(const Entry& listing) {
        {
            std::lock_guard lock(processesMutex_);
            std::erase(processes_, listing.Processes);
        }
        std::lock_guard lock(sourcesMutex_);
        std::erase(sources_, listing.Cancellation);
    }

    std::size_t Count() const {
        std::lock_guard lock(processesMutex_);
        return processes_.size();
    }

private:
    mutable std::mutex processesMutex_;
    std::vector<std::shared_ptr<Listing::ListingProcesses>> processes_;
    std::mutex sourcesMutex_;
    std::vector<std::shared_ptr<Core::Runtime::CancellationTokenSource>> sources_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses

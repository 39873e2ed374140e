#pragma once
// The bookkeeping of one public listing call: what went wrong on the way, and since when it runs.
// The attempts of one call share it; the failure tracker of the listing's flow writes the
// incomplete report from any thread of the listing.

#include "Lumapak/Core/Runtime/Clock.h"

#include <exception>
#include <mutex>

namespace Lumapak::PackageEngine::ManagerClasses {

class ListingTracker {
public:
    ListingTracker() : start_(Core::Runtime::Clock::Current().SteadyNow()) {}
    ListingTracker(const ListingTracker&) = delete;
    ListingTracker& operator=(const ListingTracker&) = delete;

    // The error of a failed first attempt that led to the retry.
    std::exception_ptr FirstAttemptError;
    // The error that made the listing fail or be incomplete.
    std::exception_ptr Failure;
    // The first attempt found the manager not ready.
    bool ManagerNotReady = false;

    // Keeps the first report only; later ones are ignored. Safe from any thread.
    void Report(const std::exception_ptr& error) {
        std::lock_guard lock(mutex_);
        if (!incompleteReport_) {
            incompleteReport_ = error;
        }
    }
    std::exception_ptr IncompleteReport() const {
        std::lock_guard lock(mutex_);
        return incompleteReport_;
    }

    // The time since the tracker was made, on the runtime clock.
    std::chrono::nanoseconds Elapsed() const { return Core::Runtime::Clock::Current().SteadyNow() - start_; }

private:
    mutable std::mutex mutex_;
    std::exception_ptr incompleteReport_;
    Core::Runtime::SteadyTime start_;
};

} // namespace Lumapak::PackageEngine::ManagerClasses

#pragma once
// The child processes of one running listing, so that a listing that runs out of time kills exactly
// its own processes. The list of the running listing follows its asynchronous flow: a process
// registered from anywhere inside the listing (its tasks included) joins that listing's list, and a
// listing running at the same time on another flow never sees it.

#include "Lumapak/Core/Runtime/FlowContext.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Lumapak::Platform {
class Process;
}

namespace Lumapak::PackageEngine::Listing {

// What a listing needs of a started child process.
class IListingProcess {
public:
    virtual ~IListingProcess() = default;
    virtual bool HasExited() const = 0;
    // Kills the process with its whole process tree; raises InvalidOperationError when the process
    // is already gone.
    virtual void KillTree() = 0;
    // What makes two registrations the same process: several adapters of one platform process
    // (the runner's start callback and the task logger both register it) are one entry.
    virtual const void* Identity() const { return this; }

    // A platform child process seen through this interface; a process that was never started
    // counts as gone.
    static std::shared_ptr<IListingProcess> ForProcess(std::shared_ptr<Platform::Process> process);
};

class ListingProcesses {
public:
    // Binds a list to the current flow for the scope's life. Scopes of one flow end in reverse order.
    class [[nodiscard]] Scope {
    public:
        explicit Scope(std::shared_ptr<ListingProcesses> processes);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Core::Runtime::FlowScope<std::shared_ptr<ListingProcesses>> scope_;
    };

    // The list of the listing running on the current flow, or null outside a listing.
    static std::shared_ptr<ListingProcesses> Current();
    // Adds a started process to the current flow's listing; nothing outside a listing.
    static void RegisterWithCurrent(const std::shared_ptr<IListingProcess>& process);

    // Adds the process unless it is already there.
    void Register(const std::shared_ptr<IListingProcess>& process);
    // Kills, under the list's lock, every process that has not exited, with its tree. A process that
    // is already gone is skipped; any other failure is logged as a warning and the next is tried.
    void KillAll();
    std::size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<IListingProcess>> processes_;
};

} // namespace Lumapak::PackageEngine::Listing

// What one attempt at the workspace lease gave, for the portable cases and the Linux access cases.
#pragma once

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include <exception>
#include <filesystem>
#include <string>

namespace WorkspaceLeaseCases {

// What one Acquire gave; the values are also the exit codes of forked children.
enum Outcome : int {
    Taken = 10, // the lease was held (and is released at once)
    Busy = 11, // WorkspaceBusyException with the lease's message and an IoError nested in it
    Denied = 12, // an AccessError of its own, nothing nested, with the expected message
    Other = 13, // anything else
};

inline bool HoldsNestedIoError(const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || !nested->nested_ptr()) {
        return false;
    }
    try {
        nested->rethrow_nested();
    } catch (const Lumapak::Core::IoError&) {
        return true;
    } catch (...) {
    }
    return false;
}

inline Outcome TryAcquire(const std::filesystem::path& directory, const std::string& deniedMessage = {}) {
    try {
        VKZ::UpdateManager::Core::WorkspaceLease lease = VKZ::UpdateManager::Core::WorkspaceLease::Acquire(directory);
        return lease.IsHeld() ? Taken : Other;
    } catch (const Lumapak::Core::WorkspaceBusyException& error) {
        return error.what() == VKZ::UpdateManager::Core::WorkspaceLease::BusyMessage && HoldsNestedIoError(error)
                   ? Busy
                   : Other;
    } catch (const Lumapak::Core::AccessError& error) {
        const bool plain = dynamic_cast<const std::nested_exception*>(&error) == nullptr;
        return plain && error.what() == deniedMessage ? Denied : Other;
    } catch (...) {
        return Other;
    }
}

} // namespace WorkspaceLeaseCases

// The two actions outside the package managers: starting the program's own update, which ends the
// program, and installing a newer verified elevation tool copy. Both are kept apart from package
// runs by the gates and the self-update mark.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace VKZ::UpdateManager::Core {

using Lumapak::Core::InvalidOperationError;
namespace Runtime = Lumapak::Core::Runtime;

Runtime::Task<void> VkzWorkspace::BeginSelfUpdateAsync(std::function<Task<void>()> launch) {
    return RunTracked([this, launch = std::move(launch)] {
        // Never waits: whatever holds a gate now is reason enough to refuse.
        BothGates gates;
        gates.Operation = TakeOperationGateFor(std::chrono::nanoseconds::zero());
        if (!gates.Operation) {
            throw InvalidOperationError("Bitte laufende Paketaktionen zuerst abschließen.");
        }
        gates.Scan = TakeScanGateFor(std::chrono::nanoseconds::zero());
        if (!gates.Scan) {
            throw InvalidOperationError("Bitte die laufende Prüfung zuerst abschließen.");
        }
        {
            const auto list = LockList();
            const bool waiting = std::any_of(queue_.begin(), queue_.end(), [](const QueueItemPtr& item) {
                const std::string status = item->Status();
                return status == "Vorgemerkt" || status == "Läuft";
            });
            if (selfUpdatePending_ || waiting) {
                throw InvalidOperationError("Eine Paketaktion oder ein Eigenupdate wartet bereits.");
            }
            selfUpdatePending_ = true;
        }
        try {
            launch().Get();
        } catch (...) {
            // A launch that did not happen leaves the workspace open for package actions again.
            const auto list = LockList();
            selfUpdatePending_ = false;
            throw;
        }
    });
}

Runtime::Task<void> VkzWorkspace::UpdateGsudoAsync(const GsudoUpdateOffer& offer, CancellationToken token) {
    return RunTracked([this, offer, token] {
        {
            GateHold gate = TakeOperationGate(token);
            {
                const auto list = LockList();
                if (selfUpdatePending_) {
                    throw InvalidOperationError("VKZ-Eigenupdate wird gestartet.");
                }
            }
            if (gsudoInstaller_) {
                gsudoInstaller_(offer, token).Get();
            } else {
                Trust::GsudoUpdates::InstallAsync(offer, token).Get();
            }
            // The new copy becomes the active helper.
            elevation_->DetectElevationAsync().Get();
        }
        RaiseChanged();
    });
}

} // namespace VKZ::UpdateManager::Core

#pragma once
// Selects the elevation tool a package run uses, just before the run starts, so an operation never
// runs with a tool that stopped being valid while it waited.

#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

namespace VKZ::UpdateManager::Core {

class IElevationDetection {
public:
    virtual ~IElevationDetection() = default;
    // Completes once the engine's active elevation tool path is set for this moment; never fails
    // for a missing or untrusted tool (administrator actions are then refused by the engine).
    virtual Lumapak::Core::Runtime::Task<void> DetectElevationAsync() = 0;
};

// The trust services' detection: a verified updated gsudo copy, else the checked program-folder one.
class TrustedElevationDetection final : public IElevationDetection {
public:
    Lumapak::Core::Runtime::Task<void> DetectElevationAsync() override {
        return Trust::WindowsIntegration::DetectElevationAsync();
    }
};

} // namespace VKZ::UpdateManager::Core

#pragma once
// Selects the elevation tool a package run uses, just before the run starts, so an operation never
// runs with a tool that stopped being valid while it waited. The trust services provide the real
// detection; until they join, EngineElevationDetection keeps the engine's own choice.

#include "Lumapak/Core/Runtime/Task.h"

namespace VKZ::UpdateManager::Core {

class IElevationDetection {
public:
    virtual ~IElevationDetection() = default;
    // Completes once the engine's active elevation tool path is set for this moment; never fails
    // for a missing or untrusted tool (administrator actions are then refused by the engine).
    virtual Lumapak::Core::Runtime::Task<void> DetectElevationAsync() = 0;
};

// Leaves the path the engine holds (CoreData::ElevationToolPath) as it is.
class EngineElevationDetection final : public IElevationDetection {
public:
    Lumapak::Core::Runtime::Task<void> DetectElevationAsync() override {
        return Lumapak::Core::Runtime::CompletedTask();
    }
};

} // namespace VKZ::UpdateManager::Core

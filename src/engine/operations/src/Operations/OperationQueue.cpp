// The process-wide operation queue, the work-slot counter and the parallel limit.

#include "Lumapak/PackageEngine/Operations/AbstractOperation.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Lumapak::PackageEngine::Operations {

using Core::Logging::Logger;
using Core::SettingsEngine::Settings;

namespace {

struct QueueState {
    // Lock order where both are taken: work lock, then queue lock.
    std::mutex queueMutex;
    std::vector<const AbstractOperation*> queue;
    std::mutex workMutex;
    int running = 0;
    std::atomic<int> limit{1};
    Core::Runtime::Event<> queueDrained;
    Core::Runtime::Event<> engineIdle;
};

// Never destroyed: operations may still leave the queue while the process ends.
QueueState& State() {
    static auto* state = new QueueState();
    return *state;
}

} // namespace

void AbstractOperation::ReadParallelLimit() {
    auto& state = State();
    const auto limit =
        Core::Text::ParseInt32(Settings::GetValue(Settings::K::ParallelOperationCount),
                               Core::Text::NumberSymbolsOf(Core::Text::CurrentCultureName()).NegativeSign);
    if (!limit) {
        state.limit.store(1);
        Logger::Debug("Parallel operation limit not set, defaulting to 1", ".ctor");
    } else if (*limit < 1) {
        // A limit below one would keep every queued operation waiting for ever.
        state.limit.store(1);
        Logger::Warn("Parallel operation limit " + std::to_string(*limit) + " is below 1, using 1 instead", ".ctor");
    } else {
        state.limit.store(*limit);
        Logger::Debug("Parallel operation limit set to " + std::to_string(*limit), ".ctor");
    }
}

int AbstractOperation::ParallelLimit() {
    return State().limit.load();
}

void AbstractOperation::EnqueueByPriority(AbstractOperation& operation) {
    auto& state = State();
    std::lock_guard lock(state.queueMutex);
    state.queue.push_back(&operation);
}

void AbstractOperation::RemoveFromQueue(const AbstractOperation& operation) {
    auto& state = State();
    std::lock_guard lock(state.queueMutex);
    std::erase(state.queue, &operation);
}

int AbstractOperation::IndexInQueue(const AbstractOperation& operation) {
    auto& state = State();
    std::lock_guard lock(state.queueMutex);
    const auto it = std::find(state.queue.begin(), state.queue.end(), &operation);
    return it == state.queue.end() ? -1 : static_cast<int>(it - state.queue.begin());
}

int AbstractOperation::QueueLength() {
    auto& state = State();
    std::lock_guard lock(state.queueMutex);
    return static_cast<int>(state.queue.size());
}

int AbstractOperation::SlotsTakenAhead(const AbstractOperation& operation) {
    auto& state = State();
    std::lock_guard lock(state.queueMutex);
    int slots = 0;
    for (const auto* entry : state.queue) {
        if (entry == &operation) {
            return slots;
        }
        if (!entry->WaitingForManagerLock()) {
            ++slots;
        }
    }
    return -1;
}

bool AbstractOperation::TryBeginWork() {
    auto& state = State();
    std::lock_guard lock(state.workMutex);
    ++state.running;
    return true;
}

void AbstractOperation::EndWork() {
    auto& state = State();
    {
        std::lock_guard lock(state.workMutex);
        --state.running;
    }
    if (IsIdle()) {
        state.engineIdle.Raise();
    }
}

bool AbstractOperation::IsIdle() {
    auto& state = State();
    std::lock_guard lock(state.workMutex);
    return state.running == 0 && QueueLength() == 0;
}

Core::Runtime::Event<>& AbstractOperation::QueueDrained() {
    return State().queueDrained;
}

Core::Runtime::Event<>& AbstractOperation::EngineIdle() {
    return State().engineIdle;
}

} // namespace Lumapak::PackageEngine::Operations

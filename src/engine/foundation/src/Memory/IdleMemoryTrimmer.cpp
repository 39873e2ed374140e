#include "Lumapak/Core/Memory/IdleMemoryTrimmer.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace Lumapak::Core::Memory {

namespace {

using Logging::Logger;

struct TrimmerState {
    std::atomic<std::uint64_t> generation{0};
    std::mutex mutex;
    // The timer of every request still waiting out its quiet period, by the request's generation.
    std::map<std::uint64_t, Runtime::Timer> waiting;
    std::function<bool()> testCondition;
};

TrimmerState& State() {
    // Never destroyed: a timer may still fire while the process exits.
    static TrimmerState* const state = new TrimmerState();
    return *state;
}

void Settle(std::uint64_t generation) {
    auto& state = State();
    Runtime::Timer own; // destroyed here, inside its own callback, which does not wait
    std::function<bool()> condition;
    {
        std::lock_guard lock(state.mutex);
        if (const auto it = state.waiting.find(generation); it != state.waiting.end()) {
            own = std::move(it->second);
            state.waiting.erase(it);
        }
        condition = state.testCondition;
    }
    try {
        // A newer request came during the wait: its own check settles the burst.
        if (state.generation.load() != generation) {
            return;
        }
        const bool trim = condition ? condition() : IdleMemoryTrimmer::TrimCondition();
        // The condition never holds in this system; a settled request ends here either way.
        static_cast<void>(trim);
    } catch (...) {
        Logger::Warn("Could not trim memory while idle");
        Logger::Warn(std::current_exception());
    }
}

} // namespace

void IdleMemoryTrimmer::Request() {
    auto& state = State();
    const std::uint64_t generation = ++state.generation;
    try {
        // Armed under the lock, so a firing timer always finds its own entry.
        std::lock_guard lock(state.mutex);
        state.waiting.emplace(generation,
                              Runtime::Clock::Current().StartTimer([generation] { Settle(generation); }, QuietPeriod));
    } catch (...) {
        Logger::Warn("Could not trim memory while idle");
        Logger::Warn(std::current_exception());
    }
}

bool IdleMemoryTrimmer::TrimCondition() { return false; }

void IdleMemoryTrimmer::SetTrimConditionForTesting(std::function<bool()> condition) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.testCondition = std::move(condition);
}

} // namespace Lumapak::Core::Memory

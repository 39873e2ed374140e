#pragma once
// Where the package loaders ask, after every finished load, for memory to be given back once the
// program has been idle for a while. A burst of requests settles into one check of the trim
// condition, QuietPeriod after the last request of the burst (on Clock::Current()). In this system
// the trim condition always answers no, so a settled request has no further effect.

#include <chrono>
#include <functional>

namespace Lumapak::Core::Memory {

class IdleMemoryTrimmer {
public:
    static constexpr std::chrono::seconds QuietPeriod{20};

    // Returns at once; the check runs later on the thread pool. Any failure of the check is
    // logged as a warning and goes no further.
    static void Request();

    // The trim condition: fixed for the process, answers false.
    static bool TrimCondition();

    // Tests: the condition that settled requests consult instead (an empty function restores
    // the fixed one).
    static void SetTrimConditionForTesting(std::function<bool()> condition);
};

} // namespace Lumapak::Core::Memory

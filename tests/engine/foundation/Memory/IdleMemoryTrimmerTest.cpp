#include "Lumapak/Core/Memory/IdleMemoryTrimmer.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace Lumapak::Core;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Memory::IdleMemoryTrimmer;
using namespace std::chrono_literals;

namespace {

// Records when the trim condition is consulted (seconds since the test's start) and what the
// system's own condition answered then.
class ConsultationRecorder {
public:
    explicit ConsultationRecorder(Runtime::ManualClock& clock) : clock_(clock), start_(clock.SteadyNow()) {
        IdleMemoryTrimmer::SetTrimConditionForTesting([this] {
            const bool answer = IdleMemoryTrimmer::TrimCondition();
            std::lock_guard lock(mutex_);
            times_.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock_.SteadyNow() - start_).count());
            answers_.push_back(answer);
            return answer;
        });
    }
    ~ConsultationRecorder() { IdleMemoryTrimmer::SetTrimConditionForTesting({}); }
    std::vector<long> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<bool> Answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    Runtime::ManualClock& clock_;
    Runtime::SteadyTime start_;
    mutable std::mutex mutex_;
    std::vector<long> times_;
    std::vector<bool> answers_;
};

} // namespace

TEST(IdleMemoryTrimmer, ABurstOfRequestsSettlesIntoOneCheckAfterTheLast) {
    struct Case {
        std::string name;
        std::vector<long> requests; // seconds since the start
        std::vector<long> checks; // when the trim condition is consulted
    };
    const std::vector<Case> cases = {
        {"one request", {0}, {20}},
        {"three requests within 20 s", {0, 5, 10}, {30}},
        {"two requests 21 s apart", {0, 21}, {20, 41}},
        {"the second request just as the first settles", {0, 20}, {20, 40}},
        {"a burst, then a single request", {0, 19, 38, 100}, {58, 120}},
    };
    for (const auto& c : cases) {
        Runtime::ManualClock clock;
        Runtime::ScopedClockOverride useClock(clock);
        ConsultationRecorder recorder(clock);
        long now = 0;
        for (const long at : c.requests) {
            clock.Advance(std::chrono::seconds(at - now));
            now = at;
            IdleMemoryTrimmer::Request();
        }
        clock.Advance(1min);
        EXPECT_EQ(recorder.Times(), c.checks) << c.name;
        EXPECT_EQ(clock.TimerCount(), 0u) << c.name;
    }
}

TEST(IdleMemoryTrimmer, ASettledRequestAsksForNothingAndLogsNothing) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    ConsultationRecorder recorder(clock);
    const auto logsBefore = Logger::GetLogs().size();

    IdleMemoryTrimmer::Request(); // returns at once: the check waits on the clock
    EXPECT_TRUE(recorder.Times().empty());
    clock.Advance(IdleMemoryTrimmer::QuietPeriod);

    EXPECT_EQ(recorder.Answers(), std::vector<bool>{false});
    EXPECT_FALSE(IdleMemoryTrimmer::TrimCondition());
    EXPECT_EQ(Logger::GetLogs().size(), logsBefore);
}

TEST(IdleMemoryTrimmer, AFailingCheckIsLoggedAsAWarning) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    IdleMemoryTrimmer::SetTrimConditionForTesting([]() -> bool { throw InvalidOperationError("no memory API"); });
    const auto logsBefore = Logger::GetLogs().size();

    IdleMemoryTrimmer::Request();
    clock.Advance(IdleMemoryTrimmer::QuietPeriod);
    IdleMemoryTrimmer::SetTrimConditionForTesting({});

    const auto logs = Logger::GetLogs();
    ASSERT_EQ(logs.size(), logsBefore + 2);
    EXPECT_EQ(logs[logsBefore].Content, "Could not trim memory while idle");
    EXPECT_EQ(logs[logsBefore].Severity, 3);
    EXPECT_THAT(logs[logsBefore + 1].Content, testing::HasSubstr("InvalidOperationError: no memory API"));
    EXPECT_EQ(logs[logsBefore + 1].Severity, 3);
}

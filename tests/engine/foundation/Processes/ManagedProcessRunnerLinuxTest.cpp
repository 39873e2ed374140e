// The time-out text's number form under a culture picked through LC_ALL, which only Linux reads
// (Windows takes the user's display language).
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using Lumapak::Core::Processes::ManagedProcessRunner;

namespace {

// The budget is shown in seconds with at most three decimals and no trailing zeros: 1234567us is
// 1.234567 s and prints as "1.235", while 60s prints as "60". German text takes a decimal comma.
TEST(ManagedProcessRunnerMessages, TimeoutTextUsesTheCurrentCulturesNumberFormat) {
    const struct {
        const char* culture;
        std::chrono::nanoseconds budget;
        const char* seconds;
    } cases[] = {
        {"C", 60s, "60"},          {"C", 1500ms, "1.5"},           {"C", 120s, "120"},
        {"C", 1234567us, "1.235"}, {"de_DE.UTF-8", 1500ms, "1,5"}, {"de_DE.UTF-8", 60s, "60"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so the culture must be looked up on each call; one remembered
        // from the first case would fail the German ones.
        VkzTest::ScopedEnv culture("LC_ALL", c.culture);
        EXPECT_EQ(ManagedProcessRunner::TimeoutMessage(c.budget), std::string("The package manager exceeded its ") +
                                                                      c.seconds +
                                                                      " second time budget, including output pipes.")
            << c.culture;
    }
}

} // namespace

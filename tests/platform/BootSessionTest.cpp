#include "Lumapak/Platform/BootSession.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using Lumapak::Platform::CurrentBootSessionSource;
using Lumapak::Platform::ParseBootTimeLine;

TEST(BootSession, TheBootTimeLineIsFoundOnlyWhole) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"cpu  1 2 3\nintr 5\nctxt 9\nbtime 1766790000\nprocesses 12\n", 1766790000},
        {"btime 42", 42},
        {"cpu 1\nxbtime 5\n", std::nullopt},
        {"btime \n", std::nullopt},
        {"btime 12abc\n", std::nullopt},
        {"btime 99999999999999999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseBootTimeLine(c.text), c.expected) << c.text;
    }
}

// The machine running the tests has booted once, some time ago, and is still in that boot: the
// boot's number reads the same every time. Linux always has one (/proc/stat); Windows keeps its
// counter in the prefetch parameters, which wine's registry does not hold.
TEST(BootSession, TheSystemSourceReadsThisBoot) {
    const auto source = CurrentBootSessionSource();
    const auto counter = source->BootCounter();
    if (!VkzTest::RunningUnderWine()) {
        ASSERT_TRUE(counter);
    }
    if (counter) {
        EXPECT_GT(*counter, 0);
    }
    EXPECT_EQ(source->BootCounter(), counter);
    const std::int64_t uptime = source->UptimeTicks();
    EXPECT_GT(uptime, 0);
    EXPECT_GE(source->UptimeTicks(), uptime);
}

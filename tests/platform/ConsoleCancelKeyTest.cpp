// The cancel key's handler: a press calls back instead of ending the process, one handler at a
// time, and the key's previous meaning comes back with the handler's end.

#include "Lumapak/Platform/ConsoleCancelKey.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <signal.h>

namespace {

using Lumapak::Platform::ConsoleCancelKeyHandler;

void (*CurrentDisposition())(int) {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

TEST(ConsoleCancelKey, APressCallsBackOnTheHandlersThreadAndTheOldMeaningReturns) {
    std::signal(SIGINT, SIG_IGN);
    std::atomic<int> presses{0};
    std::atomic<bool> onOwnThread{false};
    const auto testThread = std::this_thread::get_id();
    {
        const ConsoleCancelKeyHandler handler([&] {
            onOwnThread = std::this_thread::get_id() != testThread;
            ++presses;
        });
        EXPECT_THROW(ConsoleCancelKeyHandler([] {}), std::logic_error) << "one handler at a time";
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return presses.load() == 1; }));
        ASSERT_EQ(::raise(SIGINT), 0);
    }
    EXPECT_EQ(presses.load(), 2) << "a press before the end is still delivered";
    EXPECT_TRUE(onOwnThread.load());
    EXPECT_EQ(CurrentDisposition(), SIG_IGN);

    const ConsoleCancelKeyHandler again([] {});
    EXPECT_NE(CurrentDisposition(), SIG_IGN) << "a new handler after the first ended";
}

} // namespace

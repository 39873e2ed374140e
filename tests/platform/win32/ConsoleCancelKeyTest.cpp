// The cancel key's handler on Windows: a CTRL_C_EVENT of the console calls back instead of ending
// the process, one handler at a time, and the control routines that were there before get the
// event again once the handler ends.

#include "Lumapak/Platform/ConsoleCancelKey.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using Lumapak::Platform::ConsoleCancelKeyHandler;

// The key's meaning before the handler: a routine of the test's, which takes the event.
std::atomic<int> gEarlierRoutineCalls{0};

BOOL WINAPI EarlierRoutine(DWORD event) {
    if (event != CTRL_C_EVENT) {
        return FALSE;
    }
    ++gEarlierRoutineCalls;
    return TRUE;
}

// A press of the key: the event sent to every process of this process's console.
void PressCancelKey() { ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError(); }

TEST(ConsoleCancelKey, APressCallsBackOnTheHandlersThreadAndTheOldMeaningReturns) {
    // A console of this process's own, so the event reaches nobody else; Ctrl+C enabled in it.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    ASSERT_TRUE(SetConsoleCtrlHandler(EarlierRoutine, TRUE));
    std::atomic<int> presses{0};
    std::atomic<bool> onOwnThread{false};
    const auto testThread = std::this_thread::get_id();
    {
        const ConsoleCancelKeyHandler handler([&] {
            onOwnThread = std::this_thread::get_id() != testThread;
            ++presses;
        });
        EXPECT_THROW(ConsoleCancelKeyHandler([] {}), std::logic_error) << "one handler at a time";
        PressCancelKey();
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return presses.load() == 1; }));
        PressCancelKey();
        ASSERT_TRUE(VkzTest::WaitUntil([&] { return presses.load() == 2; }));
    }
    EXPECT_TRUE(onOwnThread.load());
    EXPECT_EQ(gEarlierRoutineCalls.load(), 0) << "the handler took every press";

    PressCancelKey();
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return gEarlierRoutineCalls.load() == 1; }));
    EXPECT_EQ(presses.load(), 2);

    std::atomic<int> later{0};
    const ConsoleCancelKeyHandler again([&] { ++later; });
    PressCancelKey();
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return later.load() == 1; })) << "a new handler after the first ended";
    EXPECT_EQ(gEarlierRoutineCalls.load(), 1);
}

} // namespace

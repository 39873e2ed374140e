#pragma once
// Waiting for Win32 handles while a std::stop_token may end the wait. The token is looked at every
// few milliseconds rather than through a std::stop_callback: with this toolchain's runtime, the
// callback's destructor can wait forever when the stop is requested at the same moment on another
// thread, which a wait that ends on that very stop always risks.

#include "src/win32/WindowsApi.h"

#include <algorithm>
#include <chrono>
#include <stop_token>

namespace Lumapak::Platform::detail {

// What WaitOrStop answers when the token asked to stop first.
inline constexpr DWORD kWaitStopped = 0xFFFFFFF0;

// WaitForMultipleObjects (any one of the handles) for at most `timeout` (INFINITE for no limit):
// its answer, or kWaitStopped. With no handles it is a pause: WAIT_TIMEOUT once the time is up.
inline DWORD WaitOrStop(const HANDLE* handles, DWORD count, DWORD timeout, const std::stop_token& stop) {
    const auto wait = [&](DWORD ms) {
        if (count == 0) {
            Sleep(ms);
            return static_cast<DWORD>(WAIT_TIMEOUT);
        }
        return WaitForMultipleObjects(count, handles, FALSE, ms);
    };
    if (!stop.stop_possible()) {
        return wait(timeout);
    }
    constexpr DWORD slice = 5;
    const auto start = GetTickCount64();
    for (;;) {
        if (stop.stop_requested()) {
            return kWaitStopped;
        }
        DWORD part = slice;
        if (timeout != INFINITE) {
            const auto passed = GetTickCount64() - start;
            if (passed >= timeout) {
                return WAIT_TIMEOUT;
            }
            part = static_cast<DWORD>(std::min<ULONGLONG>(slice, timeout - passed));
        }
        const DWORD result = wait(part);
        if (result != WAIT_TIMEOUT) {
            return result;
        }
    }
}

} // namespace Lumapak::Platform::detail

#pragma once
// Small helpers for runtime tests that watch other threads: bounded real-time waits only, so a
// fault shows up as a failed expectation instead of a hung test.

#include "TestSupport.h"

#include <chrono>
#include <functional>

namespace RuntimeTest {

// Polls the condition until it holds or the limit passes; returns its last value.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return VkzTest::WaitUntil(condition, limit);
}

} // namespace RuntimeTest

#pragma once
// Small helpers for runtime tests that watch other threads: bounded real-time waits only, so a
// fault shows up as a failed expectation instead of a hung test.

#include <chrono>
#include <functional>
#include <thread>

namespace RuntimeTest {

// Polls the condition until it holds or the limit passes; returns its last value.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace RuntimeTest

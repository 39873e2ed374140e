#pragma once
// A local connection whose waiting for the listener ends after a time limit, for the local socket
// tests of both systems.

#include "Lumapak/Platform/LocalSocket.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace VkzTest {

inline std::optional<Lumapak::Platform::LocalSocket> ConnectWithin(std::string_view name,
                                                                   std::chrono::milliseconds limit) {
    std::stop_source stop;
    std::jthread timer([&stop, limit](std::stop_token cancelled) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.request_stop();
    });
    return Lumapak::Platform::ConnectLocalSocket(name, stop.get_token());
}

} // namespace VkzTest

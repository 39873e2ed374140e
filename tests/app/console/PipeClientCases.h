#pragma once
// What the pipe client's tests on every system and on Linux alone share: the client's call, the
// fixture's folder, a wait that must find no server, and the failure reply the user reads.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "PipeTestSupport.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace VkzTest {

inline constexpr const char* kEndOfStream = "Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen.";

inline std::optional<VKZ::UpdateManager::Core::CliReply> Send(const std::filesystem::path& folder,
                                                              std::vector<std::string> arguments) {
    return VKZ::UpdateManager::Cli::CliPipe::TrySendAsync(folder, arguments, {}).Get();
}

class CliPipeClientTest : public ::testing::Test {
protected:
    VkzTest::TempDir root_;
    std::filesystem::path folder_ = root_.Path() / "VKZ";
};

// Sends while `held` holds the name (or nothing does): no reply, at once unless `waits`, else only
// once the 1,500 ms of the limit have passed on the case's clock.
template <class Arrange> void ExpectNoServer(const std::filesystem::path& folder, Arrange arrange, bool waits) {
    namespace Runtime = Lumapak::Core::Runtime;
    using namespace std::chrono_literals;
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    [[maybe_unused]] const auto held = arrange();
    auto sent = VKZ::UpdateManager::Cli::CliPipe::TrySendAsync(folder, std::vector<std::string>{"status"}, {});
    if (waits) {
        ASSERT_TRUE(clock.WaitForPending(1));
        clock.Advance(1499ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(sent.IsCompleted());
        clock.Advance(1ms);
    }
    const bool ended = WaitUntil([&] { return sent.IsCompleted(); });
    EXPECT_TRUE(ended) << "still waiting";
    if (!ended) {
        clock.Advance(1500ms);
    }
    EXPECT_FALSE(sent.Get().has_value());
}

// The pipe's failures as the user reads them: the console program's failure reply, in German.
class PipeFailureTextTest : public CliPipeClientTest {
protected:
    // What the console program prints for a failure of `send` (or "no failure").
    static VKZ::UpdateManager::Core::CliReply FailureOf(const std::function<void()>& send) {
        try {
            send();
        } catch (...) {
            return VKZ::UpdateManager::Core::CliCommands::Failure("status", std::current_exception());
        }
        return VKZ::UpdateManager::Core::CliReply{};
    }

    // An own listener that takes the client and then does `serve` with its end.
    template <class F> VKZ::UpdateManager::Core::CliReply FailureAgainst(F serve) {
        auto listener = Lumapak::Platform::LocalSocketListener::Claim(VKZ::UpdateManager::Core::CliPipe::Name(folder_));
        auto served = Lumapak::Core::Runtime::Run([&] {
            auto server = listener.AcceptOne();
            serve(*server);
        });
        auto reply = FailureOf([&] { Send(folder_, {"status"}); });
        served.Get();
        return reply;
    }
};

} // namespace VkzTest

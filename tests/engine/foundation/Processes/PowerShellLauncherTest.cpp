#include "Lumapak/Core/Processes/PowerShellLauncher.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "FakeTool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lumapak::Core::Logging::Logger;
namespace CoreTools = Lumapak::Core::CoreTools;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

// What a PowerShell that can run the launcher prints.
constexpr std::string_view kMarker = "LUMAPAK_LAUNCHER_OK\n";

// Runs on a manual clock and counts the sleeps begun on it, so a test can tell the probe's wait
// for the exit from its wait for the output that follows.
class SleepCountingClock final : public Runtime::Clock {
public:
    explicit SleepCountingClock(Runtime::ManualClock& clock) : clock_(clock) {}
    Runtime::SteadyTime SteadyNow() const override { return clock_.SteadyNow(); }
    Runtime::UtcTime UtcNow() const override { return clock_.UtcNow(); }
    Runtime::LocalTime LocalNow() const override { return clock_.LocalNow(); }
    bool SleepFor(std::chrono::nanoseconds duration, const Runtime::CancellationToken& token) override {
        ++sleeps_;
        return clock_.SleepFor(duration, token);
    }
    int Sleeps() const { return sleeps_.load(); }

protected:
    // The probe starts no timers.
    std::shared_ptr<Runtime::detail::TimerScheduler> Scheduler() override { return nullptr; }

private:
    Runtime::ManualClock& clock_;
    std::atomic<int> sleeps_{0};
};

// PowerShell is a fake tool (FakeTool.h); each test says how it answers.
class PowerShellLauncherTest : public ::testing::Test {
protected:
    // The arguments of every call of the tool so far, one call after the other.
    static std::vector<std::string> Arguments(const EngineTest::FakeTool& tool) {
        std::vector<std::string> all;
        for (const auto& call : tool.CallArguments()) {
            all.insert(all.end(), call.begin(), call.end());
        }
        return all;
    }
    std::vector<std::string> Arguments() const { return Arguments(powerShell_); }

    static std::vector<std::string> Warnings() {
        std::vector<std::string> out;
        for (const auto& e : Logger::GetLogs()) {
            if (e.Severity == Lumapak::Core::Logging::LevelWarn) {
                out.push_back(e.Content);
            }
        }
        return out;
    }

    VkzTest::TempDir temp_;
    EngineTest::FakeTool powerShell_{temp_ / "ps", "powershell.exe"};
    fs::path launcher_ = [this] {
        VkzTest::WriteFile(temp_ / "lumapak_ps_operation.ps1", "param()\n");
        return temp_ / "lumapak_ps_operation.ps1";
    }();
};

TEST_F(PowerShellLauncherTest, AWorkingLauncherIsProbedOnceWithItsFixedArguments) {
    powerShell_.Answer(EngineTest::FakeTool::AnyCall, kMarker);
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_.Path(), launcher_));
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_.Path(), launcher_));
    EXPECT_EQ(Arguments(),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", launcher_.string(),
                                        "plain", "Write-Output", "LUMAPAK_LAUNCHER_OK"}));
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(PowerShellLauncherTest, AFailedProbeIsRememberedToo) {
    struct Case {
        std::string mode;
        std::string_view output;
        int exitCode;
        std::string_view error;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"marker-exit-1", kMarker, 1, "",
         "The PowerShell operation launcher could not be executed (exit 1); falling back to -Command"},
        {"no-marker", "", 0, "File cannot be loaded because running scripts is disabled.\n",
         "The PowerShell operation launcher could not be executed (exit 0); falling back to -Command"},
    };
    for (const auto& c : cases) {
        // Each case its own pair of paths, so each is probed afresh.
        const EngineTest::FakeTool powerShell(temp_ / c.mode, "powershell.exe");
        powerShell.Answer(EngineTest::FakeTool::AnyCall, c.output, c.exitCode, c.error);
        EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell.Path(), launcher_)) << c.mode;
        EXPECT_EQ(Warnings().back(), c.warning);
        powerShell.Answer(EngineTest::FakeTool::AnyCall, kMarker);
        EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell.Path(), launcher_)) << c.mode;
    }
    EXPECT_EQ(Warnings().size(), cases.size());
}

TEST_F(PowerShellLauncherTest, AMissingLauncherIsNoAnswerToRemember) {
    powerShell_.Answer(EngineTest::FakeTool::AnyCall, kMarker);
    const fs::path later = temp_ / "later.ps1";
    EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell_.Path(), later));
    EXPECT_TRUE(Arguments().empty());
    VkzTest::WriteFile(later, "");
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_.Path(), later));
}

TEST_F(PowerShellLauncherTest, APowerShellThatCannotStartFallsBack) {
    EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(temp_ / "missing" / "powershell.exe", launcher_));
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "The PowerShell operation launcher probe failed");
}

TEST_F(PowerShellLauncherTest, AHungProbeIsKilledAfterItsTimeLimit) {
    powerShell_.Hang(EngineTest::FakeTool::AnyCall);
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    auto answer = std::async(std::launch::async,
                             [&] { return CoreTools::PowerShellLauncherWorks(powerShell_.Path(), launcher_); });
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (powerShell_.HangingProcessIds(EngineTest::FakeTool::AnyCall).size() < 2 || clock.PendingCount() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
        std::this_thread::sleep_for(1ms);
    }
    clock.Advance(Lumapak::Core::Processes::PowerShellLauncherProbeTimeLimit);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(Warnings(), (std::vector<std::string>{
                              "The PowerShell operation launcher probe timed out; falling back to -Command"}));
    EXPECT_EQ(Arguments().size(), 8U);
    const int pid = powerShell_.HangingProcessIds(EngineTest::FakeTool::AnyCall).front();
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return !VkzTest::IsProcessRunning(pid); }, 30s)) << "the stand-in still runs";
    powerShell_.Release(EngineTest::FakeTool::AnyCall);
}

// PowerShell gets its own 20 s to exit; the output then gets another 20 s from the exit on.
TEST_F(PowerShellLauncherTest, OutputStillOpenAfterTheExitGetsItsOwnWait) {
    const struct {
        const char* name;
        const char* mode;
        // Clock steps before and after PowerShell exits, and whether the output then ends.
        std::chrono::seconds beforeExit;
        std::chrono::seconds afterExit;
        bool outputEnds;
        bool works;
        std::vector<std::string> warnings;
    } cases[] = {
        {"output that ends 25 s after the start, 10 s after the exit", "marker-late-pipes", 15s, 10s, true, true, {}},
        {"output that never ends counts as empty",
         "marker-linger",
         0s,
         20s,
         false,
         false,
         {"The PowerShell operation launcher could not be executed (exit 0); falling back to -Command"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto logsBefore = Warnings().size();
        // PowerShell prints the marker once told to exit, and leaves a child holding its output.
        const EngineTest::FakeTool powerShell(temp_ / c.mode, "powershell.exe");
        powerShell.Answer(EngineTest::FakeTool::AnyCall, kMarker);
        powerShell.Gate(EngineTest::FakeTool::AnyCall);
        powerShell.Linger(EngineTest::FakeTool::AnyCall);
        Runtime::ManualClock clock;
        SleepCountingClock counting(clock);
        Runtime::ScopedClockOverride clockOverride(counting);
        auto answer = std::async(std::launch::async,
                                 [&] { return CoreTools::PowerShellLauncherWorks(powerShell.Path(), launcher_); });
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        const auto waitFor = [&](const auto& condition) {
            while (!condition()) {
                ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
                std::this_thread::sleep_for(1ms);
            }
        };
        // PowerShell exits only once told to, so its exit is always waited for first; time moves on
        // only while the probe sleeps in the wait the step is meant for.
        waitFor([&] { return counting.Sleeps() == 1 && clock.PendingCount() > 0; });
        clock.Advance(c.beforeExit);
        powerShell.Go(EngineTest::FakeTool::AnyCall);
        waitFor([&] { return counting.Sleeps() == 2 && clock.PendingCount() > 0; });
        clock.Advance(c.afterExit);
        if (c.outputEnds) {
            powerShell.Release(EngineTest::FakeTool::AnyCall);
        }
        EXPECT_EQ(answer.get(), c.works);
        const auto warnings = Warnings();
        EXPECT_EQ(std::vector<std::string>(warnings.begin() + static_cast<std::ptrdiff_t>(logsBefore), warnings.end()),
                  c.warnings);
        powerShell.Release(EngineTest::FakeTool::AnyCall);
    }
}

TEST_F(PowerShellLauncherTest, ABarePowerShellNameIsTheSystemsOwn) {
    const fs::path system = temp_ / "System32";
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, system);
    const EngineTest::FakeTool own(system / "windowspowershell" / "v1.0", "powershell.exe");
    own.Answer(EngineTest::FakeTool::AnyCall, kMarker);
    ASSERT_EQ(Lumapak::Core::Data::CoreData::WindowsPowerShellPath(), own.Path());
    // A powershell.exe in the current folder and on the search path that must never run.
    const EngineTest::FakeTool decoy(temp_ / "decoy", "powershell.exe");
    decoy.Answer(EngineTest::FakeTool::AnyCall, kMarker);
    VkzTest::ScopedEnv path("PATH", decoy.Folder().string());
    const fs::path previous = fs::current_path();
    fs::current_path(decoy.Folder());
    const bool works = CoreTools::PowerShellLauncherWorks("powershell.exe", launcher_);
    fs::current_path(previous);
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, std::nullopt);
    EXPECT_TRUE(works);
    EXPECT_TRUE(decoy.Calls().empty());
    EXPECT_EQ(Arguments(own).size(), 8u);
}

} // namespace

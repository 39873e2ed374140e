#include "Lumapak/Core/Processes/PowerShellLauncher.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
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

// A stand-in for PowerShell: records its arguments, then acts as FAKE_PS_MODE says.
constexpr const char* kFakePowerShell = R"(#!/bin/sh
echo $$ >> "$FAKE_PS_LOG.pids"
for a in "$@"; do printf '%s\n' "$a"; done >> "$FAKE_PS_LOG"
case "$FAKE_PS_MODE" in
  ok) echo "LUMAPAK_LAUNCHER_OK" ;;
  marker-exit-1) echo "LUMAPAK_LAUNCHER_OK"; exit 1 ;;
  no-marker) echo "File cannot be loaded because running scripts is disabled." >&2 ;;
  hang) sleep 3600 ;;
  marker-linger)
    while [ ! -e "$FAKE_PS_LOG.exit" ]; do sleep 0.01; done
    echo "LUMAPAK_LAUNCHER_OK"
    sleep 3600 &
    echo $! > "$FAKE_PS_LOG.linger" ;;
  marker-late-pipes)
    while [ ! -e "$FAKE_PS_LOG.exit" ]; do sleep 0.01; done
    echo "LUMAPAK_LAUNCHER_OK"
    (while [ ! -e "$FAKE_PS_LOG.release" ]; do sleep 0.01; done) & ;;
esac
exit 0
)";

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

class PowerShellLauncherTest : public ::testing::Test {
protected:
    fs::path Script(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        VkzTest::WriteFile(path, kFakePowerShell);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::vector<std::string> Arguments() const {
        if (!fs::exists(log_)) {
            return {};
        }
        auto lines = Lumapak::Core::Text::Split(VkzTest::ReadFile(log_), '\n');
        lines.pop_back();
        return lines;
    }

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
    fs::path log_ = temp_ / "arguments";
    VkzTest::ScopedEnv logEnv_{"FAKE_PS_LOG", log_.string()};
    fs::path powerShell_ = Script(temp_ / "ps" / "powershell.exe");
    fs::path launcher_ = [this] {
        VkzTest::WriteFile(temp_ / "lumapak_ps_operation.ps1", "param()\n");
        return temp_ / "lumapak_ps_operation.ps1";
    }();
};

TEST_F(PowerShellLauncherTest, AWorkingLauncherIsProbedOnceWithItsFixedArguments) {
    VkzTest::ScopedEnv mode("FAKE_PS_MODE", "ok");
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_, launcher_));
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_, launcher_));
    EXPECT_EQ(Arguments(),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", launcher_.string(),
                                        "plain", "Write-Output", "LUMAPAK_LAUNCHER_OK"}));
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(PowerShellLauncherTest, AFailedProbeIsRememberedToo) {
    struct Case {
        std::string mode;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"marker-exit-1", "The PowerShell operation launcher could not be executed (exit 1); falling back to -Command"},
        {"no-marker", "The PowerShell operation launcher could not be executed (exit 0); falling back to -Command"},
    };
    for (const auto& c : cases) {
        // Each case its own pair of paths, so each is probed afresh.
        const fs::path powerShell = Script(temp_ / c.mode / "powershell.exe");
        {
            VkzTest::ScopedEnv mode("FAKE_PS_MODE", c.mode);
            EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell, launcher_)) << c.mode;
        }
        EXPECT_EQ(Warnings().back(), c.warning);
        VkzTest::ScopedEnv mode("FAKE_PS_MODE", "ok");
        EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell, launcher_)) << c.mode;
    }
    EXPECT_EQ(Warnings().size(), cases.size());
}

TEST_F(PowerShellLauncherTest, AMissingLauncherIsNoAnswerToRemember) {
    VkzTest::ScopedEnv mode("FAKE_PS_MODE", "ok");
    const fs::path later = temp_ / "later.ps1";
    EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(powerShell_, later));
    EXPECT_TRUE(Arguments().empty());
    VkzTest::WriteFile(later, "");
    EXPECT_TRUE(CoreTools::PowerShellLauncherWorks(powerShell_, later));
}

TEST_F(PowerShellLauncherTest, APowerShellThatCannotStartFallsBack) {
    EXPECT_FALSE(CoreTools::PowerShellLauncherWorks(temp_ / "missing" / "powershell.exe", launcher_));
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "The PowerShell operation launcher probe failed");
}

TEST_F(PowerShellLauncherTest, AHungProbeIsKilledAfterItsTimeLimit) {
    VkzTest::ScopedEnv mode("FAKE_PS_MODE", "hang");
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    auto answer =
        std::async(std::launch::async, [&] { return CoreTools::PowerShellLauncherWorks(powerShell_, launcher_); });
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (Arguments().size() < 8 || clock.PendingCount() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
        std::this_thread::sleep_for(1ms);
    }
    clock.Advance(Lumapak::Core::Processes::PowerShellLauncherProbeTimeLimit);
    EXPECT_FALSE(answer.get());
    EXPECT_EQ(Warnings(), (std::vector<std::string>{
                              "The PowerShell operation launcher probe timed out; falling back to -Command"}));
    const int pid = std::stoi(VkzTest::ReadFile(log_.string() + ".pids"));
    while (::kill(pid, 0) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the stand-in still runs";
        std::this_thread::sleep_for(1ms);
    }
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
        VkzTest::ScopedEnv mode("FAKE_PS_MODE", c.mode);
        const auto logsBefore = Warnings().size();
        const fs::path powerShell = Script(temp_ / c.mode / "powershell.exe");
        std::error_code ignored;
        Runtime::ManualClock clock;
        SleepCountingClock counting(clock);
        Runtime::ScopedClockOverride clockOverride(counting);
        auto answer =
            std::async(std::launch::async, [&] { return CoreTools::PowerShellLauncherWorks(powerShell, launcher_); });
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
        VkzTest::WriteFile(log_.string() + ".exit", "");
        waitFor([&] { return counting.Sleeps() == 2 && clock.PendingCount() > 0; });
        clock.Advance(c.afterExit);
        if (c.outputEnds) {
            VkzTest::WriteFile(log_.string() + ".release", "");
        }
        EXPECT_EQ(answer.get(), c.works);
        const auto warnings = Warnings();
        EXPECT_EQ(std::vector<std::string>(warnings.begin() + static_cast<std::ptrdiff_t>(logsBefore), warnings.end()),
                  c.warnings);
        if (fs::exists(log_.string() + ".linger")) {
            ::kill(std::stoi(VkzTest::ReadFile(log_.string() + ".linger")), SIGKILL);
        }
        fs::remove(log_.string() + ".exit", ignored);
    }
}

TEST_F(PowerShellLauncherTest, ABarePowerShellNameIsTheSystemsOwn) {
    VkzTest::ScopedEnv mode("FAKE_PS_MODE", "ok");
    const fs::path system = temp_ / "System32";
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, system);
    const fs::path own = Script(system / "windowspowershell" / "v1.0" / "powershell.exe");
    ASSERT_EQ(Lumapak::Core::Data::CoreData::WindowsPowerShellPath(), own);
    // A powershell.exe in the current folder and on the search path that must never run.
    const fs::path decoy = temp_ / "decoy" / "powershell.exe";
    fs::create_directories(decoy.parent_path());
    VkzTest::WriteFile(decoy, "#!/bin/sh\ntouch \"$FAKE_PS_LOG.decoy\"\necho LUMAPAK_LAUNCHER_OK\n");
    fs::permissions(decoy, fs::perms::owner_all);
    VkzTest::ScopedEnv path("PATH", decoy.parent_path().string());
    const fs::path previous = fs::current_path();
    fs::current_path(decoy.parent_path());
    const bool works = CoreTools::PowerShellLauncherWorks("powershell.exe", launcher_);
    fs::current_path(previous);
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::System, std::nullopt);
    EXPECT_TRUE(works);
    EXPECT_FALSE(fs::exists(log_.string() + ".decoy"));
    EXPECT_EQ(Arguments().size(), 8u);
}

} // namespace

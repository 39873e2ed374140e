#include "Lumapak/Core/Security/ElevationCache.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/ExitCode.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::Logging::Logger;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Core::Runtime::Task;
using Lumapak::Core::SettingsEngine::Settings;
namespace CoreTools = Lumapak::Core::CoreTools;
using State = Lumapak::Core::Security::ElevationCacheState;

namespace {

// Has to stay above the strings built from it: constants in one file are initialised in the order
// of their definitions.
const std::string kPid = std::to_string(Lumapak::Platform::CurrentProcessId());
// For process id 4321 this is "cache on --pid 4321 -d 1". The tests compare whole lines, so a
// changed argument or a different order makes them fail.
const std::string kCacheCall = "cache on --pid " + kPid + " -d 1";
const std::string kStatusCall = "status CacheAvailable";
const std::string kNoCacheError = "The elevator reported success but no administrator rights cache became reachable "
                                  "for process id " +
                                  kPid + ". Every operation that requires elevation will ask for consent separately.";
const std::string kCached = "The elevator cached administrator rights for process id " + kPid;

// Runs against the stand-in elevation tool with time standing still: the test moves the clock
// only while the code under test sleeps between probes, so a probe's own time limit never fires
// unless a test advances past it on purpose.
class ElevationCacheTest : public ::testing::Test {
protected:
    void SetUp() override { UseTool(Standin()); }
    // The path is set through a static call and would outlast the fixture, so each test has to put
    // it back.
    void TearDown() override { CoreData::SetElevationToolPath(""); }

    void UseTool(const fs::path& tool) { CoreData::SetElevationToolPath(tool.string()); }
    // The elevation tool's stand-in (tests/support/elevation-standin).
    static fs::path Standin() { return VKZ_ELEVATION_STANDIN_PROGRAM; }

    // The stand-in under another file name.
    fs::path ToolNamed(const std::string& name) {
        const fs::path copy = temp_ / name;
        // copy_file fails if the target exists, so a test can use each name only once.
        fs::copy_file(Standin(), copy);
        return copy;
    }

    std::vector<std::string> Calls() const { return Lines("calls"); }
    std::vector<std::string> Pids() const { return Lines("pids"); }
    std::vector<std::string> Lines(const char* file) const {
        std::vector<std::string> lines;
        // A missing file reads as an empty list. This is how a test sees that the tool was never
        // started.
        if (fs::exists(state_ / file)) {
            for (auto& line : Lumapak::Core::Text::Split(VkzTest::ReadFile(state_ / file), '\n')) {
                if (!line.empty()) {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }
    std::size_t CountCalls(const std::string& call) const {
        const auto calls = Calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    // Waits (in real time) for the task, advancing the clock in 250 ms steps while the code under
    // test sleeps.
    template <class T> T Drive(const Task<T>& task) {
        // Measured on the real clock, because clock_ stands still unless this loop moves it and so
        // could never end the wait.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!task.IsCompleted()) {
            // With no sleeper the code is busy or waiting for the child process, which needs real
            // time. Moving the manual clock then would use up the child's time limit instead.
            if (clock_.SleeperCount() > 0) {
                clock_.Advance(250ms);
            } else {
                std::this_thread::sleep_for(1ms);
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the task did not end";
                // Let every time limit fire, so the test ends instead of hanging.
                while (!task.IsCompleted()) {
                    clock_.Advance(24h);
                    std::this_thread::sleep_for(10ms);
                }
            }
        }
        return task.Get();
    }

    // Waits (in real time) until the stand-in was called `count` times and a time limit is armed.
    void WaitForRunningCall(std::size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        // Both conditions are needed. The recorded call shows that the child runs, and the timer
        // shows that its limit already counts. If the clock were advanced before the timer was
        // armed, the limit would start from the later time and not fire when the test expects it.
        while (Calls().size() < count || clock_.TimerCount() == 0) {
            // A failed ASSERT returns only from this helper. The calling test records the failure
            // and carries on.
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the stand-in did not start";
            std::this_thread::sleep_for(1ms);
        }
    }

    static void ExpectGone(const std::string& pid) {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        // A killed process can take a moment to disappear, so this polls in real time instead of
        // looking once.
        while (VkzTest::IsProcessRunning(std::stoi(pid))) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "process " << pid << " still runs";
            std::this_thread::sleep_for(1ms);
        }
    }

    // The sum of all advances since the fixture was built. The real duration of the child
    // processes does not count, so tests can compare it exactly.
    std::chrono::nanoseconds Elapsed() const { return clock_.SteadyNow() - start_; }

    // Keeps the order of GetLogs, which the tests that index the result depend on. The fixture
    // does not empty the log, so tests with exact counts need it to hold no earlier entries of
    // that level.
    static std::vector<std::string> Logged(int level) {
        std::vector<std::string> out;
        for (const auto& e : Logger::GetLogs()) {
            if (e.Severity == level) {
                out.push_back(e.Content);
            }
        }
        return out;
    }
    static std::size_t CountLogged(const std::string& text, int level) {
        const auto logs = Logged(level);
        return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), text));
    }

    VkzTest::TempDir temp_;
    fs::path state_ = temp_.Path();
    VkzTest::ScopedEnv stateEnv_{"FAKE_GSUDO_STATE", state_.string()};
    ManualClock clock_;
    ScopedClockOverride clockOverride_{clock_};
    Lumapak::Core::Runtime::SteadyTime start_ = clock_.SteadyNow();
};

constexpr int Info = Lumapak::Core::Logging::LevelInfo;
constexpr int Warn = Lumapak::Core::Logging::LevelWarn;
constexpr int Error = Lumapak::Core::Logging::LevelError;

TEST_F(ElevationCacheTest, ProhibitedElevationStartsNothing) {
    Settings::Set(Settings::K::ProhibitElevation, true);
    Drive(CoreTools::CacheUACForCurrentProcess());
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(CountLogged("Elevation is prohibited, CacheUACForCurrentProcess() call will be ignored", Error), 2u);
    // The setting is static and would otherwise affect later tests. EXPECT does not leave the test
    // on failure, so this line is still reached.
    Settings::Set(Settings::K::ProhibitElevation, false);
}

TEST_F(ElevationCacheTest, ATrustedCacheIsSetUpOnceAndThenOnlyProbed) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true");
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall, kStatusCall}));
    EXPECT_EQ(CountLogged("Caching admin rights for process id " + kPid, Info), 1u);
    EXPECT_EQ(CountLogged(kCached, Info), 1u);

    Drive(CoreTools::CacheUACForCurrentProcess());
    // The second run adds one status query and no caching call. As the probe finds the cache, the
    // success message is not logged again either.
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall, kStatusCall, kStatusCall}));
    EXPECT_EQ(CountLogged(kCached, Info), 1u);
    EXPECT_EQ(Elapsed(), 0ns);
}

TEST_F(ElevationCacheTest, ACacheThatComesUpLateIsWaitedFor) {
    // The answers are used one per status query. Once the list runs out the last one repeats,
    // which is why a single "true" or "false" is enough in other tests.
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "false,false,true");
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall, kStatusCall, kStatusCall, kStatusCall}));
    // Three probes have two pauses between them: 250 ms + 500 ms = 750 ms.
    EXPECT_EQ(Elapsed(), 750ms);
    EXPECT_EQ(CountLogged(kCached, Info), 1u);
    EXPECT_TRUE(Logged(Error).empty());
}

TEST_F(ElevationCacheTest, ACacheThatNeverShowsIsWaitedForOnlyOnce) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "false");
    Drive(CoreTools::CacheUACForCurrentProcess());
    // Six probes have five pauses between them, each twice as long as the one before: 250 + 500 +
    // 1000 + 2000 + 4000 = 7750 ms.
    EXPECT_EQ(Elapsed(), 7750ms);
    EXPECT_EQ(CountCalls(kStatusCall), 6u);
    EXPECT_EQ(CountLogged(kNoCacheError, Error), 1u);

    // The next run asks again, but its wait gives up after the first probe.
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(Elapsed(), 7750ms);
    EXPECT_EQ(CountCalls(kCacheCall), 2u);
    // Six probes from the first run and a single one from the second. With no pause after it, the
    // clock stays at 7750 ms.
    EXPECT_EQ(CountCalls(kStatusCall), 7u);
    EXPECT_EQ(CountLogged(kNoCacheError, Error), 2u);
    EXPECT_EQ(Drive(CoreTools::WaitForElevationCacheAsync()), State::Unavailable);
    EXPECT_EQ(Elapsed(), 7750ms);
}

TEST_F(ElevationCacheTest, ALostCacheIsRequestedAgain) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true,false,true");
    Drive(CoreTools::CacheUACForCurrentProcess());
    Drive(CoreTools::CacheUACForCurrentProcess());
    // The first run caches and reads "true". The second reads "false", so it requests the cache
    // again and then reads the last "true".
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall, kStatusCall, kStatusCall, kCacheCall, kStatusCall}));
    EXPECT_EQ(CountLogged("The administrator rights cache is no longer reachable, it will be requested again", Warn),
              1u);
    EXPECT_EQ(CountLogged(kCached, Info), 2u);
}

TEST_F(ElevationCacheTest, ARefusedConsentIsLoggedWithTheToolsExitCodeAndOutput) {
    VkzTest::ScopedEnv cache("FAKE_GSUDO_CACHE", "refuse");
    Drive(CoreTools::CacheUACForCurrentProcess());
    // A refused request ends the run: no status query follows, because there is no cache to wait
    // for.
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall}));
    const auto errors = Logged(Error);
    ASSERT_EQ(errors.size(), 2u);
    // POSIX systems keep only the low eight bits of an exit code, so 999 would arrive there as
    // 231. ReportedExitCode gives the number to expect on the current platform.
    EXPECT_EQ(errors[0], "The elevator could not cache administrator rights (exit code " +
                             std::to_string(Lumapak::Platform::ReportedExitCode(999)) +
                             "). Every operation that requires elevation will ask for consent separately.");
    EXPECT_EQ(errors[1], "Elevating...\nError: The operation was canceled by the user.");
}

TEST_F(ElevationCacheTest, TheOutputTextJoinsNonBlankStreams) {
    struct Case {
        std::string stdoutText;
        std::string stderrText;
        std::string expected;
    };
    // In the first row the standard output keeps its own newline, "\r\n" is put between the two
    // streams, and the newline at the very end is dropped. In the second row the output is only
    // white space, so it is left out together with the separator.
    const std::vector<Case> cases = {
        {"out\n", "err\n", "out\n\r\nerr"},
        {"  \n", "only error\n", "only error"},
        {"only output", "", "only output"},
    };
    for (const auto& c : cases) {
        VkzTest::ScopedEnv cache("FAKE_GSUDO_CACHE", "exit:3");
        VkzTest::ScopedEnv out("FAKE_GSUDO_CACHE_STDOUT", c.stdoutText);
        VkzTest::ScopedEnv err("FAKE_GSUDO_CACHE_STDERR", c.stderrText);
        const auto before = Logged(Error).size();
        Drive(CoreTools::CacheUACForCurrentProcess());
        const auto errors = Logged(Error);
        // Each failed run adds two errors, the exit code message and then the tool's text. The log
        // grows from round to round, so the count is relative.
        ASSERT_EQ(errors.size(), before + 2);
        EXPECT_EQ(errors.back(), c.expected);
    }
    // The variables set in the loop ended with each round, so this run no longer fails with exit
    // code 3.
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true");
    VkzTest::ScopedEnv out("FAKE_GSUDO_CACHE_STDOUT", "cached for 1 process\n");
    Drive(CoreTools::CacheUACForCurrentProcess());
    const auto infos = Logged(Info);
    ASSERT_GE(infos.size(), 2u);
    // After a success the tool's output is logged too, as information and after the success
    // message.
    EXPECT_EQ(infos[infos.size() - 2], kCached);
    EXPECT_EQ(infos.back(), "cached for 1 process");
}

TEST_F(ElevationCacheTest, AToolWithoutTheStatusQueryIsAskedOnlyOnce) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "unsupported");
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(CountLogged(kCached, Info), 1u); // a zero exit code then counts as success
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Unknown);
    EXPECT_EQ(Drive(CoreTools::WaitForElevationCacheAsync()), State::Unknown);
    Drive(CoreTools::CacheUACForCurrentProcess());
    // Two caching runs, a probe and a wait were made, but only the first run sent the query. The
    // missing support is remembered, and later calls answer Unknown without starting the tool for
    // it.
    EXPECT_EQ(CountCalls(kStatusCall), 1u);
    const auto warnings = Logged(Warn);
    EXPECT_EQ(warnings, (std::vector<std::string>{"The elevator did not report the administrator rights cache status "
                                                  "(exit code 1)",
                                                  "Error: 'CacheAvailable' is not a valid Status Key."}));
}

TEST_F(ElevationCacheTest, AnUnreadableAnswerIsWarnedAboutOnce) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "yes");
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Unknown);
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Unknown);
    EXPECT_EQ(CountCalls(kStatusCall), 2u); // not a missing query: it is asked again
    // The query itself succeeded with exit code 0, but "yes" is neither "true" nor "false". Both
    // probes answer Unknown, and only the first one warns.
    EXPECT_EQ(Logged(Warn), (std::vector<std::string>{
                                "The elevator did not report the administrator rights cache status (exit code 0)"}));
}

TEST_F(ElevationCacheTest, ProbeAnswers) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true,false");
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Available);
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Unavailable);
    EXPECT_EQ(Drive(CoreTools::WaitForElevationCacheAsync()), State::Unavailable);
    // The whole time comes from the wait. The single probes before it do not pause, and an
    // Unavailable answer from one of them does not shorten a later wait.
    EXPECT_EQ(Elapsed(), 7750ms);
    EXPECT_TRUE(Logged(Warn).empty());
}

TEST_F(ElevationCacheTest, AHungStatusQueryIsKilledAfterItsTimeLimit) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "hang");
    const auto probe = CoreTools::ProbeElevationCacheAsync();
    WaitForRunningCall(1);
    // Stops 1 ms before the limit, to show that the query is not ended early.
    clock_.Advance(Lumapak::Core::Security::ElevationCacheProbeTimeLimit - 1ms);
    // Real time for a wrongly ended probe to complete; without it the next check could pass too
    // soon.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(probe.IsCompleted());
    clock_.Advance(1ms);
    EXPECT_EQ(Drive(probe), State::Unknown);
    // The message has no exit code here, unlike the one for an unreadable answer, because the
    // query never ended by itself.
    EXPECT_EQ(Logged(Warn),
              (std::vector<std::string>{"The elevator did not report the administrator rights cache status"}));
    ExpectGone(Pids().at(0));
}

TEST_F(ElevationCacheTest, AHungCachingRunEndsAfterItsTimeLimitAndFreesTheGate) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true");
    {
        // The inner scope limits the hanging behaviour to the first run, so the run after it can
        // succeed.
        VkzTest::ScopedEnv cache("FAKE_GSUDO_CACHE", "hang");
        const auto run = CoreTools::CacheUACForCurrentProcess();
        WaitForRunningCall(1);
        clock_.Advance(Lumapak::Core::Security::ElevationCachingRunTimeLimit);
        Drive(run);
        ExpectGone(Pids().at(0));
    }
    const auto errors = Logged(Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("did not finish caching administrator rights for process id " + kPid), std::string::npos);
    EXPECT_EQ(CountLogged(kCached, Info), 0u);

    // Not cached: the next run asks for consent again, and can, because the gate is free.
    Drive(CoreTools::CacheUACForCurrentProcess());
    // The hung run left only its caching call, as it never got as far as a probe. The second run
    // adds a caching call and one query.
    EXPECT_EQ(Calls(), (std::vector<std::string>{kCacheCall, kCacheCall, kStatusCall}));
    EXPECT_EQ(CountLogged(kCached, Info), 1u);
}

TEST_F(ElevationCacheTest, TheCachingRunSeesTheEndOfItsInputAtOnce) {
    VkzTest::ScopedEnv cache("FAKE_GSUDO_CACHE", "stdin");
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true");
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(CountLogged(kCached, Info), 1u);
    // A tool left waiting for more input could only be ended by its time limit, and that would
    // need the clock to move.
    EXPECT_EQ(Elapsed(), 0ns);
}

TEST_F(ElevationCacheTest, TwoRunsTogetherAskForConsentOnce) {
    VkzTest::ScopedEnv status("FAKE_GSUDO_STATUS", "true");
    const auto first = CoreTools::CacheUACForCurrentProcess();
    // Started before the first is driven, so that the two runs can overlap.
    const auto second = CoreTools::CacheUACForCurrentProcess();
    Drive(first);
    Drive(second);
    EXPECT_EQ(CountCalls(kCacheCall), 1u);
    // One query from the run that set up the cache and one from the other, which finds it
    // available and does not ask for consent.
    EXPECT_EQ(CountCalls(kStatusCall), 2u);
}

TEST_F(ElevationCacheTest, ToolKindsByFileName) {
    UseTool(ToolNamed("sudo"));
    Drive(CoreTools::CacheUACForCurrentProcess());
    EXPECT_EQ(Calls(), (std::vector<std::string>{"-v"})); // no cache to wait for
    EXPECT_EQ(CountLogged(kCached, Info), 1u);
    UseTool(ToolNamed("pkexec"));
    Drive(CoreTools::CacheUACForCurrentProcess());
    // This is still the entry from the sudo run: with pkexec no caching attempt is announced.
    EXPECT_EQ(CountLogged("Caching admin rights for process id " + kPid, Info), 1u);
}

TEST_F(ElevationCacheTest, WithoutAnElevationToolNothingCanStart) {
    UseTool("");
    EXPECT_EQ(Drive(CoreTools::ProbeElevationCacheAsync()), State::Unknown);
    Drive(CoreTools::CacheUACForCurrentProcess());
    const auto errors = Logged(Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to cache administrator rights for the current process");
    // A tool that cannot start makes the probe answer Unknown without a warning. Only the caching
    // run reports it, with two errors, and just the first one's text is checked.
    EXPECT_TRUE(Logged(Warn).empty());
}

} // namespace

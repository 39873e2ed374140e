// Scoop's child processes: both streams read together, a hang killed at its budget with the whole
// tree, the task log filled and closed, and the bounded wait for a reading task.

#include "Lumapak/PackageEngine/Scoop/ScoopProcess.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/Platform/Process.h"

#include "ScoopStandin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Lumapak::PackageEngine::Logging::LoggableTaskType;
using Lumapak::PackageEngine::Logging::ProcessTaskLogger;
using Lumapak::PackageEngine::Scoop::ScoopProcess;
namespace Runtime = Lumapak::Core::Runtime;

class ScoopProcessTest : public ::testing::Test {
protected:
    ScoopProcessTest() {
        program_ = standin_.InstallAt(dir_ / "bin" / "pwsh.exe");
        script_ = dir_ / "scoop.ps1";
        VkzTest::WriteFile(script_, "");
    }

    // PowerShell running scoop.ps1 with the words, not started yet.
    std::shared_ptr<Lumapak::Platform::Process> Prepare(const std::string& words) const {
        auto process = std::make_shared<Lumapak::Platform::Process>();
        auto& info = process->StartInfo();
        info.FileName = program_;
        // The words go in as one argument, so "status -l" stays a single element and matches the
        // reply key of the same text.
        info.ArgumentList = {"-NoProfile", "-File", script_.string(), words};
        return process;
    }

    VkzTest::TempDir dir_;
    VkzTest::ScoopStandin standin_;
    std::filesystem::path program_;
    std::filesystem::path script_;
};

TEST_F(ScoopProcessTest, LargeOutputOnBothStreamsIsReadWithoutStalling) {
    // More than any pipe holds on either stream, the error written first.
    std::string output;
    std::string error;
    // The error text alone comes to 628890 bytes. A reader that drained one stream to its end
    // before the other would leave the child blocked on a full pipe.
    for (int i = 0; i < 40000; ++i) {
        output += "app" + std::to_string(i) + " 1.0." + std::to_string(i) + " main\n";
        error += "WARN line " + std::to_string(i) + "\n";
    }
    standin_.Add({.Key = "list", .Output = output, .Error = error, .ExitCode = 1});
    const auto logger =
        std::make_shared<ProcessTaskLogger>(nullptr, LoggableTaskType::ListInstalledPackages, "pwsh", "list");

    const auto run = ScoopProcess::Run(Prepare("list"), logger, std::chrono::minutes(5));

    EXPECT_EQ(run.ExitCode, 1);
    // The newline ending the last row adds no empty line, so 40000 rows give 40000 lines. The
    // assertion also guards back() below, which is undefined on an empty vector.
    ASSERT_EQ(run.Lines.size(), 40000u);
    EXPECT_EQ(run.Lines.back(), "app39999 1.0.39999 main");
    EXPECT_EQ(run.ErrorText, error);
    // The log keeps the latest lines of each stream.
    EXPECT_EQ(logger->StdOutLines().back(), "app39999 1.0.39999 main");
    EXPECT_EQ(logger->StdErrLines().back(), "WARN line 39999");
    EXPECT_EQ(logger->ReturnCode(), 1);
}

TEST_F(ScoopProcessTest, HangIsKilledAtItsBudgetAndTheLogClosedUnfinished) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    standin_.Add({.Key = "status -l", .Output = "Name Installed\n", .Hang = true});
    const auto logger = std::make_shared<ProcessTaskLogger>(nullptr, LoggableTaskType::ListUpdates, "pwsh", "status");
    auto process = Prepare("status -l");

    // Run blocks until the child ends or the budget expires, so it runs as a task while this
    // thread moves the clock.
    auto run = Runtime::Run([&] { return ScoopProcess::Run(process, logger, std::chrono::seconds(30)); });
    // Advancing before the timeout is registered would start the 30 seconds from the later time,
    // and nothing would then expire.
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(std::chrono::seconds(30));

    EXPECT_THROW(run.Get(), Lumapak::Core::TimeoutError);
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return process->HasExited(); }));
    EXPECT_EQ(logger->ReturnCode(), -1);
}

TEST(ScoopProcessReadTest, ReadWithTimeoutTrimsAFinishedTaskAndGivesEmptyOtherwise) {
    // Only the outer whitespace goes; the line break inside stays. A finished task yields its text
    // even with a zero wait.
    EXPECT_EQ(ScoopProcess::ReadWithTimeout(Runtime::FromResult(std::string(" Current Scoop version:\nv0.5.2 \n")),
                                            std::chrono::milliseconds(0)),
              "Current Scoop version:\nv0.5.2");

    Runtime::TaskCompletionSource<std::string> pending;
    EXPECT_EQ(ScoopProcess::ReadWithTimeout(pending.GetTask(), std::chrono::milliseconds(0)), "");
    // Giving up leaves the task open, so its result can still be set afterwards.
    EXPECT_FALSE(pending.GetTask().IsCompleted());
    pending.SetResult("late");

    const auto failed =
        Runtime::FromException<std::string>(std::make_exception_ptr(Lumapak::Core::IoError("pipe broke")));
    // The task's exception is not rethrown to the caller: it becomes an empty text and a log entry
    // carrying its message.
    EXPECT_EQ(ScoopProcess::ReadWithTimeout(failed, std::chrono::milliseconds(0)), "");
    bool warned = false;
    for (const auto& text : VkzTest::LogTexts()) {
        warned = warned || text.find("Could not read the output of a Scoop process: pipe broke") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

} // namespace

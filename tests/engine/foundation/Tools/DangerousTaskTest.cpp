#include "Lumapak/Core/Tools/DangerousTask.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lumapak::Core;
using namespace Lumapak::Core::Runtime;
using Lumapak::Core::Logging::LevelError;
using Lumapak::Core::Logging::Logger;

namespace {

std::vector<std::pair<std::string, int>> LogLines() {
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& entry : Logger::GetLogs()) {
        lines.emplace_back(entry.Content, entry.Severity);
    }
    return lines;
}

} // namespace

TEST(FinalizeDangerousTask, LogsFailureAndCancellationButNotSuccess) {
    struct Case {
        std::string name;
        std::function<void(TaskCompletionSource<int>&)> finish;
        std::string errorLine;
    };
    const Case cases[] = {
        {"faulted", [](auto& s) { s.SetException(std::make_exception_ptr(InvalidDataError("bad index"))); },
         "InvalidDataError: bad index"},
        {"cancelled", [](auto& s) { s.SetCanceled(); }, "OperationCanceledError: A task was canceled."},
    };
    ThreadPool::Instance().SetMinThreads(1); // continuations then run in the order they were queued
    for (const auto& c : cases) {
        const auto before = Logger::GetLogs().size();
        TaskCompletionSource<int> succeeding;
        CoreTools::FinalizeDangerousTask(succeeding.GetTask());
        succeeding.SetResult(1);

        TaskCompletionSource<int> source;
        const auto task = source.GetTask();
        CoreTools::FinalizeDangerousTask(task); // returns at once, long before the task ends
        EXPECT_EQ(Logger::GetLogs().size(), before) << c.name;
        c.finish(source);
        ASSERT_TRUE(RuntimeTest::Eventually([&] { return Logger::GetLogs().size() >= before + 2; })) << c.name;
        const auto lines = LogLines();
        const std::vector<std::pair<std::string, int>> expected{
            {"Task " + task.ToString() + " crashed with exception:", LevelError}, {c.errorLine, LevelError}};
        EXPECT_EQ(std::vector(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), expected) << c.name;
    }
}

TEST(FinalizeDangerousTask, UnobservedErrorsAreLoggedTheSameWay) {
    const auto before = Logger::GetLogs().size();
    std::string text;
    {
        TaskCompletionSource<void> source;
        text = source.GetTask().ToString();
        source.SetException(std::make_exception_ptr(IoError("nobody cared")));
    }
    const auto lines = LogLines();
    const std::vector<std::pair<std::string, int>> expected{{"Task " + text + " crashed with exception:", LevelError},
                                                            {"IoError: nobody cared", LevelError}};
    EXPECT_EQ(std::vector(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), expected);
}

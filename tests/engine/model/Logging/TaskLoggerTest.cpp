/*
 * These tests cover the record that a manager keeps of its tasks. ManagerLogger holds the newest
 * hundred task loggers in the order of registration; CreateNew builds one from a process's start
 * information, registers it and then calls the manager's callback. A task logger accepts lines
 * until Close gives it a return code and an end time, and throws on each later write. On the way
 * in, texts are split into lines, empty lines dropped, registered secrets replaced and long lists
 * cut. Time comes from a manual clock where exact values are compared.
 */
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/Process.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Lumapak::PackageEngine::Logging;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Core::Logging::SecretRedaction;
using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::Platform::Process;
using Lumapak::Platform::ProcessStartInfo;
namespace Core = Lumapak::Core;
using Lines = std::vector<std::string>;

// The process is never started: CreateNew takes the program and the arguments from the start
// information alone.
std::shared_ptr<Process> UnstartedProcess(std::string program, std::string arguments) {
    ProcessStartInfo start;
    start.FileName = std::move(program);
    start.Arguments = std::move(arguments);
    return std::make_shared<Process>(std::move(start));
}

// Both ends are included: Numbered(1, 1256) gives 1256 lines, and Numbered(1257, 1257) gives one.
Lines Numbered(int from, int to) {
    Lines lines;
    for (int i = from; i <= to; ++i) {
        lines.push_back(std::to_string(i));
    }
    return lines;
}

// --- The manager's list of task loggers ------------------------------------------------------------

TEST(ManagerLoggerTest, KeepsTheNewestHundredTaskLoggers) {
    ModelTest::FakeManager manager;
    ManagerLogger logger(&manager);
    std::vector<std::shared_ptr<TaskLogger>> registered;
    // One more than the cap, so exactly one logger has to drop out.
    for (int i = 0; i < 101; ++i) {
        auto task = std::make_shared<NativeTaskLogger>(&manager, LoggableTaskType::OtherTask);
        task->Log(std::to_string(i));
        if (i % 2 == 0) {
            task->Close(0); // open and closed ones count alike
        }
        registered.push_back(task);
        logger.Register(task);
        // The size grows to 100 at i = 99 and stays there at i = 100, where the oldest entry makes
        // room.
        EXPECT_EQ(logger.Operations().size(), std::min(i + 1, 100));
    }
    const auto operations = logger.Operations();
    ASSERT_EQ(operations.size(), 100u);
    // Oldest first; the first one registered is gone.
    EXPECT_TRUE(std::equal(operations.begin(), operations.end(), registered.begin() + 1));
    EXPECT_EQ(logger.Manager(), &manager);
}

TEST(ManagerLoggerTest, ConcurrentRegistrationsKeepTheCap) {
    ModelTest::FakeManager manager;
    ManagerLogger logger(&manager);
    std::vector<std::thread> threads;
    // Four threads with 500 registrations each make 2000, far beyond the cap. Reading the list in
    // between lets copies and changes overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                logger.Register(std::make_shared<NativeTaskLogger>(&manager, LoggableTaskType::ListSources));
                (void)logger.Operations();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(logger.Operations().size(), 100u);
}

TEST(ManagerLoggerTest, CreateNewRecordsTheProcessAndThenTellsTheManager) {
    SecretRedaction::Register("tok-3141592");
    ModelTest::FakeManager manager;
    std::vector<std::pair<LoggableTaskType, std::shared_ptr<Process>>> calls;
    // The callback needs the logger that it is itself handed to, so it goes through this pointer,
    // which is set before the first CreateNew. The callback looks at the list before it adds to
    // calls: on the first call it expects 1 operation with 0 calls recorded.
    ManagerLogger* self = nullptr;
    ManagerLogger logger(&manager, [&](LoggableTaskType type, const std::shared_ptr<Process>& process) {
        // Registered before the manager hears of it.
        EXPECT_EQ(self->Operations().size(), calls.size() + 1);
        calls.emplace_back(type, process);
    });
    self = &logger;

    const auto process = UnstartedProcess("/opt/tools/winget", "install --token tok-3141592 Foo");
    const auto task = logger.CreateNew(LoggableTaskType::ListUpdates, process);
    EXPECT_EQ(task->Executable(), "/opt/tools/winget");
    EXPECT_EQ(task->Arguments(), "install --token <vertraulich> Foo");
    EXPECT_EQ(task->TaskType(), LoggableTaskType::ListUpdates);
    EXPECT_EQ(task->Manager(), &manager);
    EXPECT_TRUE(task->IsOpen());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, LoggableTaskType::ListUpdates);
    // The callback gets the same process object that was passed in, not a copy of it.
    EXPECT_EQ(calls[0].second, process);
    EXPECT_EQ(logger.Operations().back(), task);

    // Started with an argument list: no argument text.
    ProcessStartInfo start;
    start.FileName = "pip";
    start.ArgumentList = {"list", "--outdated"};
    const auto listed = logger.CreateNew(LoggableTaskType::OtherTask, std::make_shared<Process>(std::move(start)));
    EXPECT_EQ(listed->Executable(), "pip");
    EXPECT_EQ(listed->Arguments(), "");
    EXPECT_EQ(calls.size(), 2u);
}

TEST(ManagerLoggerTest, CreateNewWithoutAProcessRegistersNothing) {
    ModelTest::FakeManager manager;
    int calls = 0;
    ManagerLogger logger(&manager, [&](LoggableTaskType, const std::shared_ptr<Process>&) { ++calls; });
    // The missing process is noticed before anything is registered or the callback is called, so
    // the error leaves both the list and the count untouched.
    try {
        (void)logger.CreateNew(LoggableTaskType::FindPackages, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const InvalidOperationError& e) {
        EXPECT_STREQ(e.what(), "Given process instance did not have a valid StartInfo value");
    }
    EXPECT_TRUE(logger.Operations().empty());
    EXPECT_EQ(calls, 0);
    // A null logger is refused at the door, so readers of Operations need not expect null entries
    // from Register.
    EXPECT_THROW(logger.Register(nullptr), Core::ArgumentError);
}

// --- One task logger -----------------------------------------------------------------------------------

TEST(TaskLoggerTest, OpenUntilClosedWithItsReturnCodeAndTimes) {
    // The clock moves only when Advance is called, so the start and end times can be compared for
    // equality without any tolerance. The local time is an hour ahead of UTC here.
    ManualClock clock(Core::Runtime::UtcTime(std::chrono::hours(24 * 20000)), 60min);
    ScopedClockOverride useClock(clock);
    const auto started = clock.LocalNow();
    NativeTaskLogger task(nullptr, LoggableTaskType::LoadPackageDetails);
    EXPECT_TRUE(task.IsOpen());
    // An open task already answers a return code, -200. Whether the task has ended is told by
    // IsOpen and by the missing end time.
    EXPECT_EQ(task.ReturnCode(), -200);
    EXPECT_EQ(task.StartTime(), started);
    EXPECT_EQ(task.EndTime(), std::nullopt);

    clock.Advance(2s);
    task.Close(1);
    EXPECT_FALSE(task.IsOpen());
    EXPECT_EQ(task.ReturnCode(), 1);
    EXPECT_EQ(task.EndTime(), started + 2s);

    // Closing again overwrites code and end time.
    clock.Advance(3s);
    task.Close(0);
    EXPECT_EQ(task.ReturnCode(), 0);
    // Measured from the start, not from the first Close: 2 s and then 3 s more make 5 s.
    EXPECT_EQ(task.EndTime(), started + 5s);
}

TEST(TaskLoggerTest, AClosedLoggerRefusesEveryWrite) {
    ProcessTaskLogger process(nullptr, LoggableTaskType::ListInstalledPackages, "tool", "");
    NativeTaskLogger native(nullptr, LoggableTaskType::ListSources);
    const Lines one{"line"};
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* message;
    };
    const char* processMessage = "Attempted to write log into an already-closed ProcessTaskLogger";
    const char* nativeMessage = "Attempted to write log into an already-closed NativeTaskLogger";
    // The lambdas refer to the two loggers above, so the same table runs once while they are open
    // and again after they are closed. Each write path is listed separately, because each has to
    // make the check itself or reach code that does.
    const Case cases[] = {
        {"stdout lines", [&] { process.AddToStdOut(one); }, processMessage},
        {"stderr lines", [&] { process.AddToStdErr(one); }, processMessage},
        {"stderr text", [&] { process.AddToStdErr(std::string_view("text")); }, processMessage},
        {"info lines", [&] { native.Log(one); }, nativeMessage},
        {"info text", [&] { native.Log(std::string_view("text")); }, nativeMessage},
        {"info through the interface", [&] { static_cast<INativeTaskLogger&>(native).Log("text"); }, nativeMessage},
        {"error lines", [&] { native.Error(one); }, nativeMessage},
        {"error text", [&] { native.Error(std::string_view("text")); }, nativeMessage},
        {"error exception", [&] { native.Error(Core::IoError("x")); }, nativeMessage},
        {"error exception pointer", [&] { native.Error(std::make_exception_ptr(Core::IoError("x"))); }, nativeMessage},
        // Nothing to write, still refused.
        {"empty stderr text", [&] { process.AddToStdErr(std::string_view()); }, processMessage},
    };
    // Open, every write goes through.
    for (const auto& c : cases) {
        EXPECT_NO_THROW(c.write()) << c.name;
    }
    // Taken after the open run. Comparing with these copies at the end shows that a refused write
    // leaves nothing behind, not even part of its lines.
    const auto stdOut = process.StdOutLines();
    const auto stdErr = process.StdErrLines();
    const auto info = native.InfoLines();
    const auto errors = native.ErrorLines();

    process.Close(0);
    // Closed with a different code than the other logger: a failed task refuses writes just as a
    // successful one does.
    native.Close(-1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.write();
            ADD_FAILURE() << "no error";
        } catch (const InvalidOperationError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(process.StdOutLines(), stdOut);
    EXPECT_EQ(process.StdErrLines(), stdErr);
    EXPECT_EQ(native.InfoLines(), info);
    EXPECT_EQ(native.ErrorLines(), errors);
}

TEST(TaskLoggerTest, LineListsKeepTheNewestThousandAfterPassing1256) {
    ProcessTaskLogger task(nullptr, LoggableTaskType::ListUpdates, "tool", "");
    // Exactly at the limit nothing is cut yet. Cutting only past 1256, and then down to 1000,
    // leaves room for 256 more lines before the next cut.
    task.AddToStdOut(Numbered(1, 1256));
    EXPECT_EQ(task.StdOutLines().size(), 1256u);
    task.AddToStdOut(Numbered(1257, 1257));
    // 1257 lines cut to the newest 1000 lose the first 257, so "258" is now the oldest.
    auto lines = task.StdOutLines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "258");
    EXPECT_EQ(lines.back(), "1257");

    // Grows again to 1256 before the next cut.
    task.AddToStdOut(Numbered(1258, 1513));
    EXPECT_EQ(task.StdOutLines().size(), 1256u);
    task.AddToStdOut(Numbered(1514, 1514));
    lines = task.StdOutLines();
    ASSERT_EQ(lines.size(), 1000u);
    // 1514 - 1000 = 514 lines are gone in total, which makes "515" the first one kept.
    EXPECT_EQ(lines.front(), "515");

    // Each list on its own, the text form too.
    NativeTaskLogger native(nullptr, LoggableTaskType::OtherTask);
    std::string text;
    for (int i = 1; i <= 1257; ++i) {
        // The line feed after the last number leaves an empty piece behind it, which is dropped,
        // so the text counts as 1257 lines and is cut like the list above.
        text += std::to_string(i) + "\n";
    }
    native.Error(std::string_view(text));
    EXPECT_EQ(native.ErrorLines().size(), 1000u);
    EXPECT_EQ(native.ErrorLines().front(), "258");
    EXPECT_TRUE(native.InfoLines().empty());
}

TEST(TaskLoggerTest, TextsAreSplitAtLineFeedsAndEmptyLinesDropped) {
    struct Case {
        std::string_view text;
        Lines stored;
    };
    // Only the line feed separates. A carriage return stays in its line, so "\r" alone is a stored
    // line, and so is a single space, while pieces of length zero are dropped. A view without data
    // behaves like an empty text.
    const Case cases[] = {
        {"one", {"one"}}, {"a\r\nb\r\n", {"a\r", "b\r"}}, {"\r", {"\r"}}, {"a\n\n\nb", {"a", "b"}}, {"\n", {}},
        {"", {}},         {std::string_view(), {}},       {" ", {" "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        ProcessTaskLogger process(nullptr, LoggableTaskType::FindPackages, "tool", "");
        process.AddToStdErr(c.text);
        EXPECT_EQ(process.StdErrLines(), c.stored);
        NativeTaskLogger native(nullptr, LoggableTaskType::FindPackages);
        native.Log(c.text);
        native.Error(c.text);
        EXPECT_EQ(native.InfoLines(), c.stored);
        EXPECT_EQ(native.ErrorLines(), c.stored);
    }
    // Line lists drop their empty entries too, and are not split.
    ProcessTaskLogger process(nullptr, LoggableTaskType::FindPackages, "tool", "");
    // The caller has already divided a line list, so "a\nb" stays one entry; only entries of
    // length zero are left out.
    process.AddToStdOut(Lines{"", "a\nb", "", "\r"});
    EXPECT_EQ(process.StdOutLines(), (Lines{"a\nb", "\r"}));
    EXPECT_TRUE(process.StdInLines().empty());
}

TEST(TaskLoggerTest, SecretsNeverReachATaskLog) {
    SecretRedaction::Register("hunter2-pass");
    ProcessTaskLogger process(nullptr, LoggableTaskType::ListSources, "tool", "--password=hunter2-pass");
    process.AddToStdOut(Lines{"user hunter2-pass ok"});
    // The secret was registered in lower case. This line and the next one show that it is found in
    // any mix of upper and lower case.
    process.AddToStdErr(Lines{"HUNTER2-PASS"});
    process.AddToStdErr(std::string_view("x\nfailed for Hunter2-Pass"));
    NativeTaskLogger native(nullptr, LoggableTaskType::ListSources);
    native.Log(std::string_view("logged in with hunter2-pass"));
    // An exception is stored as its type, a colon and its message, and the message is redacted
    // like any other text.
    native.Error(Core::AccessError("denied for hunter2-pass"));

    EXPECT_EQ(process.Arguments(), "--password=<vertraulich>");
    EXPECT_EQ(process.StdOutLines(), (Lines{"user <vertraulich> ok"}));
    EXPECT_EQ(process.StdErrLines(), (Lines{"<vertraulich>", "x", "failed for <vertraulich>"}));
    EXPECT_EQ(native.InfoLines(), (Lines{"logged in with <vertraulich>"}));
    EXPECT_EQ(native.ErrorLines(), (Lines{"AccessError: denied for <vertraulich>"}));
}

TEST(TaskLoggerTest, ErrorsAreLoggedWithTheirNestedErrors) {
    NativeTaskLogger native(nullptr, LoggableTaskType::LoadPackageVersions);
    try {
        try {
            throw Core::IoError("feed unreachable\nsecond line");
        } catch (...) {
            // Attaches the IoError being handled to the new error, so the exception caught outside
            // carries both.
            std::throw_with_nested(Core::InvalidOperationError("versions failed"));
        }
    } catch (const std::exception& e) {
        // The reference is to std::exception, so the logger has to find the nested error from the
        // object itself.
        native.Error(e);
    }
    // A null pointer is neither logged nor an error: the expected lines hold no entry for it.
    native.Error(std::exception_ptr());
    native.Error(std::make_exception_ptr(std::runtime_error("plain")));
    // The nested error gets a line of its own behind the arrow. Its message contains a line feed
    // and is split like other text, so "second line" becomes a separate entry without the arrow.
    EXPECT_EQ(native.ErrorLines(), (Lines{"InvalidOperationError: versions failed", " ---> IoError: feed unreachable",
                                          "second line", "std::runtime_error: plain"}));
}

} // namespace

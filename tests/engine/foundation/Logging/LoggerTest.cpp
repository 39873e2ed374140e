/*
 * Checks the session log from both sides: the entries kept in memory and the lines written to the
 * file. The file tests fill the log to a chosen size and watch when it is moved to its old copy,
 * in one process and with child processes that compete for the rotation mutex. The size is looked
 * at on the first line and then at fixed intervals, so many tests depend on the exact number of
 * lines logged before. The fixture redirects the temporary folder, which keeps real logs out of
 * reach.
 */
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/LogSink.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/NamedMutex.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Lumapak::Core;
using Lumapak::Core::Logging::LogEntry;
using Lumapak::Core::Logging::Logger;
using VkzTest::Channel;
using VkzTest::ForkedChild;
using VkzTest::ReadFile;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

// Every case gets its own scratch folder (the log writes to the temporary folder's VKZUpdateManager:
// TMPDIR names it on Linux, TMP on Windows).
class LoggerTest : public ::testing::Test {
protected:
    // Must stay the first member: the variables and paths below are built from it. Destruction
    // runs in reverse, so the environment is restored before the folder goes.
    TempDir tmp;
    ScopedEnv tmpdir{"TMPDIR", tmp.Path().string()};
    ScopedEnv windowsTmp{"TMP", tmp.Path().string()};
    const Lumapak::Platform::ScopedCultureOverride culture{""};
    fs::path log = tmp / "VKZUpdateManager" / "session.log";
    fs::path old = tmp / "VKZUpdateManager" / "session.log.old";

    // Creates a log of exactly this many bytes, replacing an earlier one. The folder is made here
    // because no line may have been logged yet.
    void FillLog(std::uintmax_t size) {
        fs::create_directories(log.parent_path());
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        out << std::string(size, 'x');
    }
    // Only "\r\n" ends a line, so "two\nlines" counts as one. Text after the last line end is
    // reported as a failure, which catches lines that were cut off.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "the file ends inside a line";
        return lines;
    }
};

TEST_F(LoggerTest, LineFormatLevelsAndRedaction) {
    // Registered with a capital G but logged with a small one below: the secret must be replaced
    // whatever its case.
    Logging::SecretRedaction::Register("Geheim!42");
    Logger::Info("first");
    Logger::Add("notice with geheim!42 inside", Logging::LevelNotice);
    Logger::Warn("two\nlines");
    Logger::Error(InvalidDataError("The file is broken."));
    Logger::Debug(std::make_exception_ptr(TimeoutError("Too slow.")));

    const auto logs = Logger::GetLogs();
    ASSERT_EQ(logs.size(), 5u);
    // An error object and an exception pointer both become the type name, a colon and the message.
    const std::pair<std::string, int> expected[] = {
        {"first", 1},
        {"notice with <vertraulich> inside", 2},
        {"two\nlines", 3},
        {"InvalidDataError: The file is broken.", 4},
        {"TimeoutError: Too slow.", 0},
    };
    for (std::size_t i = 0; i < logs.size(); ++i) {
        EXPECT_EQ(logs[i].Content, expected[i].first);
        EXPECT_EQ(logs[i].Severity, expected[i].second);
    }
    EXPECT_LE(logs.front().Time, logs.back().Time);

    const std::string file = ReadFile(log);
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{1,2}:\d{2}:\d{2} (AM|PM)\] )");
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_search(lines[0], line));
    EXPECT_THAT(lines[0], ::testing::EndsWith("] first"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("] notice with <vertraulich> inside"));
    EXPECT_THAT(lines[2], ::testing::EndsWith("] two\nlines")); // written unchanged
    // Leaving out the first letter lets the search find the secret in either spelling.
    EXPECT_EQ(file.find("eheim"), std::string::npos);
}

TEST_F(LoggerTest, ListIsTrimmedToTenThousandByTheEntryAfterEleventhThousand) {
    for (int i = 1; i <= 11000; ++i) {
        Logger::Debug("entry " + std::to_string(i));
    }
    auto logs = Logger::GetLogs();
    ASSERT_EQ(logs.size(), 11000u);
    EXPECT_EQ(logs.front().Content, "entry 1");

    // Reaching 11000 does not trim yet. The next entry cuts the list to the newest 10000, so the
    // oldest one left is 11001 - 10000 + 1 = 1002.
    Logger::Debug("entry 11001");
    logs = Logger::GetLogs();
    ASSERT_EQ(logs.size(), 10000u);
    EXPECT_EQ(logs.front().Content, "entry 1002");
    EXPECT_EQ(logs.back().Content, "entry 11001");
}

TEST_F(LoggerTest, RotatesAtExactlyTheLimitNotOneByteLess) {
    for (const std::uintmax_t size : {Logger::SessionLogLimit - 1, Logger::SessionLogLimit}) {
        FillLog(size);
        // The old copy is removed in each round, so its existence below speaks for this round
        // alone. Removing a file that is not there is no error.
        fs::remove(old);
        const bool due = size >= Logger::SessionLogLimit;
        EXPECT_EQ(Logger::RotateLogFileIfTooLarge(log, Logger::SessionLogLimit, 100ms), due) << size;
        EXPECT_EQ(fs::exists(old), due) << size;
        EXPECT_EQ(fs::exists(log), !due) << size;
    }
    // Through the log itself: the first line of the process checks.
    FillLog(Logger::SessionLogLimit - 1);
    fs::remove(old);
    Logger::Info("first");
    EXPECT_FALSE(fs::exists(old));
    // The size is checked before the line is added, so a log one byte short of the limit may grow
    // past it and stays in place until the next check.
    EXPECT_GT(fs::file_size(log), Logger::SessionLogLimit);
}

TEST_F(LoggerTest, FirstLineChecksTheSizeAndThenEvery201stLine) {
    FillLog(Logger::SessionLogLimit);
    WriteFile(old, "older copy");
    Logger::Info("line 1");
    EXPECT_EQ(fs::file_size(old), Logger::SessionLogLimit); // the older copy is replaced
    ASSERT_EQ(Lines(ReadFile(log)).size(), 1u);

    // Grown past the limit again: lines 2 to 201 go in without a check, line 202 is checked.
    fs::remove(old);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << std::string(Logger::SessionLogLimit, 'y') << "\r\n";
    }
    for (int i = 2; i <= 201; ++i) {
        Logger::Info("line " + std::to_string(i));
    }
    EXPECT_FALSE(fs::exists(old));
    Logger::Info("line 202");
    ASSERT_TRUE(fs::exists(old));
    EXPECT_THAT(ReadFile(old), ::testing::EndsWith("] line 201\r\n"));
    const auto lines = Lines(ReadFile(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("] line 202"));
}

TEST_F(LoggerTest, RotationIsSkippedWhileAnotherProcessHoldsTheMutex) {
    FillLog(Logger::SessionLogLimit);
    Channel locked;
    Channel release;
    // The child reports only once it holds the mutex, so the parent's line is certain to be logged
    // while the rotation is blocked. The exit code 2 tells a failed lock from a clean run.
    ForkedChild holder([&] {
        std::error_code error;
        auto mutex = Lumapak::Platform::NamedMutex::Open(Logger::SessionLogRotationMutexName(), error);
        if (!mutex || !mutex->TryLockFor(1s)) {
            return 2;
        }
        locked.Send();
        release.Receive();
        return 0;
    });
    locked.Receive();
    Logger::Info("written anyway");
    EXPECT_FALSE(fs::exists(old));
    // Skipping the filler, which is exactly as long as the limit, leaves only what was appended
    // after it.
    EXPECT_EQ(Lines(ReadFile(log).substr(Logger::SessionLogLimit)).size(), 1u);
    // The child waits for this signal before it exits, so it has to be sent before Wait, or both
    // processes would wait for each other.
    release.Send();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(Logger::GetLogs().back().Content, "written anyway");
}

TEST_F(LoggerTest, TwoProcessesRotateOnceAndLoseNoLine) {
    // Windows places every write of a handle that may only append (FILE_APPEND_DATA without
    // FILE_WRITE_DATA) at the end in one step; wine 8 finds the end and writes there in two, so
    // lines of two processes written at once overwrite each other at one offset.
    VKZ_SKIP_UNDER_WINE("it does not append atomically through an append-only handle");
    // A full log when both start: exactly one of them moves it; every line of both lands whole
    // in the new file.
    FillLog(Logger::SessionLogLimit);
    constexpr int kLines = 1000;
    Channel go;
    // Returns the work for one child. It starts with a wait, so that both children exist before
    // the first line is written and meet the full log together.
    auto writer = [&](const char* name) {
        return [&go, name] {
            go.Receive();
            for (int i = 0; i < kLines; ++i) {
                Logger::Info(std::string(name) + " " + std::to_string(i) + " " + std::string(200, 'z'));
            }
            return 0;
        };
    };
    ForkedChild a(writer("A"));
    ForkedChild b(writer("B"));
    // One signal for each child, as a child takes one before it starts.
    go.Send();
    go.Send();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);

    // The old copy must hold the filler and nothing else. A second rotation would have replaced it
    // with a file of log lines.
    EXPECT_EQ(ReadFile(old), std::string(Logger::SessionLogLimit, 'x'));
    std::map<std::string, int> next;
    // The whole line has to match, including exactly 200 z, so a line torn or mixed with one of
    // the other process is found.
    const std::regex shape(R"(\[[^\]]+\] ([AB]) (\d+) z{200})");
    const auto lines = Lines(ReadFile(log));
    ASSERT_EQ(lines.size(), 2u * kLines);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        // The counter for a name starts at 0 and rises with its lines, so a lost, doubled or
        // swapped line breaks the sequence. The totals below also catch lines missing at the end.
        EXPECT_EQ(std::stoi(m[2]), next[m[1]]++) << "lines of one process stay in order";
    }
    EXPECT_EQ(next["A"], kLines);
    EXPECT_EQ(next["B"], kLines);
}

TEST_F(LoggerTest, LineIsLostSilentlyWhenTheScratchFolderCannotBeMade) {
    Logger::Info("before");
    // A plain file takes the place of the temporary folder, so no folder can be created beneath
    // it.
    WriteFile(tmp / "not-a-folder", "");
    {
        // These lie over the fixture's variables and put them back when the block ends.
        ScopedEnv broken("TMPDIR", (tmp / "not-a-folder").string());
        ScopedEnv brokenOnWindows("TMP", (tmp / "not-a-folder").string());
        EXPECT_NO_THROW(Logger::Warn("kept in memory"));
    }
    EXPECT_EQ(Logger::GetLogs().back().Content, "kept in memory");
    EXPECT_EQ(Logger::GetLogs().back().Severity, Logging::LevelWarn);
    // Not written to the file still open in the folder of before; the next line finds it again.
    Logger::Info("after");
    EXPECT_THAT(Lines(ReadFile(log)),
                ::testing::ElementsAre(::testing::EndsWith("] before"), ::testing::EndsWith("] after")));
}

// A file moved away by another process's rotation keeps the lines written to it until the next
// size check, which starts the new file.
TEST_F(LoggerTest, FileMovedAwayIsReopenedAtTheNextSizeCheck) {
    Logger::Info("line 1");
    fs::rename(log, tmp / "moved.log");
    for (int i = 2; i <= 202; ++i) {
        Logger::Info("line " + std::to_string(i));
    }
    const auto moved = Lines(ReadFile(tmp / "moved.log"));
    ASSERT_EQ(moved.size(), 201u);
    EXPECT_THAT(moved.back(), ::testing::EndsWith("] line 201"));
    EXPECT_THAT(Lines(ReadFile(log)), ::testing::ElementsAre(::testing::EndsWith("] line 202")));
}

TEST_F(LoggerTest, SinkOfItsOwnTakesTheLinesWhileItIsInPlace) {
    TempDir folder;
    // The sink asks this function for its folder, so the folder is declared first and outlives it.
    // The sink below has no such function and keeps its entries in memory only, which is why its
    // log path is empty.
    Logging::LogSink own([&] { return folder.Path(); });
    Logging::LogSink memoryOnly;
    {
        Logging::ScopedLogSinkOverride useOwn(own);
        Logger::Info("own line");
        {
            // Overrides nest: the innermost one takes the lines, and leaving its block brings the
            // outer one back.
            Logging::ScopedLogSinkOverride useMemory(memoryOnly);
            Logger::Info("memory line");
            EXPECT_EQ(Logger::SessionLogPath(), fs::path());
        }
        EXPECT_EQ(Logger::SessionLogPath(), folder / "session.log");
    }
    Logger::Info("process line");

    ASSERT_EQ(own.Entries().size(), 1u);
    EXPECT_EQ(own.Entries()[0].Content, "own line");
    ASSERT_EQ(memoryOnly.Entries().size(), 1u);
    EXPECT_EQ(memoryOnly.Entries()[0].Content, "memory line");
    // Only the line logged outside both overrides is here, so a redirected line goes to its sink
    // and not to the process log as well.
    ASSERT_EQ(Logger::GetLogs().size(), 1u);
    EXPECT_EQ(Logger::GetLogs()[0].Content, "process line");
    EXPECT_THAT(Lines(ReadFile(folder / "session.log")), ::testing::ElementsAre(::testing::EndsWith("] own line")));
    EXPECT_THAT(Lines(ReadFile(log)), ::testing::ElementsAre(::testing::EndsWith("] process line")));
}

TEST(LoggerRotationMutex, NameIsPerUser) {
    EXPECT_THAT(Logger::SessionLogRotationMutexName(),
                ::testing::StartsWith("MorvaneSolutions.VKZUpdateManager.SessionLogRotation."));
    // The name must be longer than the fixed prefix; a bare prefix would be the same for all
    // users.
    EXPECT_GT(Logger::SessionLogRotationMutexName().size(),
              std::string_view("MorvaneSolutions.VKZUpdateManager.SessionLogRotation.").size());
}

} // namespace

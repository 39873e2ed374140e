// Process cases that hold to Linux itself: descriptors, signals, process groups and sessions,
// zombies, and pipes made by the test.
#include "Lumapak/Platform/Process.h"

#include "ProcessRuns.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Lumapak::Platform::Process;
using Lumapak::Platform::ProcessInputWriter;
using Lumapak::Platform::ProcessOutputReader;
using Lumapak::Platform::ProcessStartInfo;
using Lumapak::Platform::ProcessStateError;
using Lumapak::Platform::ReadStatus;
using PlatformTest::ReadAll;
using PlatformTest::Run;
using PlatformTest::RunToEnd;
using VkzTest::IsProcessRunning;
using VkzTest::TempDir;
using VkzTest::WriteExecutable;

namespace fs = std::filesystem;

namespace {

// Checks the parts of Process and ProcessOutputReader that rest on Linux, with small scripts and
// with pipes made by the test. The process cases write a script into a temporary folder, start it,
// and judge it by its exit code, its /proc entry or a pid it left in a file. What another process
// does in its own time is awaited by polling against a deadline. The PipeReader cases start no
// child: the fixture keeps the writing end of a pipe and gives the reading end to a reader. There
// Open comes first, then Send, and a read to the end can finish only after End.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look after the deadline, since the condition may have come true while this
            // thread was asleep or held up.
            return condition();
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Starts `script` (written into `dir`) with the streams redirected.
ProcessStartInfo ScriptStart(const TempDir& dir, const std::string& name, const std::string& script) {
    const auto path = dir / name;
    // Callers pass only the shell body; the interpreter line goes in front so that the kernel can
    // run the file by its path.
    WriteExecutable(path, "#!/bin/sh\n" + script);
    ProcessStartInfo info;
    info.FileName = path;
    info.RedirectStandardInput = true;
    info.RedirectStandardOutput = true;
    info.RedirectStandardError = true;
    return info;
}

// Waits until the file holds a number. A missing or still empty file makes the extraction fail,
// which counts as "not yet", because the shell creates the file before echo writes into it. On a
// timeout the test is marked as failed and 0 comes back.
int ReadPid(const fs::path& file) {
    int pid = 0;
    EXPECT_TRUE(Eventually([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid);
    })) << "no pid in "
        << file;
    return pid;
}

// Keeps a sleeper from outliving a failed test. The check for a positive pid matters: ReadPid
// gives 0 when it found nothing, and kill with 0 would signal the test's own process group.
void KillLeftover(int pid) {
    if (pid > 0 && IsProcessRunning(pid)) {
        ::kill(pid, SIGKILL);
    }
}

// The shell signals itself, so the child ends by a signal and not by an exit status. The expected
// code is 128 plus the signal's number: 143 for SIGTERM (15) and 137 for SIGKILL (9).
TEST(Process, SignalsGiveTheirExitCodes) {
    TempDir dir;
    const struct {
        const char* script;
        int code;
    } cases[] = {
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunToEnd(ScriptStart(dir, "exit", std::string(c.script) + "\n")).exitCode, c.code) << c.script;
    }
}

// The file exists, so the refusal must be about permission and not about a missing file. A start
// that throws must also leave the object unstarted.
TEST(Process, AFileWithoutTheRightToRunIsRefused) {
    TempDir dir;
    VkzTest::WriteFile(dir / "plain", "not a program");
    ProcessStartInfo notExecutable;
    notExecutable.FileName = dir / "plain";
    Process process(notExecutable);
    try {
        process.Start();
        ADD_FAILURE() << "started " << process.StartInfo().FileName;
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied) << e.what();
    }
    EXPECT_FALSE(process.HasStarted());
}

TEST(Process, AChildGetsNoDescriptorOfOursBeyondItsStandardStreams) {
    TempDir dir;
    // As a library might open one: without close-on-exec.
    const int held = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    // The script asks for 0, 1, 2 and the held number by name instead of listing the folder,
    // because a shell may have further descriptors of its own, such as the one it reads its script
    // from.
    auto info = ScriptStart(dir, "fds",
                            "for fd in 0 1 2 " + std::to_string(held) +
                                "; do if [ -e /proc/$$/fd/$fd ]; then printf '%s ' $fd; fi; done\n");
    const auto run = RunToEnd(info);
    ::close(held);
    EXPECT_EQ(run.output, "0 1 2 ");
}

TEST(Process, KillingTheTreeReachesGrandchildrenOfALiveChild) {
    TempDir dir;
    const auto pidFile = dir / "grandchild.pid";
    // Deaf to the hang-up that an orphaned, stopped group gets, so only a kill ends it; it tells
    // its pid only once it has left the child's process group, so only parent links find it.
    WriteExecutable(dir / "grandchild",
                    "#!/bin/sh\ntrap '' HUP\necho $$ > \"" + pidFile.string() + "\"\nexec sleep 60\n");
    // setsid moves the process out of the child's group, and execv keeps its pid, so it is still a
    // direct child of the root script when it writes that pid. setsid would fail for a group
    // leader, which a background job of a non-interactive shell is not.
    WriteExecutable(dir / "detach",
                    "#!/usr/bin/python3\nimport os, sys\nos.setsid()\nos.execv(sys.argv[1], sys.argv[1:])\n");
    // The root script stays alive in its own sleep, so the parent link to the grandchild is intact
    // when Kill runs.
    auto info = ScriptStart(
        dir, "root", "\"" + (dir / "detach").string() + "\" \"" + (dir / "grandchild").string() + "\" &\nsleep 60\n");
    Process process(info);
    process.Start();
    const int grandchild = ReadPid(pidFile);
    // Without this, a grandchild that never ran would pass the later check that it is gone.
    ASSERT_TRUE(Eventually([&] { return IsProcessRunning(grandchild); }));
    process.Kill(true);
    process.WaitForExit();
    EXPECT_EQ(process.ExitCode(), 128 + SIGKILL);
    // The grandchild is not a child of this process and cannot be waited for, so its end is found
    // by polling.
    EXPECT_TRUE(Eventually([&] { return !IsProcessRunning(grandchild); }));
    KillLeftover(grandchild);
}

TEST(Process, KillingTheTreeWhenTheProcessesCannotBeListedStillKillsTheChild) {
    VKZ_SKIP_UNDER_ASAN("with no descriptor left, the undefined-behaviour checks cannot read the object "
                        "they check and report a valid one as bad");
    TempDir dir;
    WriteExecutable(dir / "wait", "#!/bin/sh\nexec sleep 60\n");
    ProcessStartInfo info;
    info.FileName = dir / "wait";
    Process process(info);
    // The start comes before the limit is lowered, because a child inherits the limits in force
    // when it starts.
    process.Start();
    // No room for another descriptor, so /proc cannot be opened.
    const int lowestFree = ::dup(STDIN_FILENO);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // A soft limit of n allows descriptor numbers up to n - 1. With 0 to 2 in use, dup gives 3,
    // the limit becomes 3 and nothing more can be opened, while open descriptors go on working.
    // The hard limit is untouched, so the old value can be set again without special rights.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    bool raised = false;
    try {
        process.Kill(true);
    } catch (const std::system_error&) {
        // Only noted here: the checks wait until the limit is restored, as a test left early would
        // leave the whole test process unable to open files.
        raised = true;
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The wait has a limit because a child that was stopped and never killed would otherwise hang
    // the test.
    const bool exited = process.WaitForExit(10s);
    // A negative pid addresses the process group of that number, and SIGKILL ends even stopped
    // processes.
    if (!exited) {
        ::kill(-process.Id(), SIGKILL);
    }
    EXPECT_TRUE(raised);
    ASSERT_TRUE(exited) << "the child was left stopped";
    EXPECT_EQ(process.ExitCode(), 128 + SIGKILL);
}

// Nothing here waits for the child. A zombie keeps its /proc entry until it is reaped, so the
// entry going away shows that the child has ended and has been reaped too.
TEST(Process, ADroppedProcessObjectLeavesNoZombie) {
    TempDir dir;
    WriteExecutable(dir / "quick", "#!/bin/sh\nsleep 0.1\n");
    int pid = 0;
    {
        ProcessStartInfo info;
        info.FileName = dir / "quick";
        Process process(info);
        process.Start();
        pid = process.Id();
    }
    EXPECT_TRUE(Eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

// Decoding, straight over a pipe.
class PipeReader : public ::testing::Test {
protected:
    std::shared_ptr<ProcessOutputReader> Open(const std::string& encoding = "") {
        int fds[2];
        // Close-on-exec keeps the writing end out of any child started meanwhile, which would hold
        // back the end of the stream. Only one writing end is remembered, so End must come before
        // the next Open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        write_ = fds[1];
        return std::make_shared<ProcessOutputReader>(fds[0], encoding);
    }
    // The texts sent are far smaller than a pipe holds, so each write goes through whole with
    // nobody reading yet.
    void Send(std::string_view bytes) {
        ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the only writing end lets the reader see the end of the stream. The -1 stops the
    // destructor from closing the number again, when it might belong to another file.
    void End() {
        ::close(write_);
        write_ = -1;
    }
    ~PipeReader() override {
        if (write_ >= 0) {
            ::close(write_);
        }
    }
    int write_ = -1;
};

TEST_F(PipeReader, DecodesTheChosenEncoding) {
    // Expected texts are UTF-8, where EF BF BD is U+FFFD, the mark for a bad character. In
    // windows-1252 the byte 80 is the euro sign, so E2 82 AC is expected. The UTF-16 row gives its
    // length because a plain literal would end at the zero byte. Literals are split after a hex
    // escape when the next letter would be read as another hex digit.
    const struct {
        const char* encoding;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"UTF-8",
         "a\xFF"
         "b\xE2\x82",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"}, // bad byte, cut-off end
        {"windows-1252", "\x80\xE4", "\xE2\x82\xAC\xC3\xA4"},
        {"ibm-850", "\x81\x9A", "\xC3\xBC\xC3\x9C"},
        {"UTF-16LE", std::string("a\0\xAC\x20", 4), "a\xE2\x82\xAC"},
        // Multi-byte tables whose own substitute would be U+001A.
        {"Shift_JIS",
         "a\xFD"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"EUC-JP", "a\xA4", "a\xEF\xBF\xBD"},
        // A byte-order mark is dropped only where the output starts.
        {"", "\xEF\xBB\xBFok\xEF\xBB\xBF", "ok\xEF\xBB\xBF"},
        {"UTF-8", "\xEF\xBB\xBF", ""},
        {"UTF-8", "\xEF\xBBx", "\xEF\xBF\xBDx"}, // a cut-off mark is one bad character
    };
    for (const auto& c : cases) {
        auto reader = Open(c.encoding);
        Send(c.bytes);
        End();
        EXPECT_EQ(ReadAll(*reader), c.text) << c.encoding;
    }
}

// The euro sign E2 82 AC comes in two writes. The first read gives only x and holds E2 82 back;
// the second completes it. Read appends to the text, so x is still in front afterwards.
TEST_F(PipeReader, ACharacterSplitAcrossWritesArrivesWhole) {
    auto reader = Open();
    Send("x\xE2\x82");
    std::string text;
    ASSERT_EQ(reader->Read(text, 4096), ReadStatus::Data);
    EXPECT_EQ(text, "x");
    Send("\xAC");
    End();
    ASSERT_EQ(reader->Read(text, 4096), ReadStatus::Data);
    EXPECT_EQ(text, "x\xE2\x82\xAC");
    EXPECT_EQ(reader->Read(text, 4096), ReadStatus::EndOfStream);
}

// Each row is cut in two at every position, both ends included, and is also sent byte by byte. The
// five bytes of the first row make six cuts and one run in five pieces, and all seven must give
// "ok".
TEST_F(PipeReader, TextSplitAcrossReadsAnywhereDecodesAsAWhole) {
    const std::string bad = "\xEF\xBF\xBD";
    // A broken-off but valid start gives one U+FFFD, so E2 82 before x gives one. A0 can never
    // follow ED, so each byte of ED A0 80 is bad by itself and gives three.
    const struct {
        const char* encoding;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", "\xEF\xBB\xBFok", "ok"},
        {"", "\xEF\xBBx", bad + "x"},
        {"", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"", "a\xE2\x82x", "a" + bad + "x"},
        {"", "\xF0\x9F\x98\x80z", "\xF0\x9F\x98\x80z"},
        {"", "\xC3\xA4\xFF\xC3\xA4", "\xC3\xA4" + bad + "\xC3\xA4"},
        {"", "\xED\xA0\x80", bad + bad + bad}, // a surrogate's code is no character
        {"", "\xF4\x90\x80\x80", bad + bad + bad + bad}, // beyond U+10FFFF
        {"", "\x80\xC3", bad + bad}, // a stray trail byte, a cut-off end
        {"UTF-16LE", std::string("a\0\xAC\x20", 4), "a\xE2\x82\xAC"},
    };
    // Reads everything the pipe holds now: a read that found only the start of a character ends
    // at the (already requested) stop instead of waiting for the rest.
    std::stop_source stopped;
    stopped.request_stop();
    const auto drain = [&](ProcessOutputReader& reader, std::string& text) {
        while (reader.Read(text, 4096, stopped.get_token()) == ReadStatus::Data) {
        }
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> splits;
        for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
            splits.push_back({c.bytes.substr(0, at), c.bytes.substr(at)});
        }
        std::vector<std::string> single;
        for (const char byte : c.bytes) {
            single.emplace_back(1, byte);
        }
        splits.push_back(single);
        for (const auto& pieces : splits) {
            auto reader = Open(c.encoding);
            std::string text;
            for (const auto& piece : pieces) {
                if (!piece.empty()) {
                    Send(piece);
                    drain(*reader, text);
                }
            }
            End();
            // This read has no stop token, so it runs to the end of the stream and picks up what a
            // cut-off character turns into.
            text += ReadAll(*reader);
            EXPECT_EQ(text, c.text) << c.encoding << " in " << pieces.size() << " pieces, first of "
                                    << pieces.front().size();
        }
    }
}

TEST_F(PipeReader, ReadsAreBoundedInUtf16Units) {
    const std::string input = "ab\xF0\x9F\x98\x80"
                              "c\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                              "de";
    // Code-point starts and UTF-16 units of a piece of valid UTF-8.
    const auto units = [](const std::string& text) {
        std::size_t n = 0;
        for (const unsigned char c : text) {
            // A byte that is not of the form 10xxxxxx starts a code point and counts one; a lead
            // byte from F0 up starts one beyond U+FFFF and counts one more. C3 A4 gives 1, F0 9F
            // 98 80 gives 2, and the whole input gives 13.
            n += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
        }
        return n;
    };
    // At a limit of 1 a four-byte character cannot fit, yet it must be handed out whole, or
    // reading would never get past it.
    for (const std::size_t limit : {1u, 2u, 3u, 5u, 4096u}) {
        auto reader = Open();
        Send(input);
        End();
        std::string joined;
        std::string piece;
        std::size_t reported = 0;
        while (reader->Read(piece, limit, {}, &reported) == ReadStatus::Data) {
            EXPECT_EQ(reported, units(piece)) << limit;
            // Whole characters only, never more than the limit unless one character is more.
            EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << limit;
            EXPECT_TRUE(units(piece) <= limit || (piece.size() == 4 && units(piece) == 2)) << limit << ": " << piece;
            joined += piece;
            piece.clear();
        }
        EXPECT_EQ(joined, input) << limit;
    }

    // A limit as large as the type allows, after a read that left text waiting.
    auto unbounded = Open();
    Send("abcdef");
    End();
    std::string all;
    ASSERT_EQ(unbounded->Read(all, 1), ReadStatus::Data);
    // The first read took "a" and five characters are waiting. Adding anything to this limit would
    // wrap round to a small number, and the rest must still come in one read.
    ASSERT_EQ(unbounded->Read(all, std::numeric_limits<std::size_t>::max()), ReadStatus::Data);
    EXPECT_EQ(all, "abcdef");

    auto single = Open();
    Send("ab\xF0\x9F\x98\x80"
         "c\xC3\xA4");
    End();
    std::vector<std::string> pieces;
    std::string piece;
    while (single->Read(piece, 1) == ReadStatus::Data) {
        pieces.push_back(piece);
        piece.clear();
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "\xF0\x9F\x98\x80", "c", "\xC3\xA4"}));
}

// The pipe stays open and empty, so only the stop can end this read.
TEST_F(PipeReader, AStopEndsAWaitingRead) {
    auto reader = Open();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    std::string text;
    EXPECT_EQ(reader->Read(text, 4096, stop.get_token()), ReadStatus::Stopped);
    stopper.join();
    // The reader stays usable.
    Send("later");
    End();
    EXPECT_EQ(ReadAll(*reader), "later");
}

} // namespace

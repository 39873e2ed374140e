/*
 * Tests how a second start of the program hands its arguments to the instance already running:
 * they are joined into one message, written to a local socket named after user and session, read
 * there and passed on to the UI thread. The forwarding tests run the listener inside the test
 * process, so one process is both client and server. Arguments show up in received_ only after
 * events are pumped, so the tests wait with PumpUntil before they look. Time limits and retry
 * pauses run on a test clock advanced by hand, while faked ids stand for other users and logins.
 */
#include "ProgramRun.h"
#include "WindowTestSupport.h"

#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"
#include "VKZ/UpdateManager/Desktop/Program.h"
#include "VKZ/UpdateManager/Desktop/SingleInstanceRedirector.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/NamedMutex.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Platform = Lumapak::Platform;
using namespace std::chrono_literals;
using VKZ::UpdateManager::SingleInstanceRedirector;
using VkzDesktopTest::WindowFixture;
using Arguments = std::vector<std::string>;

TEST(SingleInstanceMessage, JoinsWithLineFeedsAndSplitsDroppingEmptyEntries) {
    struct Case {
        Arguments sent;
        std::string message;
        Arguments received;
    };
    // The way there and back is not lossless: an empty entry is dropped, and an argument holding a
    // line feed arrives as two. A carriage return is kept as part of its argument, and two empty
    // arguments, sent as a single line feed, arrive as none.
    for (const Case& c : std::vector<Case>{
             {{}, "", {}},
             {{"vkzupdatemanager://updates"}, "vkzupdatemanager://updates", {"vkzupdatemanager://updates"}},
             {{"a b", "", "c"}, "a b\n\nc", {"a b", "c"}},
             {{"zwei\nZeilen"}, "zwei\nZeilen", {"zwei", "Zeilen"}},
             {{"cr\r", "x"}, "cr\r\nx", {"cr\r", "x"}},
             {{"", ""}, "\n", {}},
         }) {
        EXPECT_EQ(SingleInstanceRedirector::JoinMessage(c.sent), c.message);
        EXPECT_EQ(SingleInstanceRedirector::SplitMessage(c.message), c.received) << c.message;
    }
    EXPECT_EQ(SingleInstanceRedirector::SplitMessage("\xEF\xBB\xBFmit BOM"), Arguments{"mit BOM"});
}

TEST(SingleInstanceNames, ArePipeNamePlusUserAndTheSocketAddsTheSession) {
    const auto pipe = SingleInstanceRedirector::BuildPipeName();
    EXPECT_EQ(pipe, "Lumapak_Pipe_MorvaneSolutions.VKZUpdateManager.MainInterface_" + Platform::UserName());
    // The session number keeps two logins of one user on separate sockets. The mutex name has no
    // such number; its Local prefix ties it to the session.
    EXPECT_EQ(SingleInstanceRedirector::SocketName(), pipe + "." + std::to_string(Platform::CurrentSessionId()));
    EXPECT_EQ(VKZ::UpdateManager::Program::MutexName(),
              "Local\\MorvaneSolutions.VKZUpdateManager." + Platform::UserName());
}

// A listener of this process and what reached the UI thread.
class SingleInstanceForwarding : public WindowFixture {
protected:
    void SetUp() override {
        // The callback is expected on the thread of context_, which is the test's own, so
        // received_ needs no lock.
        SingleInstanceRedirector::StartListener(context_, [this](Arguments arguments) {
            EXPECT_EQ(QThread::currentThread(), context_.thread());
            received_.push_back(std::move(arguments));
        });
        // The listener claims its socket on its own thread.
        ASSERT_TRUE(PumpUntil([] { return SingleInstanceRedirector::IsListening(); }));
    }
    // The window stops the listener when it goes; the tests' listener has no window.
    void TearDown() override { SingleInstanceRedirector::StopListener(); }
    // Writes raw bytes as a client that skips the client's own checks.
    static void SendRaw(const std::string& bytes) {
        auto socket = Platform::ConnectLocalSocket(SingleInstanceRedirector::SocketName());
        ASSERT_TRUE(socket.has_value());
        try {
            socket->Write(std::as_bytes(std::span(bytes)));
        } catch (const std::system_error&) {
            // The listener may close a refused connection before everything is written.
        }
        // Closing ends the message; until then the listener goes on reading.
        socket->Close();
    }

    QObject context_;
    std::vector<Arguments> received_;
};

TEST_F(SingleInstanceForwarding, DeliversEachForwardOnceOnTheUiThread) {
    // Both forwards are under way before either is awaited and may arrive in either order, hence
    // the sort, which puts "--tray" before "vkzupdatemanager". Of the four arguments of the first,
    // the empty one is dropped.
    auto first = SingleInstanceRedirector::ForwardToFirstInstanceAsync({"--tray", "mit Leerzeichen", "", "x"});
    auto second = SingleInstanceRedirector::ForwardToFirstInstanceAsync({"vkzupdatemanager://updates"});
    EXPECT_TRUE(first.Get());
    EXPECT_TRUE(second.Get());
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
    std::sort(received_.begin(), received_.end());
    EXPECT_EQ(received_[0], (Arguments{"--tray", "mit Leerzeichen", "x"}));
    EXPECT_EQ(received_[1], (Arguments{"vkzupdatemanager://updates"}));
}

TEST_F(SingleInstanceForwarding, RefusesAMessageOverTheCapAndTakesOneAtIt) {
    SendRaw(std::string(SingleInstanceRedirector::MaxMessageBytes + 1, 'a'));
    ASSERT_TRUE(PumpUntil([&] { return Logged("SingleInstanceRedirector read error: "); }));
    SendRaw(std::string(SingleInstanceRedirector::MaxMessageBytes, 'b'));
    ASSERT_TRUE(PumpUntil([&] { return !received_.empty(); }));
    ASSERT_EQ(received_.size(), 1u) << "nothing of the refused message arrived";
    EXPECT_EQ(received_[0], Arguments{std::string(SingleInstanceRedirector::MaxMessageBytes, 'b')});
}

TEST_F(SingleInstanceForwarding, RefusesAClientOfAnotherUser) {
    // This process now answers for another user, so the client (the same process) is a stranger.
    Platform::SetFakeUserSid(Platform::FakeUserSid{"S-1-22-1-4242"});
    // Raw bytes leave out the client's own check of the user, so it is the listener that has to
    // refuse.
    SendRaw("vkzupdatemanager://updates");
    ASSERT_TRUE(PumpUntil([&] { return Logged("SingleInstanceRedirector read error: "); }));
    Platform::SetFakeUserSid(std::nullopt);
    // Runs whatever was queued for the UI thread, so that an empty received_ means something.
    QApplication::processEvents();
    EXPECT_TRUE(received_.empty());
    // And the client refuses to write to a listener of another user.
    Platform::SetFakeUserSid(Platform::FakeUserSid{"S-1-22-1-4242"});
    auto forward = SingleInstanceRedirector::ForwardToFirstInstanceAsync({"x"});
    while (!forward.IsCompleted()) {
        // Time moves on only while the client waits between its attempts.
        VkzTest::WaitUntil([&] { return clock_.SleeperCount() > 0 || forward.IsCompleted(); });
        clock_.Advance(SingleInstanceRedirector::RetryPause);
    }
    Platform::SetFakeUserSid(std::nullopt);
    EXPECT_FALSE(forward.Get());
    EXPECT_TRUE(Logged("Could not forward args to first instance: the listener runs as another user"));
}

TEST_F(SingleInstanceForwarding, ReadsAtMostFourConnectionsAtOnceEachWithinFiveSeconds) {
    const auto name = SingleInstanceRedirector::SocketName();
    std::vector<Platform::LocalSocket> silent;
    for (int i = 0; i < SingleInstanceRedirector::MaxHandlers; ++i) {
        auto socket = Platform::ConnectLocalSocket(name);
        ASSERT_TRUE(socket.has_value()) << i;
        silent.push_back(std::move(*socket));
    }
    // A fifth client waits in the queue: nobody takes it while four are read.
    std::stop_source giveUp;
    // The timer sleeps in real time, not on the test clock. After 300 ms its token ends the
    // connect below, which would otherwise go on waiting for a free place.
    std::jthread timer([&] {
        std::this_thread::sleep_for(300ms);
        giveUp.request_stop();
    });
    EXPECT_FALSE(Platform::ConnectLocalSocket(name, giveUp.get_token()).has_value());
    // One ends its message (empty), which frees its place.
    silent.back().Close();
    silent.pop_back();
    auto fifth = Platform::ConnectLocalSocket(name);
    ASSERT_TRUE(fifth.has_value());
    fifth->Write(std::as_bytes(std::span(std::string_view("fünfter"))));
    fifth->Close();
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
    std::sort(received_.begin(), received_.end());
    EXPECT_EQ(received_[0], Arguments{});
    EXPECT_EQ(received_[1], Arguments{"fünfter"});
    // The three that send nothing are given up after 5 s, each logged.
    const auto readErrors = [] {
        const auto logs = VkzTest::LogTexts();
        return std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
            return line.starts_with("SingleInstanceRedirector read error: ");
        });
    };
    // The clock has stood still since the sockets connected, so this brings the reads to 4999 ms,
    // where none may be given up. One more millisecond reaches 5000 and ends the three left of the
    // four silent ones.
    clock_.Advance(SingleInstanceRedirector::TimeLimit - 1ms);
    QApplication::processEvents();
    EXPECT_EQ(readErrors(), 0);
    clock_.Advance(1ms);
    EXPECT_TRUE(PumpUntil([&] { return readErrors() == 3; })) << readErrors();
    EXPECT_EQ(received_.size(), 2u);
}

TEST_F(SingleInstanceForwarding, StoppingEndsTheReadsStillRunningSoNothingReachesTheContextAfterwards) {
    auto socket = Platform::ConnectLocalSocket(SingleInstanceRedirector::SocketName());
    ASSERT_TRUE(socket.has_value());
    socket->Write(std::as_bytes(std::span(std::string_view("vkzupdatemanager://updates"))));
    ASSERT_TRUE(PumpUntil([] { return SingleInstanceRedirector::RunningHandlers() == 1; }));
    // The call returns once the running handler has ended. TearDown calls it again, so a second
    // stop has to be harmless.
    SingleInstanceRedirector::StopListener();
    EXPECT_EQ(SingleInstanceRedirector::RunningHandlers(), 0) << "the stop waited for the read";
    EXPECT_FALSE(SingleInstanceRedirector::IsListening()) << "the name was given back";
    // The message ends only now, after its listener's owner may be gone.
    socket->Close();
    QApplication::processEvents();
    EXPECT_TRUE(received_.empty());
    EXPECT_TRUE(Logged("SingleInstanceRedirector read error: the listener stopped"));
}

TEST_F(SingleInstanceForwarding, TheProgramStartedAgainForwardsItsArgumentsAndEnds) {
    std::error_code error;
    // The test holds the program's mutex and so plays the first instance; a start then forwards
    // its arguments and returns 0.
    auto mutex = Platform::NamedMutex::Open(VKZ::UpdateManager::Program::MutexName(), error);
    ASSERT_TRUE(mutex.has_value()) << error.message();
    ASSERT_TRUE(mutex->TryLockFor(0ms));
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({"vkzupdatemanager://updates"}), 0);
    // A start without arguments is forwarded too, as an empty list. The runs follow one another,
    // so the order of arrival is checked without a sort.
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({}), 0);
    ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
    EXPECT_EQ(received_[0], Arguments{"vkzupdatemanager://updates"});
    EXPECT_EQ(received_[1], Arguments{});
}

// The first instance runs in another login of the same user: its mutex and its listener are that
// login's, so a start here neither waits for a listener it cannot reach nor ends unseen; it runs
// (and, the workspace being held by the first instance, fails with 1).
TEST(SingleInstanceSessions, AStartFromAnotherLoginRunsOnItsOwn) {
    const std::uint32_t here = Platform::CurrentSessionId();
    // The mutex and the listener are set up under another session id, as if by the other login.
    Platform::SetFakeSessionId(here + 1);
    std::error_code error;
    auto mutex = Platform::NamedMutex::Open(VKZ::UpdateManager::Program::MutexName(), error);
    ASSERT_TRUE(mutex.has_value()) << error.message();
    ASSERT_TRUE(mutex->TryLockFor(0ms));
    QObject context;
    std::vector<Arguments> received;
    SingleInstanceRedirector::StartListener(context,
                                            [&](Arguments arguments) { received.push_back(std::move(arguments)); });
    const auto pump = [](const std::function<bool()>& condition) {
        return VkzTest::WaitUntil([&] {
            QApplication::processEvents();
            return condition();
        });
    };
    ASSERT_TRUE(pump([] { return SingleInstanceRedirector::IsListening(); }));
    // Reset only after the listener is up, since its socket name is built from the session id in
    // force. The start below then looks for its mutex and socket in the real session.
    Platform::SetFakeSessionId(std::nullopt);
    // Held until the test ends, so the start runs into a workspace in use and comes back with 1.
    const auto lease =
        VKZ::UpdateManager::Core::WorkspaceLease::Acquire(VKZ::UpdateManager::Cli::Program::WorkspaceFolder());
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({"vkzupdatemanager://updates"}), 1);
    SingleInstanceRedirector::StopListener();
    QApplication::processEvents();
    EXPECT_TRUE(received.empty()) << "nothing crossed into the other login";
}

// Without a first instance the client tries every 100 ms and gives up after 5 s (test clock).
TEST(SingleInstanceClient, GivesUpAfterFiveSecondsWithoutAFirstInstance) {
    Lumapak::Core::Runtime::ManualClock clock(std::chrono::system_clock::now());
    Lumapak::Core::Runtime::ScopedClockOverride clockOverride(clock);
    auto forward = SingleInstanceRedirector::ForwardToFirstInstanceAsync({"x"});
    int steps = 0;
    // The cap of 100 steps keeps a client that never gives up from looping for ever; the check
    // after the loop then fails.
    while (!forward.IsCompleted() && steps < 100) {
        // Advancing before the client sleeps would pass time it does not wait for, so each step
        // waits for a sleeper first.
        VkzTest::WaitUntil([&] { return clock.SleeperCount() > 0 || forward.IsCompleted(); });
        clock.Advance(SingleInstanceRedirector::RetryPause);
        ++steps;
    }
    ASSERT_TRUE(forward.WaitFor(10s));
    EXPECT_FALSE(forward.Get());
    // At 100 ms a step, 5 s take 50 steps; the bounds allow one step either way.
    EXPECT_GE(steps, 49);
    EXPECT_LE(steps, 51);
    const auto logs = VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("Could not forward args to first instance: ");
    }));
}

} // namespace

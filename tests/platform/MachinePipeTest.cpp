// The machine's named pipes and the process held by its descriptor.

#include "Lumapak/Platform/MachinePipe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

using namespace Lumapak::Platform;

// Gives each test its own empty pipe folder through the environment variable. folder_ has to be
// declared before pipes_, because pipes_ takes its path while being built; the reverse order would
// read a member that does not exist yet.
class MachinePipeTest : public ::testing::Test {
protected:
    VkzTest::TempDir folder_;
    VkzTest::ScopedEnv pipes_{"VKZ_MACHINE_PIPE_FOLDER", folder_.Path().string()};
};

TEST_F(MachinePipeTest, AClientWaitsForAServerThatComesLaterAndLearnsWhoServes) {
    std::optional<LocalSocket> client;
    // There is no stop token here, so the call can only end well by reaching the server; the
    // thread is joined before client is read.
    std::jthread connecting([&] { client = ConnectMachinePipe("Vestrel.Test.Pipe"); });
    // The client is already trying (or about to) when the server starts listening.
    auto listener = MachinePipeListener::Listen("Vestrel.Test.Pipe");
    auto server = listener.AcceptOne();
    connecting.join();
    ASSERT_TRUE(client && server);

    // The server end belongs to this same process, so the credentials must be its own pid and
    // effective user.
    const auto [pid, uid] = client->PeerCredentials();
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(uid, ::geteuid());
    const std::string greeting = "hi";
    ASSERT_TRUE(server->Write(std::as_bytes(std::span(greeting.data(), greeting.size()))));
    std::byte buffer[8];
    // The read returns the two bytes that are there and does not wait to fill the buffer of eight.
    EXPECT_EQ(client->Read(buffer), 2u);
}

TEST_F(MachinePipeTest, WaitingForAPipeNobodyServesEndsWithTheStopToken) {
    std::stop_source stop;
    // Requested before the call, so a token that is already stopped must end the wait as well.
    stop.request_stop();
    EXPECT_FALSE(ConnectMachinePipe("Vestrel.Nobody", stop.get_token()));
    // A socket file nobody listens on counts as no server too.
    { auto gone = MachinePipeListener::Listen("Vestrel.Gone"); }
    std::stop_source later;
    std::jthread stopper([&] {
        // The delay lets the client begin its attempts, so this stop has to end a wait already
        // under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        later.request_stop();
    });
    EXPECT_FALSE(ConnectMachinePipe("Vestrel.Gone", later.get_token()));
}

TEST_F(MachinePipeTest, APipeExistsWhileItsSocketIsThere) {
    EXPECT_FALSE(MachinePipeExists("Vestrel.Test.Pipe"));
    {
        auto listener = MachinePipeListener::Listen("Vestrel.Test.Pipe");
        EXPECT_TRUE(MachinePipeExists("Vestrel.Test.Pipe"));
        EXPECT_FALSE(MachinePipeExists("Vestrel.Test.Other"));
    }
    // The listener's end takes the pipe away with it, unlike the killed server in the next test.
    EXPECT_FALSE(MachinePipeExists("Vestrel.Test.Pipe"));
    // No folder: no pipes.
    VkzTest::ScopedEnv missing("VKZ_MACHINE_PIPE_FOLDER", (folder_.Path() / "none").string());
    EXPECT_FALSE(MachinePipeExists("Vestrel.Test.Pipe"));
}

TEST_F(MachinePipeTest, ASocketLeftByAKilledServerIsNoPipe) {
    VkzTest::Channel ready;
    VkzTest::ForkedChild server([&] {
        auto listener = MachinePipeListener::Listen("Vestrel.Test.Pipe");
        ready.Send();
        ::pause();
        // Not reached in this test, since SIGKILL ends the child while it is paused.
        return 0;
    });
    // Waiting for the child's byte makes sure it is listening before it is checked and killed.
    ASSERT_EQ(ready.Receive(), '.');
    EXPECT_TRUE(MachinePipeExists("Vestrel.Test.Pipe"));
    ::kill(server.Pid(), SIGKILL);
    // Death by a signal is reported as 128 plus its number, which is 137 for SIGKILL.
    EXPECT_EQ(server.Wait(), 128 + SIGKILL);
    // A killed process runs no destructors, so its socket file is still in the folder. The next
    // check must therefore not take a file alone for a pipe.
    EXPECT_FALSE(std::filesystem::is_empty(folder_.Path()));
    EXPECT_FALSE(MachinePipeExists("Vestrel.Test.Pipe"));
    // A new server at the name is a pipe again.
    auto listener = MachinePipeListener::Listen("Vestrel.Test.Pipe");
    EXPECT_TRUE(MachinePipeExists("Vestrel.Test.Pipe"));
}

TEST(PeerProcess, TellsTheSessionOfALiveProcessAndRefusesOnceItHasEnded) {
    auto self = PeerProcess::Open(static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(self.SessionId(), ::getsid(0));

    VkzTest::ForkedChild child([] { return 0; });
    // Opened before Wait reaps the child: until then its pid cannot pass to another process.
    auto process = PeerProcess::Open(child.Pid());
    EXPECT_EQ(child.Wait(), 0);
    // The descriptor is still held, but the process behind it is gone, so the question must fail
    // and not answer from an earlier state.
    EXPECT_THROW(process.SessionId(), std::system_error);
    EXPECT_THROW(PeerProcess::Open(child.Pid()), std::system_error);
    EXPECT_THROW(PeerProcess::Open(0), std::system_error);
}

TEST(AccountSid, RootIsTheSystemAccount) {
    EXPECT_EQ(AccountSidOf(0), "S-1-5-18");
    // The user id becomes the last part of the SID, here 1000, while user 0 gets the fixed system
    // SID above.
    EXPECT_EQ(AccountSidOf(1000), "S-1-22-1-1000");
}

} // namespace

// The named pipe's stand-in: one owner per name, one client per server end, the socket private to
// the user, and the peer's identity.

#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace Lumapak::Platform;
using namespace std::chrono_literals;

// A connection whose waiting for the listener ends after `limit`.
std::optional<LocalSocket> ConnectWithin(std::string_view name, std::chrono::milliseconds limit) {
    std::stop_source stop;
    std::jthread timer([&stop, limit](std::stop_token cancelled) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
        }
        stop.request_stop();
    });
    return ConnectLocalSocket(name, stop.get_token());
}

TEST(LocalSocketTest, TheSocketLivesPrivatelyInTheUsersRuntimeFolder) {
    auto listener = LocalSocketListener::Claim("private");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = listener.AcceptOne(); });
    auto client = ConnectWithin("private", 5s);
    accept.join();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(listener.Path(), LocalSocketPath("private"));
    EXPECT_EQ(listener.Path().parent_path(), VkzTest::SandboxRoot() / "run");
    struct stat info {};
    ASSERT_EQ(::lstat(listener.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_NE(LocalSocketPath("private"), LocalSocketPath("Private"));
}

TEST(LocalSocketTest, EachEndSeesTheOtherProcesssIdentity) {
    auto listener = LocalSocketListener::Claim("identity");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = listener.AcceptOne(); });
    auto client = ConnectWithin("identity", 5s);
    accept.join();
    ASSERT_TRUE(client && server);
    const LocalPeerIdentity expected{CurrentProcessId(), UserSidOf(::geteuid()), ::geteuid() == 0};
    EXPECT_EQ(server->Peer(), expected);
    EXPECT_EQ(client->Peer(), expected);
    EXPECT_EQ(expected.UserSid, CurrentUserSid());

    const std::string text = "hello";
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(text.data(), text.size()))));
    client->Close();
    std::array<std::byte, 16> buffer{};
    EXPECT_EQ(server->Read(buffer), 5u);
    EXPECT_EQ(server->Read(buffer), 0u);
    // A write to a closed peer fails instead of raising a signal.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) {
                server->Write(std::as_bytes(std::span(text.data(), text.size())));
            }
        },
        std::system_error);
}

TEST(LocalSocketTest, ALiveOwnerIsNeverReplacedButAStaleSocketFileIs) {
    {
        auto owner = LocalSocketListener::Claim("owned");
        try {
            LocalSocketListener::Claim("owned");
            ADD_FAILURE() << "a second listener was let in";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::address_in_use);
        }
    }
    // What a crashed owner leaves: a bound socket file nobody listens on.
    const auto path = LocalSocketPath("owned");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(ConnectWithin("owned", 100ms).has_value());
    auto heir = LocalSocketListener::Claim("owned");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = heir.AcceptOne(); });
    EXPECT_TRUE(ConnectWithin("owned", 5s).has_value());
    accept.join();
    EXPECT_TRUE(server.has_value());
}

TEST(LocalSocketTest, WhileOneClientIsServedTheNextWaitsForTheNextServerEnd) {
    auto listener = LocalSocketListener::Claim("one-instance");
    std::optional<LocalSocket> first;
    std::thread accept([&] { first = listener.AcceptOne(); });
    auto client = ConnectWithin("one-instance", 5s);
    accept.join();
    ASSERT_TRUE(client && first);

    EXPECT_FALSE(ConnectWithin("one-instance", 200ms).has_value());
    std::optional<LocalSocket> second;
    std::thread acceptNext([&] { second = listener.AcceptOne(); });
    EXPECT_TRUE(ConnectWithin("one-instance", 5s).has_value());
    acceptNext.join();
    EXPECT_TRUE(second.has_value());
}

TEST(LocalSocketTest, StopRequestsEndWaitsForAClientAndForData) {
    auto listener = LocalSocketListener::Claim("stops");
    std::stop_source stopAccept;
    std::optional<std::optional<LocalSocket>> accepted;
    std::thread accept([&] { accepted = listener.AcceptOne(stopAccept.get_token()); });
    std::this_thread::sleep_for(50ms);
    stopAccept.request_stop();
    accept.join();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(accepted->has_value());

    std::optional<LocalSocket> server;
    std::thread acceptAgain([&] { server = listener.AcceptOne(); });
    auto client = ConnectWithin("stops", 5s);
    acceptAgain.join();
    ASSERT_TRUE(client && server);
    std::stop_source stopRead;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stopRead.request_stop();
    });
    std::array<std::byte, 4> buffer{};
    EXPECT_FALSE(server->Read(buffer, stopRead.get_token()).has_value());
    stopper.join();
}

} // namespace

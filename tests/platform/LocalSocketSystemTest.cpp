// Linux's form of a local connection's name: a socket file in the user's private runtime folder,
// and the one a crashed owner left behind.

#include "ConnectWithin.h"
#include "Lumapak/Platform/LocalSocket.h"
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

using VkzTest::ConnectWithin;

TEST(LocalSocketSystemTest, TheSocketLivesPrivatelyInTheUsersRuntimeFolder) {
    auto listener = LocalSocketListener::Claim("private");
    std::optional<LocalSocket> server;
    // Accepting waits for a client, so it runs beside the connecting thread; the join comes before
    // server is read.
    std::thread accept([&] { server = listener.AcceptOne(); });
    auto client = ConnectWithin("private", 5s);
    accept.join();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(listener.Path(), LocalSocketPath("private"));
    EXPECT_EQ(listener.Path().parent_path(), VkzTest::SandboxRoot() / "run");
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link leading to a socket would not pass.
    ASSERT_EQ(::lstat(listener.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Names that differ only in case must stay two different sockets.
    EXPECT_NE(LocalSocketPath("private"), LocalSocketPath("Private"));
    EXPECT_EQ(server->PeerCredentials().second, ::geteuid());
}

TEST(LocalSocketSystemTest, AStaleSocketFileIsReplaced) {
    // What a crashed owner leaves: a bound socket file nobody listens on.
    const auto path = LocalSocketPath("owned");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Binding creates the file, and closing the descriptor without an unlink leaves it on
        // disk.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The file is there but nobody listens behind it, so a client gets no connection until the
    // name is claimed again.
    EXPECT_FALSE(ConnectWithin("owned", 100ms).has_value());
    // A plain bind would fail here with address in use, because the path already exists; Claim has
    // to get past that.
    auto heir = LocalSocketListener::Claim("owned");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = heir.AcceptOne(); });
    EXPECT_TRUE(ConnectWithin("owned", 5s).has_value());
    accept.join();
    EXPECT_TRUE(server.has_value());
}

} // namespace

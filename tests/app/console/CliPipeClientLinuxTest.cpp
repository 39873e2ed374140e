// The pipe client's cases that meet the Linux socket files, their links and other users' ids.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "PipeClientCases.h"
#include "PipeTestSupport.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using VkzTest::CliPipeClientTest;
using VkzTest::ErrorMessage;
using VkzTest::PipeFailureTextTest;
using VkzTest::Send;
namespace Core = VKZ::UpdateManager::Core;
namespace Platform = Lumapak::Platform;

// A socket file left by a crashed server is no server: none at once. A server that holds the name
// but has no socket file yet (it is starting) is waited for until the 1,500 ms pass.
TEST_F(CliPipeClientTest, ASocketFileWithoutItsServerIsNoneAndAServerWithoutOneYetIsWaitedFor) {
    const auto name = Core::CliPipe::Name(folder_);
    {
        SCOPED_TRACE("a crashed server's socket file");
        VkzTest::ExpectNoServer(
            folder_,
            [&] {
                const auto path = Platform::LocalSocketPath(name).string();
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
                ::close(fd);
                return 0;
            },
            false);
        std::filesystem::remove(Platform::LocalSocketPath(name));
    }
    {
        SCOPED_TRACE("a server that is starting");
        VkzTest::ExpectNoServer(
            folder_,
            [&] {
                auto listener = Platform::LocalSocketListener::Claim(name);
                std::filesystem::remove(listener.Path());
                return listener;
            },
            true);
        std::filesystem::remove(Platform::LocalSocketPath(name));
    }
}

// As root, a listener of another uid (which kept root's file access to bind in our folder) takes the
// name: the client must refuse it before it sends anything.
TEST_F(CliPipeClientTest, AListenerOfAnotherUserGetsNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen under another uid";
    }
    const std::string socketPath = Platform::LocalSocketPath(Core::CliPipe::Name(folder_)).string();
    VkzTest::ForkedChild listener([&] {
        if (::setresuid(65534, 65534, 0) != 0) {
            return 20;
        }
        ::setfsuid(0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            return 21;
        }
        const int client = ::accept(fd, nullptr, nullptr);
        // Takes the client as our listener does, so the client goes on to check who we are.
        char byte = 1;
        if (::write(client, &byte, 1) != 1) {
            return 23;
        }
        return ::read(client, &byte, 1) == 0 ? 0 : 22;
    });
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return std::filesystem::exists(socketPath); }));
    EXPECT_EQ(ErrorMessage([&] { Send(folder_, {"status"}); }),
              "AccessError: Die CLI-Pipe gehört einem anderen Konto.");
    EXPECT_EQ(listener.Wait(), 0);
}

// The failures only a socket gives, as the user reads them: its file, and the reset of a server that
// closes with the request unread (a Windows pipe reads as closed then).
TEST_F(PipeFailureTextTest, TheSocketsOwnFailuresAreGermanToo) {
    const auto name = Core::CliPipe::Name(folder_);
    struct Case {
        const char* what;
        std::function<Core::CliReply()> provoke;
        std::int32_t exitCode;
        std::string error;
    };
    std::vector<Case> cases{
        {"the server goes away with the request unread",
         [&] {
             return FailureAgainst([](Platform::LocalSocket& server) {
                 std::array<std::byte, 1> one{};
                 server.Read(one);
                 server.Close();
             });
         },
         4, "Die CLI-Pipe ist unterbrochen."},
        {"the socket cannot be reached",
         [&] {
             const auto path = Platform::LocalSocketPath(name);
             std::filesystem::create_symlink(path, path);
             auto reply = FailureOf([&] { Send(folder_, {"status"}); });
             std::filesystem::remove(path);
             return reply;
         },
         4, "Die CLI-Pipe ist nicht erreichbar."},
    };
    if (::geteuid() == 0) {
        // Every runtime folder taken by another uid (root can give them away): refused, not bypassed.
        cases.push_back({"the runtime folders belong to another user",
                         [&] {
                             const std::string runtime = "vkz-runtime-" + std::to_string(::geteuid());
                             for (const auto& base : {root_.Path() / "tmp", root_.Path() / "data"}) {
                                 std::filesystem::create_directories(base / runtime);
                                 EXPECT_EQ(::chown((base / runtime).c_str(), 12345, 12345), 0);
                             }
                             VkzTest::ScopedEnv run("XDG_RUNTIME_DIR", "relative");
                             VkzTest::ScopedEnv tmp("TMPDIR", (root_.Path() / "tmp").string());
                             VkzTest::ScopedEnv data("XDG_DATA_HOME", (root_.Path() / "data").string());
                             return FailureOf([&] { Send(folder_, {"status"}); });
                         },
                         4, "Der Zugriff auf die CLI-Pipe wurde verweigert."});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = c.provoke();
        EXPECT_EQ(reply.ExitCode, c.exitCode);
        EXPECT_EQ(reply.Output.Status, "error");
        EXPECT_EQ(reply.Output.Error, c.error);
    }
}

} // namespace

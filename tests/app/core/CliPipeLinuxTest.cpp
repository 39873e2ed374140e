// The command pipe's peer check against a client of another Linux user (the tests run as root).

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "PipeTestSupport.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using VkzTest::Frame;
namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Platform = Lumapak::Platform;
using Core::CliPipe;

class CliPipeLinuxTest : public ::testing::Test {
protected:
    // A runner that counts its runs; the refused client never gets one.
    CliPipe::CommandRunner Echo() {
        return [this](Core::VkzWorkspace&, Core::CliArguments arguments, Runtime::CancellationToken) {
            ++runs_;
            Core::CliReply answer;
            answer.Output.Command = arguments.Command();
            answer.Output.Status = "ok";
            return Runtime::FromResult(answer);
        };
    }

    VkzTest::TempDir folder_;
    Core::VkzWorkspace workspace_{folder_.Path()};
    std::atomic<int> runs_{0};
};

// As root the client runs under another uid in a forked process, keeping only root's file access
// so that it can reach the socket: the server must refuse it by its identity alone.
TEST_F(CliPipeLinuxTest, AClientOfAnotherUserIsRefusedBeforeItsRequestIsRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client under another uid";
    }
    const auto folder = folder_.Path() / "VKZ";
    const std::string socketPath = Platform::LocalSocketPath(CliPipe::Name(folder)).string();
    const std::string request = Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"status"}));
    // Forked first, while this process has no other threads.
    VkzTest::ForkedChild client([&] {
        if (::setresuid(65534, 65534, 0) != 0) {
            return 20;
        }
        ::setfsuid(0);
        // A listener that refuses at once may end the connection before the request is written or
        // its byte read: that is the refusal too, not a signal that ends the child.
        ::signal(SIGPIPE, SIG_IGN);
        const auto endedByTheListener = [] { return errno == EPIPE || errno == ECONNRESET; };
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
                    return endedByTheListener() ? 0 : 21;
                }
                // The listener takes every client with one byte; a refused one then reads the end.
                char byte = 0;
                if (::read(fd, &byte, 1) != 1) {
                    return endedByTheListener() ? 0 : 24;
                }
                const auto got = ::read(fd, &byte, 1);
                return got <= 0 ? 0 : 22;
            }
            ::close(fd);
            ::usleep(10'000);
        }
        return 23;
    });
    Runtime::CancellationTokenSource stop;
    auto listening = CliPipe::ListenAsync(folder, workspace_, stop.Token(), Echo());
    EXPECT_EQ(client.Wait(), 0);
    ASSERT_TRUE(VkzTest::WaitUntil([] { return !VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn).empty(); }));
    EXPECT_EQ(VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn).front(),
              "AccessError: CLI und VKZ müssen mit demselben Windows-Konto und denselben Rechten laufen.");
    stop.Cancel();
    listening.Get();
    EXPECT_EQ(runs_, 0);
}

} // namespace

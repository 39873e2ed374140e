// The console program's pipe client against a server in another process (vkz-pipe-peer, over the
// real server code) and against listeners that misbehave on purpose.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "PipePeerServer.h"
#include "PipeTestSupport.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Cli/CliPipe.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using VkzTest::ErrorMessage;
using VkzTest::Frame;
using VkzTest::PeerServer;
namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Platform = Lumapak::Platform;
using VKZ::UpdateManager::Cli::CliPipe;
using namespace std::chrono_literals;

constexpr const char* kEndOfStream = "Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen.";

std::optional<Core::CliReply> Send(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    return CliPipe::TrySendAsync(folder, arguments, {}).Get();
}

class CliPipeClientTest : public ::testing::Test {
protected:
    VkzTest::TempDir root_;
    std::filesystem::path folder_ = root_.Path() / "VKZ";
};

TEST_F(CliPipeClientTest, ACommandIsForwardedToTheServerProcessAndItsReplyReturned) {
    PeerServer server(folder_);
    const auto reply = Send(folder_, {"status", "--json"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ExitCode, 0);
    EXPECT_EQ(reply->Output.Command, "status");
    EXPECT_EQ(reply->Output.Status, "ok");
    ASSERT_EQ(reply->Output.Packages.size(), 1u);
    EXPECT_EQ(reply->Output.Packages[0].Id, "CliArguments { Command = status, Values = [], Flags = [--json] }");
    // The server takes the next client once the first is served.
    const auto second = Send(folder_, {"list", "--manager", "npm", "--frobnicate"});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->ExitCode, 2);
    EXPECT_EQ(second->Output.Command, "list");
}

// Clients started together, each a process of the console program's client: every one gets its
// reply, or none once the limit passed while others were served; none is cut off ("exit 4").
TEST_F(CliPipeClientTest, ClientsArrivingTogetherGetRepliesOrNoneButAreNeverCutOff) {
    PeerServer server(folder_);
    const std::string program = (Platform::ExecutablePath().parent_path() / "vkz-pipe-peer").string();
    const std::string path = folder_.string();
    constexpr int kClients = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> clients;
        for (int i = 0; i < kClients; ++i) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            std::array<char*, 5> argv{const_cast<char*>(program.c_str()), const_cast<char*>("send"),
                                      const_cast<char*>(path.c_str()), const_cast<char*>("status"), nullptr};
            pid_t pid = -1;
            EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            clients.push_back(pid);
        }
        int replies = 0;
        for (const pid_t pid : clients) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            // 0: the reply; 10: no server took it within the limit.
            EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 10) << WEXITSTATUS(status);
            replies += WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        EXPECT_GE(replies, 1);
    }
}

TEST_F(CliPipeClientTest, ARequestOfExactly65536BytesIsSentAndOneByteMoreIsRefusedBeforeConnecting) {
    std::vector<std::string> arguments{"status", ""};
    const auto frameOf = [&] { return Core::CliJsonContext::WriteStringArray(arguments).size(); };
    arguments[1] = std::string(65'536 - frameOf(), 'x');
    ASSERT_EQ(frameOf(), 65'536u);

    // Refused before any attempt: at once, and the same with a server.
    arguments[1] += "x";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorMessage([&] { Send(folder_, arguments); }), "ArgumentError: Der CLI-Befehl ist zu lang.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    PeerServer server(folder_);
    EXPECT_EQ(ErrorMessage([&] { Send(folder_, arguments); }), "ArgumentError: Der CLI-Befehl ist zu lang.");

    arguments[1].pop_back();
    const auto reply = Send(folder_, arguments);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Output.Command, "status");
}

// Where no process holds the name there is no server, nor one starting: none at once, the limit's
// clock never advanced. A name held by a server that is starting (no socket yet) or busy (clients
// queue) is waited for until the 1,500 ms pass.
TEST_F(CliPipeClientTest, WithoutAServerNoneComesAtOnceAndAHeldNameIsWaitedForUntilTheLimit) {
    const auto name = Core::CliPipe::Name(folder_);
    struct Case {
        const char* what;
        std::function<std::optional<Platform::LocalSocketListener>()> arrange;
        bool waits;
    };
    const std::vector<Case> cases{
        {"no server", [] { return std::nullopt; }, false},
        {"a crashed server's socket file",
         [&]() -> std::optional<Platform::LocalSocketListener> {
             const auto path = Platform::LocalSocketPath(name).string();
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             return std::nullopt;
         },
         false},
        {"a server that is starting",
         [&]() -> std::optional<Platform::LocalSocketListener> {
             auto listener = Platform::LocalSocketListener::Claim(name);
             std::filesystem::remove(listener.Path());
             return listener;
         },
         true},
        {"a server busy with another client", [&] { return Platform::LocalSocketListener::Claim(name); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime::ManualClock clock;
        Runtime::ScopedClockOverride useClock(clock);
        const auto held = c.arrange();
        auto sent = CliPipe::TrySendAsync(folder_, std::vector<std::string>{"status"}, {});
        if (c.waits) {
            ASSERT_TRUE(clock.WaitForPending(1));
            clock.Advance(1499ms);
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(sent.IsCompleted());
            clock.Advance(1ms);
        }
        const bool ended = VkzTest::WaitUntil([&] { return sent.IsCompleted(); });
        EXPECT_TRUE(ended) << "still waiting";
        if (!ended) {
            clock.Advance(1500ms);
        }
        EXPECT_FALSE(sent.Get().has_value());
        std::filesystem::remove(Platform::LocalSocketPath(name));
    }
}

TEST_F(CliPipeClientTest, AClientThatGoesAwayCancelsTheCommandInTheServerProcess) {
    PeerServer server(folder_);
    auto client = Platform::ConnectLocalSocket(Core::CliPipe::Name(folder_));
    ASSERT_TRUE(client.has_value());
    const auto body = Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"});
    const std::string request = Frame(static_cast<std::int32_t>(body.size()), body);
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(request.data(), request.size()))));
    std::this_thread::sleep_for(100ms);
    client->Close();
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return std::filesystem::exists(folder_ / "cancelled"); }));
}

TEST_F(CliPipeClientTest, AReplyAbove64MiBComesBackAsTheExit4Error) {
    PeerServer server(folder_);
    const auto reply = Send(folder_, {"updates"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ExitCode, 4);
    EXPECT_EQ(reply->Output.Status, "error");
    EXPECT_EQ(reply->Output.Error,
              "Die CLI-Antwort ist zu groß. Bitte einen einzelnen Manager oder ein einzelnes Paket wählen.");
}

// A listener of our own that reads the request and answers with `answer` (raw bytes), then closes.
TEST_F(CliPipeClientTest, ABadOrMissingReplyFailsAsItsKind) {
    struct Case {
        std::string Answer;
        std::string Failure;
    };
    const std::vector<Case> cases{
        {"", std::string("IoError: ") + kEndOfStream},
        {Frame(10, "abc"), std::string("IoError: ") + kEndOfStream},
        {Frame(0, ""), "InvalidDataError: Ungültige Länge der CLI-Nachricht."},
        {Frame(Core::CliPipe::MaxReplyLength + 1, ""), "InvalidDataError: Ungültige Länge der CLI-Nachricht."},
        {Frame(4, "null"), "IoError: Die laufende VKZ-App hat keine CLI-Antwort geliefert."},
        {Frame(2, "[]"), "CliJsonError"},
    };
    auto listener = Platform::LocalSocketListener::Claim(Core::CliPipe::Name(folder_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        auto served = Runtime::Run([&] {
            auto server = listener.AcceptOne();
            const auto request = Core::CliPipe::ReadAsync(*server, Core::CliPipe::MaxRequestLength, {}).Get();
            EXPECT_EQ(Core::CliJsonContext::ReadStringArray(request)->size(), 1u);
            server->Write(std::as_bytes(std::span(c.Answer.data(), c.Answer.size())));
        });
        const auto failure = ErrorMessage([&] { Send(folder_, {"status"}); });
        EXPECT_EQ(failure.substr(0, c.Failure.size()), c.Failure);
        served.Get();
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

// The pipe's failures as the user reads them: the console program's failure reply, in German.
class PipeFailureTextTest : public CliPipeClientTest {
protected:
    // What the console program prints for a failure of `send` (or "no failure").
    static Core::CliReply FailureOf(const std::function<void()>& send) {
        try {
            send();
        } catch (...) {
            return Core::CliCommands::Failure("status", std::current_exception());
        }
        return Core::CliReply{};
    }

    // An own listener that takes the client and then does `serve` with its end.
    template <class F> Core::CliReply FailureAgainst(F serve) {
        auto listener = Platform::LocalSocketListener::Claim(Core::CliPipe::Name(folder_));
        auto served = Runtime::Run([&] {
            auto server = listener.AcceptOne();
            serve(*server);
        });
        auto reply = FailureOf([&] { Send(folder_, {"status"}); });
        served.Get();
        return reply;
    }
};

TEST_F(PipeFailureTextTest, EveryPipeFailureTheUserSeesIsGerman) {
    const auto name = Core::CliPipe::Name(folder_);
    struct Case {
        const char* what;
        std::function<Core::CliReply()> provoke;
        std::int32_t exitCode;
        std::string error;
    };
    std::vector<Case> cases{
        {"cancelled while connecting",
         [&] {
             Runtime::CancellationTokenSource cancel;
             cancel.Cancel();
             return FailureOf(
                 [&] { CliPipe::TrySendAsync(folder_, std::vector<std::string>{"status"}, cancel.Token()).Get(); });
         },
         130, "Der Vorgang wurde abgebrochen."},
        {"the server goes away with the request unread",
         [&] {
             return FailureAgainst([](Platform::LocalSocket& server) {
                 std::array<std::byte, 1> one{};
                 server.Read(one);
                 server.Close();
             });
         },
         4, "Die CLI-Pipe ist unterbrochen."},
        {"the server closes without a reply",
         [&] {
             return FailureAgainst([](Platform::LocalSocket& server) {
                 Core::CliPipe::ReadAsync(server, Core::CliPipe::MaxRequestLength, {}).Get();
                 server.Close();
             });
         },
         4, "Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen."},
        {"the socket cannot be reached",
         [&] {
             const auto path = Platform::LocalSocketPath(name);
             std::filesystem::create_symlink(path, path);
             auto reply = FailureOf([&] { Send(folder_, {"status"}); });
             std::filesystem::remove(path);
             return reply;
         },
         4, "Die CLI-Pipe ist nicht erreichbar."},
        {"another listener owns the name",
         [&] {
             auto owner = Platform::LocalSocketListener::Claim(name);
             Core::VkzWorkspace workspace(folder_);
             return FailureOf([&] { Core::CliPipe::ListenAsync(folder_, workspace, {}).Get(); });
         },
         4, "Die CLI-Pipe " + name + " wird bereits von einem anderen Prozess bedient."},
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

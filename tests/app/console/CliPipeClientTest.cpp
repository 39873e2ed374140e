// The console program's pipe client against a server in another process (vkz-pipe-peer, over the
// real server code) and against listeners that misbehave on purpose.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "PipeClientCases.h"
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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using VkzTest::CliPipeClientTest;
using VkzTest::ErrorMessage;
using VkzTest::Frame;
using VkzTest::kEndOfStream;
using VkzTest::PeerServer;
using VkzTest::PipeFailureTextTest;
using VkzTest::Send;
namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Platform = Lumapak::Platform;
using VKZ::UpdateManager::Cli::CliPipe;
using namespace std::chrono_literals;

// The peer process writes the arguments it parsed into the package's Id, so the reply itself
// proves what crossed the pipe: "status" arrived as the command and "--json" as a flag, with no
// values. The second send reuses the same server. Its unknown flag comes back as an ordinary reply
// with exit code 2, not as an exception, and still names the command "list".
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
    constexpr int kClients = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Platform::Process>> clients;
        // All eight are started before the first is waited for; starting and waiting one by one
        // would never make them compete for the server.
        for (int i = 0; i < kClients; ++i) {
            auto client = std::make_unique<Platform::Process>();
            client->StartInfo().FileName = VkzTest::PipePeerProgram();
            client->StartInfo().ArgumentList = {"send", Platform::PathToUtf8(folder_), "status"};
            // The reply's JSON is not looked at: its exit code tells.
            client->StartInfo().RedirectStandardOutput = true;
            EXPECT_TRUE(client->Start());
            clients.push_back(std::move(client));
        }
        int replies = 0;
        for (const auto& client : clients) {
            std::string ignored;
            // Empties the client's output before waiting for its exit: a child that fills the
            // redirected pipe blocks in its write and would never end.
            while (client->StandardOutput()->Read(ignored, 4096) == Platform::ReadStatus::Data) {
            }
            client->WaitForExit();
            // 0: the reply; 10: no server took it within the limit.
            EXPECT_TRUE(client->ExitCode() == 0 || client->ExitCode() == 10) << client->ExitCode();
            replies += client->ExitCode() == 0 ? 1 : 0;
        }
        // Exit code 10 is allowed for each client, so without this a round in which the server
        // took nobody would pass too.
        EXPECT_GE(replies, 1);
    }
}

// The limit counts the bytes of the JSON array, not those of the arguments. The frame is measured
// with an empty second argument and the rest filled with "x", which JSON writes as one byte
// without escaping. If the empty frame takes 13 bytes, as ["status",""] does without spaces,
// 65,523 letters reach 65,536.
TEST_F(CliPipeClientTest, ARequestOfExactly65536BytesIsSentAndOneByteMoreIsRefusedBeforeConnecting) {
    std::vector<std::string> arguments{"status", ""};
    const auto frameOf = [&] { return Core::CliJsonContext::WriteStringArray(arguments).size(); };
    arguments[1] = std::string(65'536 - frameOf(), 'x');
    ASSERT_EQ(frameOf(), 65'536u);

    // Refused before any attempt: at once, and the same with a server.
    arguments[1] += "x";
    // Stays below the 1,500 ms a client may wait for a server, so a refusal that came only after
    // waiting out the limit would fail here.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorMessage([&] { Send(folder_, arguments); }), "ArgumentError: Der CLI-Befehl ist zu lang.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    PeerServer server(folder_);
    EXPECT_EQ(ErrorMessage([&] { Send(folder_, arguments); }), "ArgumentError: Der CLI-Befehl ist zu lang.");

    // Back to exactly 65,536 bytes: the same server that was running during the refusal now gets
    // the request and answers it.
    arguments[1].pop_back();
    const auto reply = Send(folder_, arguments);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Output.Command, "status");
}

// Where no process holds the name there is no server, nor one starting: none at once, the limit's
// clock never advanced. A name held by a server that is busy (clients queue) is waited for until
// the 1,500 ms pass.
TEST_F(CliPipeClientTest, WithoutAServerNoneComesAtOnceAndAHeldNameIsWaitedForUntilTheLimit) {
    const auto name = Core::CliPipe::Name(folder_);
    {
        SCOPED_TRACE("no server");
        // The callback sets the scene and returns what must stay alive during the attempt; 0 means
        // nothing is held. The last argument says whether the client is expected to wait.
        VkzTest::ExpectNoServer(
            folder_, [] { return 0; }, false);
    }
    {
        SCOPED_TRACE("a server busy with another client");
        // The listener is returned, not dropped, because the name is held only as long as it
        // lives. Nobody calls AcceptOne on it, so to the client it looks like a server that never
        // gets round to it.
        VkzTest::ExpectNoServer(
            folder_, [&] { return Platform::LocalSocketListener::Claim(name); }, true);
    }
}

// Connects by hand, since Send would stay until the reply came and could not leave in the middle.
// The request is framed as the real client's is, its length before the JSON body.
TEST_F(CliPipeClientTest, AClientThatGoesAwayCancelsTheCommandInTheServerProcess) {
    PeerServer server(folder_);
    auto client = Platform::ConnectLocalSocket(Core::CliPipe::Name(folder_));
    ASSERT_TRUE(client.has_value());
    const auto body = Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"});
    const std::string request = Frame(static_cast<std::int32_t>(body.size()), body);
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(request.data(), request.size()))));
    // Gives the server time to read the request and start the command, so that the close meets a
    // running command.
    std::this_thread::sleep_for(100ms);
    client->Close();
    // The server is another process, so a file in the shared folder is the sign that its command
    // was cancelled. It appears some time after the close and is therefore polled for.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return std::filesystem::exists(folder_ / "cancelled"); }));
}

// The peer answers "updates" with more than a reply may hold. The client must still get a
// well-formed reply with the error in it, not a broken stream or an exception.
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
    // In order: nothing at all; a length of 10 with only 3 bytes behind it; lengths of 0 and one
    // above the maximum, refused without a body being there; valid JSON that holds no reply; and
    // valid JSON of the wrong shape.
    const std::vector<Case> cases{
        {"", std::string("IoError: ") + kEndOfStream},
        {Frame(10, "abc"), std::string("IoError: ") + kEndOfStream},
        {Frame(0, ""), "InvalidDataError: Ungültige Länge der CLI-Nachricht."},
        {Frame(Core::CliPipe::MaxReplyLength + 1, ""), "InvalidDataError: Ungültige Länge der CLI-Nachricht."},
        {Frame(4, "null"), "IoError: Die laufende VKZ-App hat keine CLI-Antwort geliefert."},
        {Frame(2, "[]"), "CliJsonError"},
    };
    // Claimed once for all cases, so the name stays held between them and a client that comes
    // before AcceptOne waits instead of finding no server.
    auto listener = Platform::LocalSocketListener::Claim(Core::CliPipe::Name(folder_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        // Runs beside the client, because Send blocks until this side has answered or closed.
        auto served = Runtime::Run([&] {
            auto server = listener.AcceptOne();
            // The request is read to its end before the answer: on Linux, closing a socket with
            // unread data resets the connection, and the client would report that instead of the
            // failure under test.
            const auto request = Core::CliPipe::ReadAsync(*server, Core::CliPipe::MaxRequestLength, {}).Get();
            EXPECT_EQ(Core::CliJsonContext::ReadStringArray(request)->size(), 1u);
            server->Write(std::as_bytes(std::span(c.Answer.data(), c.Answer.size())));
        });
        const auto failure = ErrorMessage([&] { Send(folder_, {"status"}); });
        // Compares only as many characters as the case gives, so "CliJsonError" matches on its 12
        // letters whatever message follows.
        EXPECT_EQ(failure.substr(0, c.Failure.size()), c.Failure);
        // The task uses the listener and this case by reference, so it must end before the next
        // round begins.
        served.Get();
    }
}

// Each case provokes one failure and gets it back as the reply the user would see, with its exit
// code and text. All share one folder and thus one pipe name, so each must have released the name
// when it returns.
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
             // Cancelled before the call, so no server is needed and the outcome does not depend
             // on timing. It is the one case here with exit code 130 instead of 4.
             Runtime::CancellationTokenSource cancel;
             cancel.Cancel();
             return FailureOf(
                 [&] { CliPipe::TrySendAsync(folder_, std::vector<std::string>{"status"}, cancel.Token()).Get(); });
         },
         130, "Der Vorgang wurde abgebrochen."},
        {"the server closes without a reply",
         [&] {
             // Takes the whole request before closing, so the client meets a plain end of stream;
             // closing with it unread is a different failure on Linux, with its own text.
             return FailureAgainst([](Platform::LocalSocket& server) {
                 Core::CliPipe::ReadAsync(server, Core::CliPipe::MaxRequestLength, {}).Get();
                 server.Close();
             });
         },
         4, "Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen."},
        {"another listener owns the name",
         [&] {
             // Holds the name until the lambda returns, so ListenAsync finds it taken although the
             // owner is this same process.
             auto owner = Platform::LocalSocketListener::Claim(name);
             Core::VkzWorkspace workspace(folder_);
             return FailureOf([&] { Core::CliPipe::ListenAsync(folder_, workspace, {}).Get(); });
         },
         4, "Die CLI-Pipe " + name + " wird bereits von einem anderen Prozess bedient."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = c.provoke();
        EXPECT_EQ(reply.ExitCode, c.exitCode);
        EXPECT_EQ(reply.Output.Status, "error");
        EXPECT_EQ(reply.Output.Error, c.error);
    }
}

} // namespace

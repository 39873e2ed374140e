// The command pipe's server side over real sockets: names, frames and their limits, the deadlines
// on the test clock, the replies, the disconnect watcher, the listener loop and the peer check.

#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "PipeTestSupport.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/CliCommands.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using VkzTest::ErrorMessage;
using VkzTest::Frame;
namespace Core = VKZ::UpdateManager::Core;
namespace Runtime = Lumapak::Core::Runtime;
namespace Platform = Lumapak::Platform;
using namespace std::chrono_literals;
using Core::CliPipe;

// Expected both in errors thrown to the caller and in the listener's logged warning.
constexpr const char* kBadLength = "Ungültige Länge der CLI-Nachricht.";

// A failed ASSERT leaves only this function: the calling test is marked as failed but goes on.
void Send(Platform::LocalSocket& socket, std::string_view bytes) {
    ASSERT_TRUE(socket.Write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
}

// Everything the peer sends until it closes (or resets) the connection.
std::string ReadToEnd(Platform::LocalSocket& socket) {
    std::string all;
    std::array<std::byte, 65536> buffer{};
    try {
        // Ends on an empty result, on zero bytes or on a reset. Bytes that arrived before a reset
        // are kept, so callers can still compare them.
        while (auto got = socket.Read(buffer)) {
            if (*got == 0) {
                break;
            }
            all.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    } catch (const std::system_error&) {
        // A reset ends it too.
    }
    return all;
}

// The reply of one frame as the client reads it.
Core::CliReply ReplyOf(const std::string& bytes) {
    // The checks are EXPECTs because gtest's ASSERTs cannot be used in a function that returns a
    // value.
    EXPECT_GE(bytes.size(), 4u);
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data(), 4);
    // Equality also proves that nothing follows the frame: a second reply or a stray byte would
    // make the text longer than the prefix says.
    EXPECT_EQ(length, bytes.size() - 4);
    auto reply = Core::CliJsonContext::ReadReply(bytes.substr(4));
    EXPECT_TRUE(reply.has_value());
    // An unreadable reply becomes a default one, so the caller's own comparisons still run and
    // report.
    return reply.value_or(Core::CliReply{});
}

class CliPipeTest : public ::testing::Test {
protected:
    // A connected pair: the server end of a listener of our own and a client end.
    struct Pair {
        // The handler is lent this socket and the test keeps it. Tests close it themselves before
        // calling ReadToEnd on the client, which would otherwise go on waiting for more bytes.
        Platform::LocalSocket Server;
        Platform::LocalSocket Client;
    };
    Pair Connect() {
        // Of this process alone: on Windows pipe names are the machine's, shared by parallel cases.
        const std::string name = "pipe-test-" + std::to_string(Platform::CurrentProcessId());
        // Claimed on the first call and then kept, so tests that connect once per case reuse one
        // listener.
        if (!listener_) {
            listener_.emplace(Platform::LocalSocketListener::Claim(name));
        }
        std::optional<Platform::LocalSocket> server;
        // Accepting waits for a client, so it runs on its own thread while this one connects. The
        // join comes before `server` is read, so the two threads never touch it at once.
        std::thread acceptor([&] { server = listener_->AcceptOne(); });
        auto client = Platform::ConnectLocalSocket(name);
        acceptor.join();
        // value() throws if either end is missing, which stops the test here instead of at a later
        // read.
        return Pair{std::move(server.value()), std::move(client.value())};
    }

    // A runner that answers every command with its arguments, or with `reply` when set.
    CliPipe::CommandRunner Echo(std::optional<Core::CliReply> reply = std::nullopt) {
        // Captures the fixture for its counter, so a command must finish before the fixture goes.
        // The fixed reply is captured by value and copied for each run.
        return [this, reply](Core::VkzWorkspace&, Core::CliArguments arguments, Runtime::CancellationToken) {
            ++runs_;
            if (reply) {
                return Runtime::FromResult(*reply);
            }
            Core::CliReply answer;
            answer.Output.Command = arguments.Command();
            answer.Output.Status = "ok";
            return Runtime::FromResult(answer);
        };
    }

    // Declared before workspace_, which is built from its path: members are initialised in this
    // order and destroyed in reverse, so the folder also outlives the workspace.
    VkzTest::TempDir folder_;
    Core::VkzWorkspace workspace_{folder_.Path()};
    // Stays empty in tests that call ListenAsync, which claims a name of its own.
    std::optional<Platform::LocalSocketListener> listener_;
    // Atomic because runners may count on another thread while the test polls the value.
    std::atomic<int> runs_{0};
};

TEST_F(CliPipeTest, NamesOfOneFolderAreEqualWhateverItsTrailingSeparatorOrLetterCase) {
    const std::string base = folder_.Path().string() + "/VKZ";
    const std::string name = CliPipe::Name(base);
    for (const std::string& spelling :
         {base + "/", folder_.Path().string() + "/vkz", folder_.Path().string() + "/./Vkz/"}) {
        EXPECT_EQ(CliPipe::Name(spelling), name) << spelling;
    }
    // One more character must give another name, or two different folders would share a pipe.
    EXPECT_NE(CliPipe::Name(base + "2"), name);

    // Session and user are part of the name, so the same folder opened in another session or by
    // another user leads to another pipe.
    const std::string prefix = "VKZ.UpdateManager.Cli.v1." + std::to_string(Platform::CurrentSessionId()) + "." +
                               Platform::CurrentUserSid().value() + ".";
    ASSERT_EQ(name.substr(0, prefix.size()), prefix);
    const std::string digest = name.substr(prefix.size());
    // 64 upper-case hex digits stand for 32 bytes, and the folder shows up in the name only in
    // this form.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
}

TEST_F(CliPipeTest, ReadTakesFramesUpToTheMaximumAndRefusesOtherLengthsWithoutReadingTheBody) {
    struct Case {
        // Signed like the length on the wire, so a negative prefix can be sent as a case of its
        // own.
        std::int32_t Length;
        std::int32_t Maximum;
        bool Accepted;
    };
    // Lengths from 1 up to and including the maximum pass. Zero, -1 and one above the maximum
    // fail, the last for both the request's and the reply's limit.
    for (const Case c :
         {Case{65'536, 65'536, true}, Case{1, 65'536, true}, Case{65'537, 65'536, false}, Case{0, 65'536, false},
          Case{-1, 65'536, false}, Case{CliPipe::MaxReplyLength + 1, CliPipe::MaxReplyLength, false}}) {
        SCOPED_TRACE(c.Length);
        auto pair = Connect();
        // A refused case sends three bytes whatever length it announces; they serve as the marker
        // that must still be unread afterwards.
        const std::string body(c.Accepted ? static_cast<std::size_t>(c.Length) : 3u, 'a');
        // Written by a task of its own because the largest frame has 65,540 bytes, prefix
        // included, and the write may block until the other end reads.
        auto writer = Runtime::Run([&] { Send(pair.Client, Frame(c.Length, body)); });
        if (c.Accepted) {
            EXPECT_EQ(CliPipe::ReadAsync(pair.Server, c.Maximum, {}).Get(), body);
        } else {
            EXPECT_EQ(ErrorMessage([&] { CliPipe::ReadAsync(pair.Server, c.Maximum, {}).Get(); }),
                      std::string("InvalidDataError: ") + kBadLength);
            // The body is still there: nothing past the length was read.
            std::array<std::byte, 3> rest{};
            EXPECT_EQ(pair.Server.Read(rest), 3u);
        }
        // Reports a failed send and makes sure the task is done before the pair it refers to goes
        // out of scope.
        writer.Get();
    }
}

TEST_F(CliPipeTest, AStreamEndingInsideAFrameIsAnEndOfStreamFailure) {
    // The stream stops at three places: before any byte, after three of the four prefix bytes, and
    // after three of ten body bytes. All give the same error, so an early close is not taken for
    // an empty message.
    for (const std::string& partial : {std::string(), Frame(10, "").substr(0, 3), Frame(10, "abc")}) {
        auto pair = Connect();
        Send(pair.Client, partial);
        pair.Client.Close();
        EXPECT_EQ(ErrorMessage([&] { CliPipe::ReadAsync(pair.Server, 65'536, {}).Get(); }),
                  "IoError: Die CLI-Pipe wurde vor dem Ende der Nachricht geschlossen.");
    }
}

TEST_F(CliPipeTest, WriteCountsTheBodysBytesInALittleEndianPrefix) {
    auto pair = Connect();
    // The two non-ASCII letters take two bytes each in UTF-8, so the body has 309 characters but
    // 311 bytes. 311 is 0x137, which makes the prefix 37 01 00 00; a length above 255 is needed to
    // show the byte order.
    const std::string body = "[\"Größe\"]" + std::string(300, 'x');
    CliPipe::WriteAsync(pair.Server, body, {}).Get();
    pair.Server.Close();
    EXPECT_EQ(ReadToEnd(pair.Client), Frame(static_cast<std::int32_t>(body.size()), body));
}

// A request that was read always gets its reply: the runner's, the parser's refusal, or the
// failure reply of a runner that failed instead of answering.
TEST_F(CliPipeTest, HandleAnswersTheRequestWithTheRunnersReplyOrTheParsersRefusal) {
    struct Case {
        std::vector<std::string> Arguments;
        std::int32_t ExitCode;
        std::string Command;
        std::optional<std::string> Error;
        // Tells the two kinds of refusal apart: 0 means that the parser answered and the runner
        // was never called.
        int Runs;
        // Has a default so that cases with the ordinary runner can leave it out.
        std::exception_ptr Throws = nullptr;
    };
    // An ordinary failure gives exit code 4 with the exception's own message. A cancellation gives
    // 130 and a fixed German text, not the message of the exception.
    const std::vector<Case> cases{
        {{"status"}, 0, "status", std::nullopt, 1},
        {{}, 2, "", "Unbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.", 0},
        {{"frobnicate", "--yes"}, 2, "frobnicate", "Unbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.", 0},
        {{"status"}, 4, "status", "kaputt", 1, std::make_exception_ptr(Lumapak::Core::IoError("kaputt"))},
        {{"list"},
         130,
         "list",
         "Der Vorgang wurde abgebrochen.",
         1,
         std::make_exception_ptr(Lumapak::Core::OperationCanceledError("The operation was canceled."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        // All cases share the fixture's counter, so it starts again for each of them.
        runs_ = 0;
        auto pair = Connect();
        auto run = Echo();
        if (c.Throws) {
            run = [this, failure = c.Throws](Core::VkzWorkspace&, Core::CliArguments, Runtime::CancellationToken) {
                ++runs_;
                // The failure travels inside the returned task, so the handler meets it when it
                // waits for the result and not during the call.
                return Runtime::FromException<Core::CliReply>(failure);
            };
        }
        // Started before the request is sent, so the handler has to wait for its frame.
        auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, run);
        Send(pair.Client, Frame(Core::CliJsonContext::WriteStringArray(c.Arguments)));
        // The client reads only after the handler is done. That works because these replies are
        // small; the tests with large replies have to treat reading separately.
        handled.Get();
        pair.Server.Close();
        const auto reply = ReplyOf(ReadToEnd(pair.Client));
        EXPECT_EQ(reply.ExitCode, c.ExitCode);
        EXPECT_EQ(reply.Output.Command, c.Command);
        EXPECT_EQ(reply.Output.Error, c.Error);
        EXPECT_EQ(runs_, c.Runs);
    }
}

TEST_F(CliPipeTest, HandleGivesNoReplyToABadRequest) {
    struct Case {
        // Hides the Frame function inside this struct only; the table below still calls the
        // function.
        std::string Frame;
        std::string Failure;
    };
    // Covers a null document, a null among the arguments, a request one byte over the limit of
    // 65,536 and an empty frame. The first two are valid JSON and are refused after reading, the
    // others by their length.
    const std::vector<Case> cases{
        {Frame("null"), "InvalidDataError: Leerer CLI-Befehl."},
        {Frame("[\"status\", null]"), "InvalidDataError: Ungültige CLI-Argumente."},
        {Frame(65'537, ""), std::string("InvalidDataError: ") + kBadLength},
        {Frame(0, ""), std::string("InvalidDataError: ") + kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure);
        auto pair = Connect();
        auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo());
        Send(pair.Client, c.Frame);
        // Compares only the start of the message, so text that follows the expected part does not
        // matter.
        EXPECT_EQ(ErrorMessage([&] { handled.Get(); }).substr(0, c.Failure.size()), c.Failure);
        pair.Server.Close();
        EXPECT_EQ(ReadToEnd(pair.Client), "");
    }
    // A body that is no array of texts fails as the JSON reader's error.
    auto pair = Connect();
    auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo());
    Send(pair.Client, Frame("{\"a\": 1}"));
    EXPECT_THROW(handled.Get(), Core::CliJsonError);
    // The counter is never reset in this test, so zero covers the table's cases as well.
    EXPECT_EQ(runs_, 0);
}

TEST_F(CliPipeTest, AReplyAbove64MiBIsReplacedByTheExit4Error) {
    Core::CliReply huge;
    huge.Output.Command = "list";
    huge.Output.Status = "ok";
    Core::CliPackage package;
    package.Id = std::string(static_cast<std::size_t>(CliPipe::MaxReplyLength), 'p');
    // The Id alone is as long as the limit allows, so the quotes and member names around it are
    // certain to push the JSON over it.
    huge.Output.Packages.push_back(std::move(package));

    auto pair = Connect();
    auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo(std::move(huge)));
    // Reads in parallel from the start: should a large reply be sent after all, it would not get
    // stuck in a full socket, and the checks below would report it.
    auto received = Runtime::Run([&] { return ReadToEnd(pair.Client); });
    Send(pair.Client, Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"})));
    handled.Get();
    pair.Server.Close();
    const auto reply = ReplyOf(received.Get());
    EXPECT_EQ(reply.ExitCode, 4);
    EXPECT_EQ(reply.Output.Command, "list");
    EXPECT_EQ(reply.Output.Status, "error");
    EXPECT_EQ(reply.Output.Error,
              "Die CLI-Antwort ist zu groß. Bitte einen einzelnen Manager oder ein einzelnes Paket wählen.");
    // The oversized content is dropped as a whole and not shortened, so a client cannot mistake
    // part of a list for the full one.
    EXPECT_TRUE(reply.Output.Packages.empty());
}

TEST_F(CliPipeTest, TheRequestAndTheReplyEachHaveTenSecondsOnTheClock) {
    Runtime::ManualClock clock;
    // From here on time passes only through Advance, so both deadlines can be tested to the
    // millisecond without waiting for them.
    Runtime::ScopedClockOverride useClock(clock);

    // The request: the client connects and sends nothing.
    {
        auto pair = Connect();
        auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo());
        // The deadline must be registered before the clock moves. If it were set after the first
        // Advance, it would count from the later time and not end where the test expects.
        ASSERT_TRUE(clock.WaitForPending(1));
        clock.Advance(CliPipe::RequestDeadline - 1ms);
        // A real pause, which gives a handler that ends too early the chance to show it before the
        // check.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(handled.IsCompleted());
        // Together with the first step this is exactly the deadline, so reaching it is enough and
        // it need not be passed.
        clock.Advance(1ms);
        EXPECT_THROW(handled.Get(), Lumapak::Core::OperationCanceledError);
        EXPECT_EQ(runs_, 0);
    }
    // The reply: larger than the socket takes while the client reads nothing.
    Core::CliReply big;
    big.Output.Command = "list";
    Core::CliPackage package;
    package.Id = std::string(16u << 20, 'p');
    // An Id of 16,777,216 bytes; the write cannot finish while nobody reads, and so the reply's
    // deadline is what ends it.
    big.Output.Packages.push_back(std::move(package));
    auto pair = Connect();
    auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo(std::move(big)));
    Send(pair.Client, Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"})));
    // Waits for both conditions because a pending timer alone could still be the one for the
    // request. Once the runner has run, the remaining timer is the reply's.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return runs_ == 1 && clock.PendingCount() == 1; }));
    clock.Advance(CliPipe::ReplyDeadline - 1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(handled.IsCompleted());
    clock.Advance(1ms);
    EXPECT_THROW(handled.Get(), Lumapak::Core::OperationCanceledError);
}

TEST_F(CliPipeTest, TheClientGoingAwayOrWritingMoreCancelsTheRunningCommand) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closes" : "writes a byte more");
        std::atomic<bool> cancelled{false};
        // Makes sure the command is running before the client acts; otherwise the extra byte or
        // the close could arrive before there is anything to cancel.
        Runtime::TaskCompletionSource<void> started;
        auto waiting = [&](Core::VkzWorkspace&, Core::CliArguments arguments, Runtime::CancellationToken token) {
            return Runtime::Run([&, arguments, token] {
                started.TrySetResult();
                // SleepFor returns false when the token ends it early. The 30 seconds are only an
                // upper bound: without a cancellation the sleep runs out, `cancelled` stays false
                // and the test fails instead of hanging.
                cancelled = !Runtime::Clock::Current().SleepFor(30s, token);
                return Core::CliCommands::Failure(arguments.Command(),
                                                  std::make_exception_ptr(Lumapak::Core::OperationCanceledError("x")));
            });
        };
        auto pair = Connect();
        auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, waiting);
        Send(pair.Client, Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"})));
        started.GetTask().Get();
        if (closes) {
            pair.Client.Close();
        } else {
            Send(pair.Client, "x");
        }
        // Both cases cancel the command but end differently. After a close the reply has no
        // receiver and the handler fails with IoError; after an extra byte the connection is still
        // open, so the reply goes out and the handler ends normally.
        if (closes) {
            EXPECT_THROW(handled.Get(), Lumapak::Core::IoError);
        } else {
            handled.Get();
        }
        EXPECT_TRUE(cancelled);
    }
}

TEST_F(CliPipeTest, AWatcherWhoseWatchEndsFirstLeavesTheCommandAlone) {
    auto pair = Connect();
    auto command = Runtime::CancellationTokenSource();
    auto watch = Runtime::CancellationTokenSource();
    auto watcher = CliPipe::CancelOnDisconnectAsync(pair.Server, command, watch.Token());
    watch.Cancel();
    // The watcher has to be finished before the client closes. In the other order it could still
    // see the disconnect and rightly cancel the command.
    watcher.Get();
    pair.Client.Close();
    EXPECT_FALSE(command.IsCancellationRequested());
}

TEST_F(CliPipeTest, TheListenerServesClientsOneAfterAnotherAndPausesAfterAFailure) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    Runtime::CancellationTokenSource stop;
    const auto folder = folder_.Path() / "VKZ";
    auto listening = CliPipe::ListenAsync(folder, workspace_, stop.Token(), Echo());

    const auto exchange = [&](std::string_view frame) {
        std::optional<Platform::LocalSocket> client;
        // Retries because the listener starts on its own and may not have claimed the name yet
        // when the client first tries.
        EXPECT_TRUE(VkzTest::WaitUntil([&] {
            client = Platform::ConnectLocalSocket(CliPipe::Name(folder), std::stop_token{});
            return client.has_value();
        }));
        Send(*client, frame);
        // Returns only when the listener closes this connection, so the next exchange begins after
        // the previous client is done.
        return ReadToEnd(*client);
    };
    const auto request = Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"status"}));
    EXPECT_EQ(ReplyOf(exchange(request)).Output.Command, "status");
    EXPECT_EQ(ReplyOf(exchange(request)).Output.Command, "status");
    // Two clients were served and nothing sleeps on the clock: the pause belongs to failures
    // alone.
    EXPECT_EQ(clock.SleeperCount(), 0u);

    // A length of zero is refused without a reply, which is the failure that starts the pause.
    EXPECT_EQ(exchange(Frame(0, "")), "");
    ASSERT_TRUE(clock.WaitForPending(1));
    EXPECT_EQ(clock.SleeperCount(), 1u);
    const auto warnings = VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find(kBadLength), std::string::npos) << warnings.back();
    // The listener sleeps on the manual clock, so without this step the next exchange would never
    // get its reply.
    clock.Advance(CliPipe::PauseAfterFailure);
    EXPECT_EQ(ReplyOf(exchange(request)).Output.Command, "status");

    stop.Cancel();
    listening.Get();
    // Two requests before the failure and one after it; the refused frame never reached the
    // runner.
    EXPECT_EQ(runs_, 3);
}

TEST_F(CliPipeTest, CancellingTheListenerWhileItWaitsEndsItWithoutErrorOrPause) {
    VKZ_SKIP_UNDER_WINE("it shows no named pipe as a file, which is how the case sees the listener");
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride useClock(clock);
    Runtime::CancellationTokenSource stop;
    const auto folder = folder_.Path() / "VKZ";
    auto listening = CliPipe::ListenAsync(folder, workspace_, stop.Token(), Echo());
    // The socket's file shows that the name is claimed, so the cancellation meets a listener that
    // is already waiting for clients.
    ASSERT_TRUE(
        VkzTest::WaitUntil([&] { return std::filesystem::exists(Platform::LocalSocketPath(CliPipe::Name(folder))); }));
    stop.Cancel();
    EXPECT_TRUE(listening.WaitFor(5s));
    listening.Get();
    // No sleeper and, below, no warning: being cancelled is the normal end of the loop and is not
    // handled as a failure.
    EXPECT_EQ(clock.SleeperCount(), 0u);
    EXPECT_TRUE(VkzTest::LogTexts(Lumapak::Core::Logging::LevelWarn).empty());
    // The name is free again.
    Runtime::CancellationTokenSource again;
    auto second = CliPipe::ListenAsync(folder, workspace_, again.Token(), Echo());
    again.Cancel();
    // Get would rethrow the IoError of a refused claim, as the test with two listeners at once
    // expects it.
    second.Get();
}

// The owner shutting down while a command runs: the command is cancelled, and its client still
// reads the cancellation reply instead of a closed pipe.
TEST_F(CliPipeTest, AClientWhoseCommandTheShutdownCancelsStillGetsItsReply) {
    Runtime::CancellationTokenSource stop;
    const auto folder = folder_.Path() / "VKZ";
    const CliPipe::CommandRunner waitForCancel = [this](Core::VkzWorkspace&, Core::CliArguments arguments,
                                                        Runtime::CancellationToken token) {
        return Runtime::Run([this, arguments, token] {
            ++runs_;
            // Holds the command until the shutdown reaches its token, then ends it by throwing, so
            // the reply has to come from the handler's cancellation path.
            EXPECT_TRUE(VkzTest::WaitUntil([&] { return token.IsCancellationRequested(); }));
            token.ThrowIfCancellationRequested();
            // Reached only if the token was not cancelled in time; its default reply then fails
            // the checks below.
            return Core::CliReply{};
        });
    };
    auto listening = CliPipe::ListenAsync(folder, workspace_, stop.Token(), waitForCancel);
    std::optional<Platform::LocalSocket> client;
    ASSERT_TRUE(VkzTest::WaitUntil([&] {
        client = Platform::ConnectLocalSocket(CliPipe::Name(folder), std::stop_token{});
        return client.has_value();
    }));
    Send(*client, Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"list"})));
    // The shutdown must not come before the command has started, or the listener could end without
    // having a request to answer.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return runs_ == 1; }));
    stop.Cancel();
    // Read before waiting for the listener, since the client's reply is part of what the shutdown
    // still has to finish.
    const auto reply = ReplyOf(ReadToEnd(*client));
    EXPECT_EQ(reply.ExitCode, 130);
    EXPECT_EQ(reply.Output.Command, "list");
    EXPECT_EQ(reply.Output.Error, "Der Vorgang wurde abgebrochen.");
    listening.Get();
}

TEST_F(CliPipeTest, ASecondListenerOfTheNameIsRefusedWhileTheFirstLives) {
    VKZ_SKIP_UNDER_WINE("it shows no named pipe as a file, which is how the case sees the listener");
    Runtime::CancellationTokenSource stop;
    const auto folder = folder_.Path() / "VKZ";
    auto first = CliPipe::ListenAsync(folder, workspace_, stop.Token(), Echo());
    // The first listener must own the name before the second tries, or the second could win it and
    // the expectations would be swapped.
    ASSERT_TRUE(
        VkzTest::WaitUntil([&] { return std::filesystem::exists(Platform::LocalSocketPath(CliPipe::Name(folder))); }));
    Runtime::CancellationTokenSource other;
    auto second = CliPipe::ListenAsync(folder, workspace_, other.Token(), Echo());
    // A claim that fails ends the task with its error; unlike a failure with a single client, it
    // is not followed by a pause and another try.
    EXPECT_THROW(second.Get(), Lumapak::Core::IoError);
    EXPECT_FALSE(first.IsCompleted());
    stop.Cancel();
    first.Get();
}

// The server's own identity faked: a client of the same uid then counts as another account, or as
// one of other administrator standing.
TEST_F(CliPipeTest, AClientOfAnotherAccountOrStandingGetsNoReply) {
    // An empty optional leaves that fact as it really is, so each case changes either the account
    // or the standing. In the "no account" case the outer optional is set and holds an identity
    // without a SID, which is different from no fake at all.
    struct Case {
        const char* Name;
        std::optional<Platform::FakeUserSid> Sid;
        std::optional<Platform::FakeTokenFacts> Token;
    };
    // Read before any fake is set. The third case uses the opposite, so it differs from the real
    // standing whether or not the tests run as administrator.
    const bool administrator = Platform::IsInBuiltInRole(Platform::BuiltInAdministratorsRole);
    const std::vector<Case> cases{
        {"another account", Platform::FakeUserSid{"S-1-5-21-1-2-3-1001"}, std::nullopt},
        {"no account", Platform::FakeUserSid{std::nullopt}, std::nullopt},
        {"other standing", std::nullopt,
         Platform::FakeTokenFacts{!administrator, Platform::TokenElevationTypeDefault, {}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Platform::SetFakeUserSid(c.Sid);
        Platform::SetFakeTokenFacts(c.Token);
        auto pair = Connect();
        auto handled = CliPipe::HandleAsync(pair.Server, workspace_, {}, Echo());
        Send(pair.Client, Frame(Core::CliJsonContext::WriteStringArray(std::vector<std::string>{"status"})));
        EXPECT_EQ(ErrorMessage([&] { handled.Get(); }),
                  "AccessError: CLI und VKZ müssen mit demselben Windows-Konto und denselben Rechten laufen.");
        pair.Server.Close();
        // The client sees the connection end without a byte, so the refusal is known only on the
        // server's side.
        EXPECT_EQ(ReadToEnd(pair.Client), "");
        // The fakes are set through free functions and not tied to the fixture, so they are
        // cleared here before the next case or test can see them.
        Platform::SetFakeUserSid(std::nullopt);
        Platform::SetFakeTokenFacts(std::nullopt);
    }
    EXPECT_EQ(runs_, 0);
}

} // namespace

// The operation event channel: its frame rules over scripted bytes, and connecting to a real event
// pipe served by the tests' broker peer.

#include "Vestrel/Ilvane/Policy/Client/OperationEventChannel.h"
#include "BrokerPeer.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/MachinePipe.h"
#include "ScriptedStream.h"

#include <gtest/gtest.h>

#include <future>

namespace Client = Vestrel::Ilvane::Policy::Client;
namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Runtime = Lumapak::Core::Runtime;
using BrokerClientTest::BrokerMachine;
using BrokerClientTest::BrokerPeer;
using BrokerClientTest::Chunk;
using BrokerClientTest::ScriptedStream;
using Client::BrokerClientErrorKind;
using Client::BrokerClientException;
using Client::BrokerPipeServerIdentity;
using Client::OperationEventChannel;
using namespace std::chrono_literals;

namespace Vestrel::Ilvane::Policy::Client {
// The channel without an expected server, which only these tests make.
struct OperationEventChannelTestAccess {
    // serverBound picks the rule set: a bound channel insists on Finish and on a single Hello, an
    // unbound one accepts an end without Finish and a repeated Hello.
    static std::unique_ptr<OperationEventChannel> Over(std::unique_ptr<IBrokerStream> stream, bool serverBound) {
        return OperationEventChannel::Over(std::move(stream), serverBound);
    }
};
} // namespace Vestrel::Ilvane::Policy::Client

namespace {

// Builds a frame as it travels: a six-byte header, then the body. The header holds the body length
// in four bytes and the kind in two, low byte first, and the length leaves out the header.
// Out("a") gives 01 00 00 00 03 00 61.
std::string Frame(std::uint16_t kind, const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((length >> shift) & 0xFF);
    }
    out += static_cast<char>(kind & 0xFF);
    out += static_cast<char>(kind >> 8);
    return out + body;
}
// The body is the major version, then the minor one, two bytes each. The braced list builds the
// string from single characters and so keeps its zero bytes, where a C string would end at the
// first.
std::string Hello(std::uint16_t major = 1, std::uint16_t minor = 0) {
    return Frame(0, {static_cast<char>(major & 0xFF), static_cast<char>(major >> 8), static_cast<char>(minor & 0xFF),
                     static_cast<char>(minor >> 8)});
}
std::string Out(const std::string& text) { return Frame(3, text); }
std::string Finish() { return Frame(2, ""); }

// What one pass gives: a line per frame ("0", "3:text", "5:12"), then "end" or "error: <message>".
std::vector<std::string> Pass(OperationEventChannel& channel) {
    std::vector<std::string> seen;
    auto events = channel.ReadEvents();
    try {
        // Next gives null at the regular end. The lines already in seen stay when an
        // EventFrameException cuts the pass short; any other exception, such as a cancellation,
        // leaves this function and fails the calling test.
        while (auto frame = events.Next()) {
            std::string line = std::to_string(frame->Kind());
            if (const auto* out = dynamic_cast<const Api::EventFrame::Stdout*>(frame.get())) {
                line += ":" + out->Text();
            } else if (const auto* err = dynamic_cast<const Api::EventFrame::Stderr*>(frame.get())) {
                line += ":" + err->Text();
            } else if (const auto* skipped = dynamic_cast<const Api::EventFrame::StdoutOverflow*>(frame.get())) {
                line += ":" + std::to_string(skipped->SkippedBytes());
            }
            seen.push_back(line);
        }
        seen.push_back("end");
    } catch (const Api::EventFrameException& error) {
        seen.push_back(std::string("error: ") + error.what());
    }
    return seen;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(OperationEventChannel, FramesFollowTheSequenceRulesOfEachMode) {
    const std::string closedBeforeFinish =
        "error: The event channel was closed before Finish; captured output is incomplete.";
    const std::string dataAfterFinish = "error: The event channel has data after Finish.";
    const std::string midFrame = "error: The event channel was closed mid-frame; the frame stream is truncated.";
    struct Case {
        const char* name;
        // One string is one read, and where the bytes are cut matters: data behind Finish in the
        // same read is an error, while data in a later read is never fetched.
        std::vector<std::string> reads;
        bool serverBound;
        Lines expected;
    };
    // With "x" behind Finish in the same read, the error replaces the "2" line, so Finish itself
    // is not handed out. The overflow body and the oversized header need an explicit length
    // because they contain zero bytes: 0c 00 00 00 is 12, and 01 00 01 00 is 65537, one above the
    // maximum and refused with no body byte present.
    const std::vector<Case> cases{
        {"a whole operation", {Hello() + Out("a") + Out("b") + Finish()}, true, {"0", "3:a", "3:b", "2", "end"}},
        {"status, error output and overflow pass",
         {Hello() + Frame(1, "") + Frame(4, "e") + Frame(5, std::string("\x0c\0\0\0", 4)) + Finish()},
         true,
         {"0", "1", "4:e", "5:12", "2", "end"}},
        {"frames split byte by byte",
         [] {
             // Cuts 24 bytes (10 for Hello, 8 for "xy", 6 for Finish) into as many reads, so
             // headers and bodies both have to be put together from pieces.
             std::vector<std::string> bytes;
             for (const char c : Hello() + Out("xy") + Finish()) {
                 bytes.emplace_back(1, c);
             }
             return bytes;
         }(),
         true,
         {"0", "3:xy", "2", "end"}},
        {"an end before Finish, bound", {Hello() + Out("a")}, true, {"0", "3:a", closedBeforeFinish}},
        {"an end before Finish, unbound", {Hello() + Out("a")}, false, {"0", "3:a", "end"}},
        {"bytes after Finish in the same read", {Hello() + Finish() + "x"}, true, {"0", dataAfterFinish}},
        {"a later read after Finish is never made", {Hello() + Finish(), Out("late")}, true, {"0", "2", "end"}},
        {"a second Hello, bound",
         {Hello() + Hello() + Finish()},
         true,
         {"0", "error: The event channel sent more than one Hello."}},
        {"a second Hello, unbound", {Hello() + Hello(1, 5) + Finish()}, false, {"0", "0", "2", "end"}},
        {"no Hello first",
         {Out("a") + Finish()},
         true,
         {"error: The event channel did not start with a Hello frame (got kind 0x0003)."}},
        {"an unknown kind first is no Hello",
         {Frame(0x1a2b, "") + Hello() + Finish()},
         false,
         {"error: The event channel did not start with a Hello frame (got kind 0x1a2b)."}},
        {"another major version",
         {Hello(2, 0) + Finish()},
         true,
         {"error: Unsupported event channel protocol major version 2; this client supports version 1."}},
        {"any minor version", {Hello(1, 77) + Finish()}, true, {"0", "2", "end"}},
        {"an unknown kind is skipped",
         {Hello() + Frame(9, "zz") + Out("a") + Finish()},
         true,
         {"0", "3:a", "2", "end"}},
        {"three header bytes, bound", {Hello() + Out("a").substr(0, 3)}, true, {"0", midFrame}},
        {"three header bytes, unbound", {Hello() + Out("a").substr(0, 3)}, false, {"0", midFrame}},
        {"an oversized frame",
         {Hello() + std::string("\x01\x00\x01\x00\x03\x00", 6)},
         true,
         {"0", "error: Frame body size 65537 exceeds the maximum of 65536 bytes."}},
        {"output that is no UTF-8",
         {Hello() + Out("\xC3\x28") + Finish()},
         true,
         {"0", "error: Stdout/stderr frame body is not valid UTF-8."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Chunk> chunks;
        for (const auto& read : c.reads) {
            // No End chunk is needed: the stream answers 0 once its script is used up, and that is
            // how the channel sees the pipe close.
            chunks.push_back(Chunk::Data(read));
        }
        auto channel =
            Client::OperationEventChannelTestAccess::Over(std::make_unique<ScriptedStream>(chunks), c.serverBound);
        EXPECT_EQ(Pass(*channel), c.expected);
    }
}

TEST(OperationEventChannel, SmallFramesOfOneReadCostOneReadAndEitherTokenStopsThePass) {
    auto stream = std::make_unique<ScriptedStream>(std::vector<Chunk>{Chunk::Data(Hello() + Out("a") + Out("b"))});
    auto* script = stream.get();
    auto channel = Client::OperationEventChannelTestAccess::Over(std::move(stream), true);
    Runtime::CancellationTokenSource outer;
    Runtime::CancellationTokenSource inner;
    auto events = channel->ReadEvents(outer.Token());
    // Hello, "a" and "b" are 24 bytes together, so the first read brings all three frames and the
    // next two calls are served from what is already held.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(events.Next(inner.Token()), nullptr);
    }
    EXPECT_EQ(script->asked, (std::vector<std::size_t>{8192}));
    // The script is empty by now. If the token were not looked at, the channel would meet the end
    // before Finish and throw an EventFrameException instead of the cancellation.
    inner.Cancel();
    EXPECT_THROW(events.Next(inner.Token()), Lumapak::Core::OperationCanceledError);
    outer.Cancel();
    EXPECT_THROW(events.Next(), Lumapak::Core::OperationCanceledError);
}

TEST(OperationEventChannel, PipeNamesArePlainOrBehindTheLocalPrefix) {
    struct Case {
        const char* given;
        const char* normalized;
        bool plain;
    };
    // The plain verdict is on the normalized name, so the local prefix followed by ".." is refused
    // for what is left of it. Other path spellings come back unchanged and then fail the check.
    // "." and ".." are refused as whole names, while "..." passes.
    const std::vector<Case> cases{
        {"op-1.events_2", "op-1.events_2", true},
        {"\\\\.\\pipe\\op-1", "op-1", true},
        {"\\\\.\\PIPE\\op-1", "op-1", true},
        {"\\\\.\\pipe\\", "", false},
        {"//./pipe/op-1", "//./pipe/op-1", false},
        {"\\\\?\\pipe\\op-1", "\\\\?\\pipe\\op-1", false},
        {"\\\\.\\pipe\\..", "..", false},
        {".", ".", false},
        {"..", "..", false},
        {"...", "...", true},
        {"a/b", "a/b", false},
        {"a\\b", "a\\b", false},
        {"op 1", "op 1", false},
        {"op\n1", "op\n1", false},
        {"\xC3\xA4", "\xC3\xA4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OperationEventChannel::NormalizePipeName(c.given), c.normalized) << c.given;
        EXPECT_EQ(OperationEventChannel::IsPlainPipeName(OperationEventChannel::NormalizePipeName(c.given)), c.plain)
            << c.given;
    }
    EXPECT_TRUE(OperationEventChannel::IsPlainPipeName(std::string(256, 'a')));
    EXPECT_FALSE(OperationEventChannel::IsPlainPipeName(std::string(257, 'a')));
}

namespace {

class EventPipeTest : public ::testing::Test {
protected:
    // A peer serving one event pipe with the given bytes (escaped for its script).
    std::unique_ptr<BrokerPeer> Serve(const std::string& pipe, const std::string& bytes,
                                      const std::string& after = "") {
        // Escapes every byte, readable ones too, because the peer's script is written in lines: a
        // raw newline in a frame would end the send line early. A newline becomes \x0a.
        std::string escaped;
        // Unsigned, so that a byte from 0x80 up is not sign-extended when printed: 0xC3 gives c3,
        // not ffffffc3.
        for (const unsigned char c : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            escaped += hex;
        }
        return std::make_unique<BrokerPeer>(machine_, "connection " + pipe + "\nsend " + escaped + "\ndrain\n" + after);
    }
    static BrokerPipeServerIdentity IdentityOf(const BrokerPeer& peer) { return {peer.Pid(), peer.Session()}; }
    static BrokerClientException ConnectFails(std::string_view pipe, const BrokerPipeServerIdentity& expected,
                                              std::shared_ptr<Client::IBrokerServerAuthenticator> authenticator = {},
                                              const Runtime::CancellationToken& token = {}) {
        try {
            OperationEventChannel::Connect(pipe, expected, std::move(authenticator), token);
        } catch (const BrokerClientException& failure) {
            return failure;
        }
        // FAIL cannot be used in a function that returns a value, so the failure is recorded and a
        // placeholder returned, with a kind that no caller here expects.
        ADD_FAILURE() << "the connection did not fail";
        return BrokerClientException(BrokerClientErrorKind::UnsupportedEndpoint, "none");
    }

    BrokerMachine machine_;
    Runtime::ManualClock clock_;
    // Must stay declared after clock_: members are destroyed in reverse order, so the override
    // ends while the clock it refers to still exists.
    Runtime::ScopedClockOverride useClock_{clock_};
};

// Gives the inner error's text only when its type is E or derived from it. Other types end in the
// fixed text, which fails the caller's comparison, so one check covers type and message.
template <class E> std::string InnerMessage(const BrokerClientException& failure) {
    try {
        std::rethrow_exception(failure.Inner());
    } catch (const E& inner) {
        return inner.what();
    } catch (...) {
    }
    return "(another inner error)";
}

class RecordingAuthenticator : public Client::IBrokerServerAuthenticator {
public:
    explicit RecordingAuthenticator(bool refuse) : refuse_(refuse) {}
    void Authenticate(const BrokerPipeServerIdentity& server, const Runtime::CancellationToken&) override {
        seen.push_back(server);
        if (refuse_) {
            throw Lumapak::Core::AccessError("not ours");
        }
    }
    std::vector<BrokerPipeServerIdentity> seen;

private:
    bool refuse_;
};

} // namespace

TEST_F(EventPipeTest, EachSpellingOfTheNameReachesTheBrokersEventPipeAndItsFramesArrive) {
    for (const std::string given : {"\\\\.\\pipe\\op-7", "\\\\.\\PIPE\\op-7", "op-7"}) {
        SCOPED_TRACE(given);
        auto peer = Serve("op-7", Hello() + Out("line\n") + Finish());
        auto authenticator = std::make_shared<RecordingAuthenticator>(false);
        auto channel = OperationEventChannel::Connect(given, IdentityOf(*peer), authenticator, {});
        EXPECT_EQ(Pass(*channel), (Lines{"0", "3:line\n", "2", "end"}));
        EXPECT_EQ(authenticator->seen, (std::vector<BrokerPipeServerIdentity>{IdentityOf(*peer)}));
    }
}

TEST_F(EventPipeTest, AServerThatIsNotTheAcceptingBrokerOrThatTheAuthenticatorRefusesIsNotRead) {
    // Each connection is drained, so the peer is still there while the client reads who serves it.
    auto peer = Serve("op-8", Hello() + Finish(), "connection op-8\ndrain\nconnection op-8\ndrain\n");
    const auto real = IdentityOf(*peer);
    // Changes one half of the identity and keeps the other right, as otherProcess does below, so
    // neither session nor process is enough alone. No authenticator is given, and each attempt
    // uses up one of the three scripted connections.
    const auto otherSession = ConnectFails("op-8", {real.ProcessId, real.SessionId + 1});
    EXPECT_EQ(otherSession.Kind(), BrokerClientErrorKind::ServerAuthenticationFailed);
    EXPECT_STREQ(otherSession.what(), "The operation event pipe server could not be authenticated as the broker "
                                      "instance that accepted the operation.");
    EXPECT_EQ(InnerMessage<Lumapak::Core::InvalidOperationError>(otherSession),
              "The event pipe server is not the broker instance that accepted the operation.");
    const auto otherProcess = ConnectFails("op-8", {real.ProcessId + 1, real.SessionId});
    EXPECT_EQ(otherProcess.Kind(), BrokerClientErrorKind::ServerAuthenticationFailed);
    // The identity is right here, so the refusal comes from the authenticator, whose own error is
    // kept as the inner one.
    const auto refused = ConnectFails("op-8", real, std::make_shared<RecordingAuthenticator>(true));
    EXPECT_EQ(refused.Kind(), BrokerClientErrorKind::ServerAuthenticationFailed);
    EXPECT_EQ(InnerMessage<Lumapak::Core::AccessError>(refused), "not ours");
}

TEST_F(EventPipeTest, ANameThatIsNotPlainIsRefusedBeforeAnythingIsOpened) {
    // No peer runs here, and a connection to a missing pipe would wait on the clock, so the
    // ArgumentError shows that the name is checked first. The first entry normalizes to an empty
    // name.
    for (const char* name : {"\\\\.\\pipe\\", "../outside", "/run/vkz/pipes/x", ".."}) {
        EXPECT_THROW(OperationEventChannel::Connect(name, {1, 1}, nullptr, {}), Lumapak::Core::ArgumentError) << name;
    }
}

TEST_F(EventPipeTest, APipeIsWaitedForFiveSecondsOnTheClockAndTheCallersCancellationPassesUnchanged) {
    // A pipe that appears while the connection waits is taken. The wait ends when the case does,
    // so a peer that could not start fails the case instead of leaving it waiting on the clock.
    Runtime::CancellationTokenSource abandon;
    auto pending = std::async(std::launch::async, [token = abandon.Token()] {
        return OperationEventChannel::Connect("op-9", {0, 0}, nullptr, token);
    });
    // Declared after pending and therefore destroyed before it. The destructor of a future from
    // std::async blocks until its task ends, so on an early exit the cancel has to come first or
    // the test would hang.
    struct CancelOnExit {
        Runtime::CancellationTokenSource& source;
        ~CancelOnExit() { source.Cancel(); }
    } cancelOnExit{abandon};
    // Makes sure the client is already waiting before the peer starts. The test does not advance
    // the clock after this, so the pipe's arrival has to end the wait, not the passing of time.
    ASSERT_TRUE(clock_.WaitForPending(1));
    auto peer = Serve("op-9", Hello() + Finish());
    try {
        pending.get();
        ADD_FAILURE() << "the expected server was not the peer";
    } catch (const BrokerClientException& failure) {
        // Reached: the peer was connected and then refused as not the expected server.
        EXPECT_EQ(failure.Kind(), BrokerClientErrorKind::ServerAuthenticationFailed);
    }

    auto missing = std::async(std::launch::async, [] { return ConnectFails("op-none", {1, 1}); });
    // The clock may move only once the wait is registered; an earlier advance would not count
    // toward the five seconds.
    ASSERT_TRUE(clock_.WaitForPending(1));
    clock_.Advance(4999ms);
    // These 50 ms are real time, while the manual clock stands one millisecond short of the limit.
    // The next advance makes it exactly 5000 ms, which already counts as timed out.
    EXPECT_EQ(missing.wait_for(50ms), std::future_status::timeout);
    clock_.Advance(1ms);
    const auto timedOut = missing.get();
    EXPECT_EQ(timedOut.Kind(), BrokerClientErrorKind::Timeout);
    EXPECT_STREQ(timedOut.what(), "Timed out connecting to the operation event channel pipe 'op-none'.");
    EXPECT_FALSE(timedOut.Endpoint());

    Runtime::CancellationTokenSource caller;
    auto canceled = std::async(std::launch::async, [&] {
        return OperationEventChannel::Connect("\\\\.\\pipe\\op-none", {1, 1}, nullptr, caller.Token());
    });
    ASSERT_TRUE(clock_.WaitForPending(1));
    // The clock stands still during this attempt, so the cancellation is what ends it, not the
    // timeout.
    caller.Cancel();
    EXPECT_THROW(canceled.get(), Lumapak::Core::OperationCanceledError);
}

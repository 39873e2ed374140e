// A local connection on both systems: one owner per name, one client per server end, the peer's
// identity and stop requests. Each system's own form of a name (a private socket file, a pipe) is
// checked in LocalSocketSystemTest.cpp and its win32 twin.

#include "Lumapak/Platform/LocalSocket.h"
#include "ConnectWithin.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace Lumapak::Platform;
using namespace std::chrono_literals;

using VkzTest::ConnectWithin;

TEST(LocalSocketTest, EachEndSeesTheOtherProcesssIdentity) {
    auto listener = LocalSocketListener::Claim("identity");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = listener.AcceptOne(); });
    auto client = ConnectWithin("identity", 5s);
    accept.join();
    ASSERT_TRUE(client && server);
    // Client and server both live in this test process, so one expected identity holds for either
    // end.
    const LocalPeerIdentity expected{CurrentProcessId(), CurrentUserSid().value_or("?"),
                                     IsInBuiltInRole(BuiltInAdministratorsRole)};
    EXPECT_EQ(server->Peer(), expected);
    EXPECT_EQ(client->Peer(), expected);
    EXPECT_EQ(server->PeerCredentials().first, CurrentProcessId());

    const std::string text = "hello";
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(text.data(), text.size()))));
    // Closing right after the write must not lose data: the server still reads the five bytes of
    // "hello", and only the next read gives 0 for the end of the stream.
    client->Close();
    std::array<std::byte, 16> buffer{};
    EXPECT_EQ(server->Read(buffer), 5u);
    EXPECT_EQ(server->Read(buffer), 0u);
    // A write to a closed peer fails instead of raising a signal.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) {
                // Repeated because an early write may still be accepted before the closed peer is
                // noticed; the first one that throws ends the loop.
                server->Write(std::as_bytes(std::span(text.data(), text.size())));
            }
        },
        std::system_error);
}

TEST(LocalSocketTest, ALiveOwnerIsNeverReplacedAndAGoneOneLeavesTheNameFree) {
    {
        auto owner = LocalSocketListener::Claim("owned");
        try {
            // The first owner is still in scope, so this claim has to throw; reaching the line
            // after it is recorded as a failure.
            LocalSocketListener::Claim("owned");
            ADD_FAILURE() << "a second listener was let in";
        } catch (const std::system_error& error) {
            // Comparing with the generic condition lets each system's own error code match.
            EXPECT_EQ(error.code(), std::errc::address_in_use);
        }
    }
    // Nobody listens: the answer comes at once, not when the caller gives up.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConnectWithin("owned", 10s).has_value());
    // The bound is half of the 10 s the client was allowed, so a client that kept retrying up to
    // its limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);

    // The first owner ended with its block, so the name can be claimed again and must serve a
    // client as usual.
    auto heir = LocalSocketListener::Claim("owned");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = heir.AcceptOne(); });
    EXPECT_TRUE(ConnectWithin("owned", 5s).has_value());
    accept.join();
    EXPECT_TRUE(server.has_value());
}

// A client queued behind one that is served learns the listener went away instead of waiting on.
TEST(LocalSocketTest, AQueuedClientLearnsThatTheListenerWentAway) {
    // Kept in an optional so that the listener can be destroyed in the middle of the test, while a
    // client is still waiting on it.
    std::optional<LocalSocketListener> listener(LocalSocketListener::Claim("going"));
    std::optional<LocalSocket> first;
    std::thread accept([&] { first = listener->AcceptOne(); });
    auto client = ConnectWithin("going", 5s);
    accept.join();
    ASSERT_TRUE(client && first);

    // The outer optional tells whether the thread stored a result at all, the inner one whether
    // that result is a connection.
    std::optional<std::optional<LocalSocket>> queued;
    const auto asked = std::chrono::steady_clock::now();
    std::thread waiting([&] { queued = ConnectWithin("going", 10s); });
    // Gives the second client time to queue up. Should it be slower than this, it finds no
    // listener and still ends without a connection.
    std::this_thread::sleep_for(100ms);
    // Only the listener goes away here; the first connection stays open, so the queued client
    // cannot have been answered by its end.
    listener.reset();
    waiting.join();
    ASSERT_TRUE(queued.has_value());
    EXPECT_FALSE(queued->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

TEST(LocalSocketTest, WhileOneClientIsServedTheNextWaitsForTheNextServerEnd) {
    auto listener = LocalSocketListener::Claim("one-instance");
    std::optional<LocalSocket> first;
    std::thread accept([&] { first = listener.AcceptOne(); });
    auto client = ConnectWithin("one-instance", 5s);
    accept.join();
    ASSERT_TRUE(client && first);

    // No AcceptOne is running at this point, so the second client must run out its 200 ms although
    // the listener is alive.
    EXPECT_FALSE(ConnectWithin("one-instance", 200ms).has_value());
    std::optional<LocalSocket> second;
    // With an accept running again the same name connects, which shows that the client that gave
    // up did not block the listener.
    std::thread acceptNext([&] { second = listener.AcceptOne(); });
    EXPECT_TRUE(ConnectWithin("one-instance", 5s).has_value());
    acceptNext.join();
    EXPECT_TRUE(second.has_value());
}

TEST(LocalSocketTest, StopRequestsEndWaitsForAClientAndForData) {
    auto listener = LocalSocketListener::Claim("stops");
    std::stop_source stopAccept;
    // Filled by the thread even when no client came: a set outer value holding an empty inner one
    // means that AcceptOne returned because of the stop.
    std::optional<std::optional<LocalSocket>> accepted;
    std::thread accept([&] { accepted = listener.AcceptOne(stopAccept.get_token()); });
    // Lets the thread enter its wait first, so that the stop normally interrupts a wait under way.
    std::this_thread::sleep_for(50ms);
    stopAccept.request_stop();
    accept.join();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(accepted->has_value());

    std::optional<LocalSocket> server;
    // The same listener is used again, so a stopped accept must leave it able to take the next
    // client.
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
    // The client stays open and sends nothing, so the stop request is what ends the read. No value
    // means stopped, whereas a closed peer would give 0.
    EXPECT_FALSE(server->Read(buffer, stopRead.get_token()).has_value());
    stopper.join();
}

} // namespace

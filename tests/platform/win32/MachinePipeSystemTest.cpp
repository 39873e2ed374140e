// The machine pipe's Windows facts: who serves a pipe comes from the pipe itself and that process's
// token, and services from the service control manager.

#include "Lumapak/Platform/MachinePipe.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "Lumapak/Platform/ServiceTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

namespace {

using namespace Lumapak::Platform;

TEST(MachinePipeSystem, TheServerIsTheListeningProcessWithItsAccountAndSession) {
    auto listener = MachinePipeListener::Listen("Vestrel.Test.SystemPipe");
    std::optional<LocalSocket> server;
    std::jthread accepting([&] { server = listener.AcceptOne(); });
    auto client = ConnectMachinePipe("Vestrel.Test.SystemPipe");
    accepting.join();
    ASSERT_TRUE(client && server);

    const std::int32_t pid = MachinePipeServerProcessId(*client);
    EXPECT_EQ(pid, CurrentProcessId());
    const auto process = PeerProcess::Open(pid);
    EXPECT_EQ(MachinePipeServerAccountSid(*client, process), CurrentUserSid());
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(process.SessionId(), static_cast<std::int32_t>(session));

    // Bytes pass both ways, and a server that closes is the end of the stream.
    const std::string hello = "hello";
    ASSERT_TRUE(client->Write(std::as_bytes(std::span(hello.data(), hello.size()))));
    std::byte buffer[16];
    EXPECT_EQ(server->Read(buffer), hello.size());
    server->Close();
    EXPECT_EQ(client->Read(buffer), 0u);
}

TEST(MachinePipeSystem, ASecondClientGetsTheNextEndOfItsOwn) {
    auto listener = MachinePipeListener::Listen("Vestrel.Test.SystemPipe2");
    auto first = ConnectMachinePipe("Vestrel.Test.SystemPipe2");
    ASSERT_TRUE(first);
    std::optional<LocalSocket> second;
    std::jthread connecting([&] { second = ConnectMachinePipe("Vestrel.Test.SystemPipe2"); });
    auto served = listener.AcceptOne();
    auto servedSecond = listener.AcceptOne();
    connecting.join();
    ASSERT_TRUE(second && served && servedSecond);
    // Each client has its own end: closing the first's leaves the second connected.
    served->Close();
    std::byte buffer[4];
    EXPECT_EQ(first->Read(buffer), 0u);
    const std::string ping = "p";
    ASSERT_TRUE(servedSecond->Write(std::as_bytes(std::span(ping.data(), ping.size()))));
    EXPECT_EQ(second->Read(buffer), 1u);
}

TEST(MachinePipeSystem, NobodyServingIsWaitedForUntilTheStopAndAnUnknownProcessIsNone) {
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_FALSE(ConnectMachinePipe("Vestrel.Test.Nobody", stop.get_token()));
    EXPECT_THROW(PeerProcess::Open(0), std::system_error);
}

TEST(ServiceControlManager, AServiceThatIsNotInstalledIsNoneAndAnInstalledOneTellsItsAccount) {
    EXPECT_EQ(QueryService("Vestrel.NoSuchService"), std::nullopt);
    // The plug and play service exists on every Windows, wine's included, and runs as the system
    // account.
    const auto rpc = QueryService("PlugPlay");
    ASSERT_TRUE(rpc);
    ASSERT_TRUE(rpc->AccountName);
    EXPECT_EQ(*rpc->AccountName, "LocalSystem");
    EXPECT_EQ(rpc->Running, rpc->ProcessId != 0);
}

} // namespace

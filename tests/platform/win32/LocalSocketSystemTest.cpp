// Windows's form of a local connection's name: the named pipe of that name, admitting its user
// alone, and a listener that only counts a client that speaks.
//
// Not covered here, since one machine account cannot act them out: a client of another account
// (the pipe's access list keeps it out; the callers' identity checks are faked with
// SetFakeUserSid in their own suites), and a peer in another session (Peer() refuses it).

#include "ConnectWithin.h"
#include "Lumapak/Platform/LocalSocket.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

using namespace Lumapak::Platform;
using namespace std::chrono_literals;
using VkzTest::ConnectWithin;

TEST(LocalSocketSystemTest, TheNameIsAPipeThatAdmitsItsUserAlone) {
    auto listener = LocalSocketListener::Claim("private");
    EXPECT_EQ(listener.Path(), std::filesystem::path(L"\\\\.\\pipe\\private"));
    EXPECT_EQ(LocalSocketPath("private"), listener.Path());

    // Read through a client end, which the listener skips since it never speaks.
    HANDLE raw = CreateFileW(listener.Path().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE) << GetLastError();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(raw, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    CloseHandle(raw);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring sddl(text);
    LocalFree(text);
    LocalFree(descriptor);
    const std::string sid = CurrentUserSid().value_or("?");
    const std::wstring user(sid.begin(), sid.end());
    EXPECT_EQ(sddl, L"O:" + user + L"D:P(A;;FA;;;" + user + L")");
}

TEST(LocalSocketSystemTest, AClientThatNeverSpeaksIsSkippedForTheNext) {
    auto listener = LocalSocketListener::Claim("silent");
    std::optional<LocalSocket> server;
    std::thread accept([&] { server = listener.AcceptOne(); });
    HANDLE silent =
        CreateFileW(listener.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(silent);
    auto client = ConnectWithin("silent", 10s);
    accept.join();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(server->Peer().ProcessId, CurrentProcessId());
}

TEST(LocalSocketSystemTest, NamesThatCannotBeAPipeAreRefused) {
    struct Case {
        std::string name;
        std::errc expected;
    };
    const Case cases[] = {
        {"", std::errc::invalid_argument},
        {"a\\b", std::errc::invalid_argument},
        {std::string(248, 'n'), std::errc::filename_too_long},
    };
    for (const auto& c : cases) {
        try {
            LocalSocketListener::Claim(c.name);
            ADD_FAILURE() << "claimed " << c.name;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.expected) << c.name;
        }
    }
    // The longest name a pipe takes.
    EXPECT_NO_THROW(LocalSocketListener::Claim(std::string(247, 'n')));
}

} // namespace

// The Windows credential vault: generic credentials read by their target and user name. The
// entries are written here with the system's own call, as a user's tool would make them.

#include "Lumapak/Platform/CredentialVault.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <wincred.h>

using namespace Lumapak::Platform;

namespace {

std::wstring Wide(std::string_view text) { return PathFromUtf8(text).wstring(); }

// Entries of this process only (the vault outlives the test's sandbox), removed again at the end.
class WindowsVaultTest : public ::testing::Test {
protected:
    ~WindowsVaultTest() override {
        for (const auto& target : stored_) {
            CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
        }
    }

    // The resource name of this process for `base`.
    std::string Resource(std::string_view base) const {
        return "Vkz.Test." + std::to_string(CurrentProcessId()) + "." + std::string(base);
    }

    void Store(std::string_view resource, std::string_view user, std::string_view password) {
        std::wstring target = Wide(resource);
        std::wstring userName = Wide(user);
        std::wstring secret = Wide(password);
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = userName.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
        stored_.push_back(target);
    }

private:
    std::vector<std::wstring> stored_;
};

// An entry answers for its resource exactly and for its user name ignoring case; a name that
// cannot be carried whole (a NUL would cut it short, invalid UTF-8 has no UTF-16 form) never finds
// another entry.
TEST_F(WindowsVaultTest, FindsTheEntryOfExactlyThatResourceAndUser) {
    const std::string proxy = Resource("Proxy");
    const std::string other = Resource("Other");
    Store(proxy, "alice", "Pä55 w@rd");
    Store(other, "bob", "other");
    const std::string cutResource = proxy + std::string("\0x", 2);
    const struct {
        std::string resource;
        std::string user;
        std::optional<std::string> password;
    } cases[] = {
        {proxy, "alice", "Pä55 w@rd"},
        {proxy, "ALICE", "Pä55 w@rd"},
        {other, "bob", "other"},
        {other, "alice", std::nullopt},
        {proxy, "", std::nullopt},
        {proxy.substr(0, proxy.size() - 1), "alice", std::nullopt},
        {proxy, std::string("alice\0bob", 9), std::nullopt},
        {proxy, "alice\xff", std::nullopt},
        {cutResource, "alice", std::nullopt},
    };
    const WindowsCredentialVault vault;
    for (const auto& c : cases) {
        const auto lookup = vault.Retrieve(c.resource, c.user);
        EXPECT_EQ(lookup.Password, c.password) << c.resource << " / " << c.user;
        EXPECT_EQ(lookup.ErrorMessage, c.password ? "" : "Element not found.") << c.resource << " / " << c.user;
    }
}

TEST(CredentialVault, TheProcessReadsTheWindowsVaultUnlessReplaced) {
    EXPECT_NE(dynamic_cast<const WindowsCredentialVault*>(CurrentCredentialVault().get()), nullptr);
    auto fake = std::make_shared<FakeCredentialVault>();
    SetCredentialVault(fake);
    EXPECT_EQ(CurrentCredentialVault(), fake);
    SetCredentialVault(nullptr);
    EXPECT_NE(dynamic_cast<const WindowsCredentialVault*>(CurrentCredentialVault().get()), nullptr);
}

} // namespace

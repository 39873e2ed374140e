#include "Lumapak/Platform/CredentialVault.h"

#include "SecretServiceSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace Lumapak::Platform;

namespace {

using SecretServiceVaultTest = VkzTest::SecretServiceTest;

// An entry is found by both attributes exactly; a name that D-Bus could not carry whole (a NUL
// would cut it short, invalid UTF-8 is refused) never finds another entry.
TEST_F(SecretServiceVaultTest, FindsTheEntryOfExactlyThatResourceAndUser) {
    session_->Store("Vkz.Proxy", "alice", "Pä55 w@rd");
    session_->Store("Vkz.Proxy", "bob", "second");
    session_->Store("Vkz.Other", "alice", "other");
    const struct {
        std::string_view resource;
        std::string_view user;
        std::optional<std::string> password;
    } cases[] = {
        {"Vkz.Proxy", "alice", "Pä55 w@rd"},      {"Vkz.Proxy", "bob", "second"},
        {"Vkz.Other", "alice", "other"},          {"Vkz.Other", "bob", std::nullopt},
        {"Vkz.Proxy", "", std::nullopt},          {"Vkz.Prox", "alice", std::nullopt},
        {"Vkz.Proxy", "Alice", std::nullopt},     {"Vkz.Proxy", std::string_view("alice\0bob", 9), std::nullopt},
        {"Vkz.Proxy", "alice\xff", std::nullopt}, {std::string_view("Vkz.Proxy\0x", 11), "alice", std::nullopt},
    };
    const SecretServiceCredentialVault vault;
    for (const auto& c : cases) {
        const auto lookup = vault.Retrieve(c.resource, c.user);
        EXPECT_EQ(lookup.Password, c.password) << c.resource << " / " << c.user;
        EXPECT_EQ(lookup.ErrorMessage, c.password ? "" : "Element not found.") << c.resource << " / " << c.user;
    }
}

// Once the session's bus is gone, lookups fail with the reason, and the program keeps running.
TEST_F(SecretServiceVaultTest, ABusThatGoesAwayFailsLookupsWithTheReason) {
    session_->Store("Vkz.Proxy", "alice", "secret");
    const SecretServiceCredentialVault vault;
    const auto first = vault.Retrieve("Vkz.Proxy", "alice");
    ASSERT_EQ(first.Password, "secret") << first.ErrorMessage;

    session_->Stop();
    CredentialLookup lookup;
    for (int i = 0; i < 200; ++i) {
        lookup = vault.Retrieve("Vkz.Proxy", "alice");
        if (!lookup.Password) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lookup.Password, std::nullopt);
    EXPECT_NE(lookup.ErrorMessage, "");
    EXPECT_NE(lookup.ErrorMessage, "Element not found.");
}

// As in CI: no session bus and no display. The lookup fails at once with the reason.
TEST(SecretServiceVault, WithoutASessionBusTheLookupFailsWithTheReason) {
    VkzTest::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    VkzTest::ScopedEnv display("DISPLAY", std::nullopt);
    const auto lookup = SecretServiceCredentialVault().Retrieve("Vkz.Proxy", "alice");
    EXPECT_EQ(lookup.Password, std::nullopt);
    EXPECT_NE(lookup.ErrorMessage, "");
    EXPECT_NE(lookup.ErrorMessage, "Element not found.");
}

TEST(CredentialVault, TheProcessReadsTheSecretServiceUnlessReplaced) {
    EXPECT_NE(dynamic_cast<const SecretServiceCredentialVault*>(CurrentCredentialVault().get()), nullptr);
    auto fake = std::make_shared<FakeCredentialVault>();
    SetCredentialVault(fake);
    EXPECT_EQ(CurrentCredentialVault(), fake);
    SetCredentialVault(nullptr);
    EXPECT_NE(dynamic_cast<const SecretServiceCredentialVault*>(CurrentCredentialVault().get()), nullptr);
}

} // namespace

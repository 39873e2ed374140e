/*
 * Reads secrets from a Secret Service session owned by the test fixture and checks both the
 * returned values and the log. A stored password must come back unchanged and be masked in log
 * text, while a missing entry or an unreachable service gives an empty result and one warning per
 * call. The session has to be filled or stopped before the lookup that depends on it.
 */
#include "Lumapak/Core/SettingsEngine/CoreCredentialStore.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"

#include "SecretServiceSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lumapak::Core::SettingsEngine;
using Lumapak::Core::Logging::Logger;

namespace {

using CoreCredentialStoreTest = VkzTest::SecretServiceTest;

constexpr int kWarning = 3;

std::vector<std::string> Logs(int level = -1) { return VkzTest::LogTexts(level); }

// The user stores the proxy password with secret-tool; the proxy credentials carry it, and from
// then on the log masks it.
TEST_F(CoreCredentialStoreTest, ProxyPasswordStoredWithSecretToolIsReadAndMasked) {
    session_->Store(Settings::ProxyCredentialResource, "alice", "Pa55 w@rd");
    // The user name comes from the settings and the password from the vault, so both must be in
    // place before the credentials are read.
    Settings::SetValue(Settings::K::ProxyUsername, "alice");

    const auto credentials = Settings::GetProxyCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->UserName, "alice");
    EXPECT_EQ(credentials->Password, "Pa55 w@rd");
    EXPECT_EQ(Logger::Redact("password is Pa55 w@rd"), "password is <vertraulich>");
    // Searches for just the start of the password, so that a line with only part of it masked is
    // caught as well.
    for (const auto& line : Logs()) {
        EXPECT_EQ(line.find("Pa55"), std::string::npos) << line;
    }
    EXPECT_EQ(Logs(kWarning), std::vector<std::string>{});
}

// No entry for the resource and user: a warning with the vault's reason, and none.
TEST_F(CoreCredentialStoreTest, EntryOfAnotherResourceOrUserIsAWarningAndNone) {
    session_->Store(Settings::ProxyCredentialResource, "alice", "secret");
    const struct {
        std::string_view resource;
        std::string_view user;
    } cases[] = {
        {Settings::ProxyCredentialResource, "bob"},
        {"Other.Resource", "alice"},
    };
    for (const auto& c : cases) {
        // The log grows from case to case, so the count taken here marks where this case's own
        // warnings begin.
        const auto before = Logs(kWarning).size();
        EXPECT_EQ(CoreCredentialStore::GetSecret(c.resource, c.user), std::nullopt) << c.resource << " / " << c.user;
        EXPECT_EQ(CoreCredentialStore::GetCredential(c.resource, c.user), std::nullopt)
            << c.resource << " / " << c.user;
        const auto warning =
            "Unable to retrieve secret for resource '" + std::string(c.resource) + "': Element not found.";
        const auto warnings = Logs(kWarning);
        // Two equal warnings are expected, one from each of the two calls above.
        EXPECT_EQ(std::vector<std::string>(warnings.begin() + static_cast<std::ptrdiff_t>(before), warnings.end()),
                  (std::vector<std::string>{warning, warning}));
    }
}

// A vault that cannot be reached is a warning with its reason, and none.
TEST_F(CoreCredentialStoreTest, UnreachableVaultIsAWarningAndNone) {
    session_->Stop();
    EXPECT_EQ(CoreCredentialStore::GetSecret("R", "alice"), std::nullopt);
    const auto warnings = Logs(kWarning);
    // Stops the test here if the count is wrong, because the checks below read the first element.
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "Unable to retrieve secret for resource 'R': ";
    EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
    // The reason's wording is left open, but there must be one, and it must not be the text used
    // for a missing entry, so that the two failures can be told apart in the log.
    EXPECT_GT(warnings[0].size(), prefix.size());
    EXPECT_EQ(warnings[0].find("Element not found."), std::string::npos) << warnings[0];
}

} // namespace

#pragma once
// A private Secret Service for tests that read the real credential vault: a D-Bus session bus of
// its own and a GNOME Keyring daemon with an unlocked login keyring (empty password), both with
// HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a fresh folder, as a user's desktop session has them.
// While a session lives, DBUS_SESSION_BUS_ADDRESS names its bus. Entries are stored through
// secret-tool, exactly as a user stores them.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace VkzTest {

class SecretServiceSession {
public:
    // The first of dbus-daemon, gnome-keyring-daemon and secret-tool not found on PATH, or "".
    static std::string MissingTool();

    // Starts both daemons, each in a process group of its own; raises std::runtime_error (with
    // the daemons' output) when one does not come up within a few seconds.
    SecretServiceSession();
    // Kills both process groups and reaps the daemons.
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Stores an entry as a user does ("secret-tool store --label=... resource R username U", the
    // password on standard input); raises std::runtime_error when secret-tool keeps failing.
    void Store(std::string_view resource, std::string_view userName, std::string_view password) const;
    // Ends the daemons now, while the test goes on (the vault has gone away).
    void Stop();

private:
    TempDir dir_;
    std::string address_;
    int busPid_ = -1;
    int keyringPid_ = -1;
    std::optional<ScopedEnv> busVariable_;
};

// A fixture that starts a SecretServiceSession in SetUp. Without the tools the test is skipped,
// except under CI (CI=true), where it fails: there the tools must be installed.
class SecretServiceTest : public testing::Test {
protected:
    void SetUp() override;
    std::optional<SecretServiceSession> session_;
};

} // namespace VkzTest

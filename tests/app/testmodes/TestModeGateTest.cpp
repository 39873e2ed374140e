// Which mode a start selects, and which test folders may feed a mode.

#include "VKZ/UpdateManager/TestModes/TestModeGate.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/ProcessToken.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using VKZ::UpdateManager::TestModes::TestMode;
using VKZ::UpdateManager::TestModes::TestModeGate;

// Checks how command-line switches turn into a mode and which folders pass as a test root. The
// mode test is a plain table over argument lists. The folder tests share a fixture with a
// temporary folder: one puts a fake protection query in front of the check and varies its answer,
// the other uses real folders, links and permission bits. The fake is set through a free function,
// so the fixture clears it when a test ends.
TEST(TestModeGate, TheFirstSwitchInDispatchOrderWins) {
    struct Case {
        std::vector<std::string> arguments;
        TestMode mode;
    };
    // A switch has to match whole and in exact case, so "--vm-release-smoke=1" selects nothing. In
    // the rows with two mode switches the losing one stands first, which a gate that simply took
    // the first argument would fail.
    const std::vector<Case> cases = {
        {{}, TestMode::None},
        {{"--vm-elevation-cancel"}, TestMode::None},
        {{"--VM-RELEASE-SMOKE", "--vm-release-smoke=1"}, TestMode::None},
        {{"--vm-release-smoke"}, TestMode::ReleaseSmoke},
        {{"--vm-elevation-probe"}, TestMode::ElevationProbe},
        {{"--vm-gsudo-update-probe"}, TestMode::GsudoUpdateProbe},
        {{"--vm-ui-capture"}, TestMode::UiCapture},
        {{"--vm-notification-test"}, TestMode::NotificationTest},
        {{"--vm-notification-exit"}, TestMode::NotificationExit},
        {{"--vm-ui-capture", "--vm-release-smoke"}, TestMode::ReleaseSmoke},
        {{"--vm-gsudo-update-probe", "--vm-elevation-probe"}, TestMode::ElevationProbe},
        {{"--vm-elevation-cancel", "--vm-gsudo-update-probe"}, TestMode::GsudoUpdateProbe},
        {{"--vm-notification-exit", "--vm-ui-capture"}, TestMode::UiCapture},
        {{"--vm-notification-exit", "--vm-notification-test"}, TestMode::NotificationTest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestModeGate::Select(c.arguments), c.mode) << ::testing::PrintToString(c.arguments);
    }
    EXPECT_TRUE(TestModeGate::RunsWithoutWindow(TestMode::GsudoUpdateProbe));
    EXPECT_FALSE(TestModeGate::RunsWithoutWindow(TestMode::UiCapture));
}

class TestRootTest : public ::testing::Test {
protected:
    // The query set in the test refers to a loop variable that is gone by now, so it must not
    // outlive the test.
    void TearDown() override { Lumapak::Platform::SetFakeFileProtectionQuery({}); }
    VkzTest::TempDir dir_;
};

TEST_F(TestRootTest, OnlyAFolderOfTheUserOrAnAdministratorClosedToOthersIsTrusted) {
    const std::uint32_t self = ::geteuid();
    // Has to differ from both accepted owners, the user and 0: as root it is 4242, as user 4242 it
    // is 4243.
    const std::uint32_t stranger = self == 0 ? 4242 : (self == 4242 ? 4243 : 4242);
    struct Case {
        const char* name;
        Lumapak::Platform::FileProtection protection;
        bool trusted;
    };
    // The braces hold link, owner and writable by others, in that order.
    const std::vector<Case> cases = {
        {"the user's own, closed", {false, self, false}, true},
        {"an administrator's, closed", {false, 0, false}, true},
        {"another user's", {false, stranger, false}, false},
        {"writable by others", {false, self, true}, false},
        {"a link", {true, self, false}, false},
    };
    for (const auto& c : cases) {
        Lumapak::Platform::SetFakeFileProtectionQuery(
            [&](const fs::path&, std::error_code&) { return std::optional(c.protection); });
        EXPECT_EQ(TestModeGate::IsTrustedTestRoot(dir_.Path()), c.trusted) << c.name;
    }
}

TEST_F(TestRootTest, TheRealFolderIsJudgedByItsOwnerModeAndKind) {
    fs::create_directories(dir_ / "root");
    fs::permissions(dir_ / "root", fs::perms::owner_all);
    // Points at the folder accepted below, so the link is refused for being a link and not for its
    // target.
    fs::create_directory_symlink(dir_ / "root", dir_ / "link");
    VkzTest::WriteFile(dir_ / "file", "");
    EXPECT_TRUE(TestModeGate::IsTrustedTestRoot(dir_ / "root"));
    EXPECT_FALSE(TestModeGate::IsTrustedTestRoot(dir_ / "link"));
    EXPECT_FALSE(TestModeGate::IsTrustedTestRoot(dir_ / "file"));
    EXPECT_FALSE(TestModeGate::IsTrustedTestRoot(dir_ / "missing"));
    // Mode 0777 instead of 0700 is the one change to a folder that passed before.
    fs::permissions(dir_ / "root", fs::perms::all);
    EXPECT_FALSE(TestModeGate::IsTrustedTestRoot(dir_ / "root"));

    fs::permissions(dir_ / "root", fs::perms::owner_all);
    {
        VkzTest::ScopedEnv root(std::string(Lumapak::Platform::TestRootVariable), (dir_ / "root").string());
        EXPECT_EQ(TestModeGate::TrustedTestRoot(), dir_ / "root");
    }
    // Without a value there is no test root at all, not some default folder.
    VkzTest::ScopedEnv none(std::string(Lumapak::Platform::TestRootVariable), std::nullopt);
    EXPECT_EQ(TestModeGate::TrustedTestRoot(), std::nullopt);
}

} // namespace

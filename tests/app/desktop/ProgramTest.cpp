// The desktop program as it starts: the real executable (its main, Program::Main and the
// VkzApplication it runs under the workspace lease) in a process of its own.

#include "ProgramRun.h"
#include "TestSupport.h"

#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"
#include "VKZ/UpdateManager/Desktop/Program.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VKZ::UpdateManager::Program;

TEST(DesktopProgram, TestSwitchesNeedTheDisposableTestMachine) {
    EXPECT_FALSE(Program::IsTestMachine());
    struct Case {
        std::vector<std::string> arguments;
        bool testSwitch;
    };
    for (const Case& c : std::vector<Case>{
             {{"--vm-notification-test"}, true},
             {{"--vm-release-smoke", "--vm-ui-capture"}, true},
             {{"x", "--vm-gsudo-update-probe"}, true},
             {{"--vm-elevation-cancel"}, false},
             {{"--VM-UI-CAPTURE"}, false},
             {{"--vm-ui-capture=1"}, false},
         }) {
        EXPECT_EQ(Program::HasTestSwitch(c.arguments), c.testSwitch) << c.arguments.front();
    }
    // Off the test machine such a start ends at once with 5: no window, no forwarding.
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({"--vm-notification-test"}), 5);
}

TEST(DesktopProgram, EndsWith1WhileAConsoleCommandHoldsTheWorkspace) {
    const auto lease =
        VKZ::UpdateManager::Core::WorkspaceLease::Acquire(VKZ::UpdateManager::Cli::Program::WorkspaceFolder());
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({}), 1);
    // The busy error was logged with the program's session log.
    const auto log = Lumapak::Core::Logging::Logger::SessionLogPath();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(VkzTest::ReadFile(log).find("Dieser VKZ-Arbeitsbereich ist belegt."), std::string::npos);
}

TEST(DesktopProgram, WritesTheSharedSettingsAndGermanOnlyWhenNoLanguageWasChosen) {
    using Lumapak::Core::SettingsEngine::Settings;
    struct Case {
        const char* stored;
        const char* after;
    };
    for (const Case& c : {Case{"", "de"}, Case{"en", "en"}, Case{"de", "de"}}) {
        Settings::SetValue(Settings::K::PreferredLanguage, c.stored);
        Settings::Set(Settings::K::DisableTelemetry, false);
        Settings::SetValue(Settings::K::WinGetCliToolPreference, "tamsel");
        Program::WriteSettings();
        EXPECT_EQ(Settings::GetValue(Settings::K::PreferredLanguage), c.after) << c.stored;
        EXPECT_TRUE(Settings::Get(Settings::K::DisableTelemetry));
        EXPECT_TRUE(Settings::Get(Settings::K::DisableAutoUpdateDornwell));
        EXPECT_EQ(Settings::GetValue(Settings::K::WinGetCliToolPreference), "winget");
    }
}

} // namespace

// The desktop program as it starts: the real executable (its main, Program::Main and the
// VkzApplication it runs under the workspace lease) in a process of its own.

#include "ProgramRun.h"
#include "TestSupport.h"

#include "VKZ/UpdateManager/Cli/Program.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"
#include "VKZ/UpdateManager/Desktop/Program.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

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

#ifdef VKZ_TEST_MODES
namespace fs = std::filesystem;

// Program::Main in this process on a machine the test names, with a test folder of its own.
class TestMachineStart : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "reports");
        fs::permissions(root_.Path(), fs::perms::owner_all);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
        // A limited token, so the elevation probe gets past its first check.
        Lumapak::Platform::FakeTokenFacts facts;
        Lumapak::Platform::SetFakeTokenFacts(facts);
    }
    void TearDown() override {
        Lumapak::Platform::SetFakeComputerName(std::nullopt);
        Lumapak::Platform::SetFakeTokenFacts(std::nullopt);
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt);
    }

    int Main(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "VKZ.UpdateManager");
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        return Program::Main(static_cast<int>(argv.size()), argv.data());
    }
    static std::uintmax_t LogSize() {
        std::error_code error;
        const auto size = fs::file_size(Lumapak::Core::Logging::Logger::SessionLogPath(), error);
        return error ? 0 : size;
    }

    VkzTest::TempDir root_;
    VkzTest::TempDir data_;
    fs::path helperProbe_ = Lumapak::Core::Data::CoreData::PerUserDataDirectoryPath() / "HelperProbe";
};

TEST_F(TestMachineStart, OnlyTheExactNameAndIdentityOpenTheGateAndARefusalTouchesNothing) {
    const std::string id(Program::TestMachineId);
    std::string upperId = id;
    for (auto& c : upperId) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char* name;
        std::string computer;
        std::optional<std::string> variable;
        bool rootOpenToOthers;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"variable missing", "VKZUPDATEMANAGE", std::nullopt, false, 5},
        {"variable in other letter case", "VKZUPDATEMANAGE", upperId, false, 5},
        {"name in other letter case", "vkzupdatemanage", id, false, 5},
        {"another machine", "BUILDHOST", id, false, 5},
        {"test folder open to other users", "VKZUPDATEMANAGE", id, true, 5},
        // The gate opens; the smoke test fails here (no helper, no vectors) but reports.
        {"the test machine", "VKZUPDATEMANAGE", id, false, 1},
    };
    const fs::path report = root_ / "reports" / "release-smoke.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(report);
        fs::permissions(root_.Path(), c.rootOpenToOthers ? fs::perms::all : fs::perms::owner_all);
        Lumapak::Platform::SetFakeComputerName(c.computer);
        VkzTest::ScopedEnv variable(std::string(Program::TestMachineIdVariable), c.variable);
        VkzTest::ScopedEnv testRoot(std::string(Lumapak::Platform::TestRootVariable), root_.Path().string());
        const auto logBefore = LogSize();
        EXPECT_EQ(Main({"--vm-release-smoke"}), c.exitCode);
        EXPECT_EQ(fs::exists(report), c.exitCode != 5);
        if (c.exitCode == 5) {
            // No lease (and so no workspace folder), no log line.
            EXPECT_FALSE(fs::exists(data_ / "VKZ"));
            EXPECT_EQ(LogSize(), logBefore);
        }
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
    }
    // Without a test folder at all the gate stays shut too.
    Lumapak::Platform::SetFakeComputerName(std::string(Program::TestMachineName));
    VkzTest::ScopedEnv variable(std::string(Program::TestMachineIdVariable), id);
    VkzTest::ScopedEnv noRoot(std::string(Lumapak::Platform::TestRootVariable), std::nullopt);
    EXPECT_EQ(Main({"--vm-release-smoke"}), 5);
}

TEST_F(TestMachineStart, TheFirstModeInDispatchOrderRunsAlone) {
    Lumapak::Platform::SetFakeComputerName(std::string(Program::TestMachineName));
    VkzTest::ScopedEnv variable(std::string(Program::TestMachineIdVariable), std::string(Program::TestMachineId));
    VkzTest::ScopedEnv testRoot(std::string(Lumapak::Platform::TestRootVariable), root_.Path().string());
    struct Case {
        std::vector<std::string> arguments;
        fs::path report; // the one report the start leaves
    };
    const std::vector<Case> cases = {
        {{"--vm-ui-capture", "--vm-release-smoke"}, root_ / "reports" / "release-smoke.json"},
        {{"--vm-gsudo-update-probe", "--vm-elevation-probe"}, helperProbe_ / "accept.json"},
        {{"--vm-elevation-cancel", "--vm-elevation-probe"}, helperProbe_ / "cancel.json"},
    };
    const std::vector<fs::path> reports = {root_ / "reports" / "release-smoke.json",
                                           root_ / "reports" / "gsudo-update-native.json", helperProbe_ / "accept.json",
                                           helperProbe_ / "cancel.json"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        for (const auto& file : reports) {
            fs::remove(file);
        }
        // Each fails here (no helper beside the test program) and says so; no window opens.
        EXPECT_EQ(Main(c.arguments), 1);
        for (const auto& file : reports) {
            EXPECT_EQ(fs::exists(file), file == c.report) << file;
        }
        Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path());
    }
}

// The built program as the test machine starts it: a machine name of its own (a UTS namespace),
// the identity variable and a test folder. The release smoke test runs without a window and
// reports; it fails here, since no helper lies beside the program. The machine name comes from a
// Linux namespace, so the case is Linux's.
#ifndef _WIN32
TEST(DesktopProgramOnTheTestMachine, TheReleaseSmokeTestRunsWithoutAWindowAndReports) {
    if (std::system("unshare --uts true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no UTS namespace here (it needs root)";
    }
    VkzTest::TempDir root;
    fs::create_directories(root / "reports");
    fs::permissions(root.Path(), fs::perms::owner_all);
    const std::string program = (Lumapak::Platform::ExecutablePath().parent_path() / "VKZ.UpdateManager").string();
    VkzTest::ScopedEnv variable(std::string(Program::TestMachineIdVariable), std::string(Program::TestMachineId));
    VkzTest::ScopedEnv testRoot(std::string(Lumapak::Platform::TestRootVariable), root.Path().string());
    VkzTest::ScopedEnv noDisplay("QT_QPA_PLATFORM", "none-such-platform");
    const std::string command = "unshare --uts sh -c 'hostname VKZUPDATEMANAGE && exec \"$0\" --vm-release-smoke' '" +
                                program + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A window could not even start under a platform plugin that does not exist.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto report = VkzTest::ReadFile(root / "reports" / "release-smoke.json");
    EXPECT_EQ(report.rfind("{\r\n  \"ProductId\": \"MorvaneSolutions.VKZUpdateManager\",\r\n", 0), 0u) << report;
    EXPECT_NE(report.find("\"BundledElevator\": false"), std::string::npos) << report;
    EXPECT_NE(report.find("\"StateRoundTrip\": true"), std::string::npos) << report;
    EXPECT_TRUE(fs::exists(root / "native-helper-smoke" / "ReleaseSmoke" / "workspace.v1.json"));
    EXPECT_FALSE(fs::exists(root / "native-helper-smoke" / "VKZ")) << "no workspace lease";
}
#endif
#endif

TEST(DesktopProgram, EndsWith1WhileAConsoleCommandHoldsTheWorkspace) {
    const auto lease =
        VKZ::UpdateManager::Core::WorkspaceLease::Acquire(VKZ::UpdateManager::Cli::Program::WorkspaceFolder());
    EXPECT_EQ(VkzDesktopTest::RunDesktopProgram({}), 1);
    // The busy error was logged with the program's session log.
    const auto log = Lumapak::Core::Logging::Logger::SessionLogPath();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(VkzTest::ReadFile(log).find("Dieser VKZ-Arbeitsbereich ist belegt."), std::string::npos);
}

TEST(DesktopProgram, TheGuardedRunRepliesOneToEveryExceptionAndLogsIt) {
    using Lumapak::Core::Logging::LevelError;
    struct Case {
        const char* name;
        std::function<int()> body;
        int result;
        const char* logged; // null: nothing
    };
    for (const Case& c : std::vector<Case>{
             {"the UI's end", [] { return 0; }, 0, nullptr},
             {"a standard exception", []() -> int { throw std::runtime_error("kaputt"); }, 1, "kaputt"},
             {"a non-standard exception", []() -> int { throw 42; }, 1, "unknown error"},
         }) {
        const auto before = VkzTest::LogTexts(LevelError).size();
        EXPECT_EQ(Program::RunGuarded(c.body), c.result) << c.name;
        const auto errors = VkzTest::LogTexts(LevelError);
        ASSERT_EQ(errors.size(), before + (c.logged != nullptr ? 1 : 0)) << c.name;
        if (c.logged != nullptr) {
            EXPECT_NE(errors.back().find(c.logged), std::string::npos) << errors.back();
        }
    }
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

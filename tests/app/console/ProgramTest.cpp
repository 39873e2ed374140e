// The console program's run in this process: the standalone run under the workspace lease with
// the settings it leaves in force and its manager filter, the standard output set aside while the
// command runs, and the system check.

#include "VKZ/UpdateManager/Cli/Program.h"
#include "CancelKeyPress.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/PackageLoader/LoaderInstances.h"
#include "Lumapak/Platform/WindowsVersion.h"
#include "ManagerSetSupport.h"
#include "StandardStreamsCapture.h"
#include "TestSupport.h"
#include "VKZ/UpdateManager/Core/CliJsonContext.h"
#include "VKZ/UpdateManager/Core/ManagerConstructorTable.h"
#include "VKZ/UpdateManager/Core/WorkspaceLease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Core = VKZ::UpdateManager::Core;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::SettingsEngine::Settings;
using VKZ::UpdateManager::Cli::Program;
using WorkspaceTest::FixedRow;
using WorkspaceTest::ScriptedManager;

struct Captured {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs Program::Main with descriptors 1 and 2 on files of the test's own; `after` runs while they
// are still captured, once Main has returned.
Captured RunMain(std::vector<std::string> arguments, const std::function<void()>& after = {}) {
    VkzTest::TempDir files;
    const auto outPath = files / "out";
    const auto errPath = files / "err";
    Captured captured;
    {
        const VkzTest::StandardStreamsCapture capture(outPath, errPath);
        captured.exitCode = Program::Main(arguments);
        if (after) {
            after();
        }
    }
    captured.out = VkzTest::ReadFile(outPath);
    captured.err = VkzTest::ReadFile(errPath);
    return captured;
}

// A scripted manager of a known id that counts its detections.
struct Counted {
    explicit Counted(const std::string& id) : manager(std::make_shared<ScriptedManager>(id, id)) {
        manager->OnInitialize = [this] { ++detections; };
    }
    std::shared_ptr<ScriptedManager> manager;
    std::atomic<int> detections{0};
};

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() : loaderOverride_(loaders_) { CoreData::SetDataDirectoryOverride(data_.Path()); }
    ~ProgramTest() override { CoreData::SetDataDirectoryOverride(std::nullopt); }

    void UseManagers(const std::vector<Core::VkzWorkspace::ManagerPtr>& managers) {
        std::vector<Core::ManagerConstructorRow> rows;
        for (const auto& manager : managers) {
            rows.push_back(FixedRow("Windows", manager));
        }
        tableOverride_.reset();
        table_ = std::make_unique<Core::ManagerConstructorTable>(std::move(rows));
        tableOverride_ = std::make_unique<Core::ScopedManagerConstructorTableOverride>(*table_);
    }

    // The opposite of what a standalone run leaves in force.
    static void SetOtherSettings() {
        Settings::Set(Settings::K::DisableAutoUpdateDornwell, false);
        Settings::Set(Settings::K::DisableTelemetry, false);
        Settings::Set(Settings::K::UseAgentBroker, true);
        Settings::Set(Settings::K::AskToDeleteNewDesktopShortcuts, true);
        Settings::SetValue(Settings::K::WinGetCliToolPreference, "tamsel");
    }
    static bool SharedSettingsWritten() {
        return Settings::Get(Settings::K::DisableAutoUpdateDornwell) && Settings::Get(Settings::K::DisableTelemetry) &&
               !Settings::Get(Settings::K::UseAgentBroker) &&
               !Settings::Get(Settings::K::AskToDeleteNewDesktopShortcuts) &&
               Settings::GetValue(Settings::K::WinGetCliToolPreference) == "winget";
    }

    VkzTest::TempDir data_;
    Lumapak::PackageEngine::PackageLoader::LoaderInstances loaders_;
    Lumapak::PackageEngine::PackageLoader::ScopedLoaderInstancesOverride loaderOverride_;
    std::unique_ptr<Core::ManagerConstructorTable> table_;
    std::unique_ptr<Core::ScopedManagerConstructorTableOverride> tableOverride_;
};

// A standalone run leaves the five shared settings in force; what the engine writes to standard
// output while the command runs lands on standard error, the reply alone on standard output, and
// standard output is back in place afterwards.
TEST_F(ProgramTest, AStandaloneRunPrintsOnlyTheReplyAndWritesTheSharedSettings) {
    Counted npm("npm");
    npm.manager->OnInitialize = [] {
        std::cout << "chatter through the stream" << std::endl;
        std::printf("chatter through stdio\n");
        std::fflush(stdout);
    };
    UseManagers({npm.manager});
    SetOtherSettings();

    const auto run = RunMain({"status"}, [] { std::cout << "after the run" << std::endl; });
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "status: ok\nnpm \u00B7 Windows: Erkannt: \nafter the run\n");
    EXPECT_NE(run.err.find("chatter through the stream"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("chatter through stdio"), std::string::npos) << run.err;
    EXPECT_TRUE(SharedSettingsWritten());
    EXPECT_TRUE(std::filesystem::exists(Program::WorkspaceFolder() / Core::WorkspaceLease::LockFileName));
    EXPECT_EQ(Program::WorkspaceFolder(), data_.Path() / "VKZ");
}

// "--manager" sets up only that manager; without it every manager is set up.
TEST_F(ProgramTest, TheManagerOptionLimitsTheStandaloneWorkspace) {
    Counted npm("npm");
    Counted pip("pip");
    UseManagers({npm.manager, pip.manager});

    const auto limited = RunMain({"status", "--manager", "pip", "--json"});
    ASSERT_EQ(limited.exitCode, 0) << limited.out;
    const auto output = Core::CliJsonContext::ReadOutput(limited.out);
    ASSERT_TRUE(output) << limited.out;
    ASSERT_EQ(output->Managers.size(), 1u);
    EXPECT_EQ(output->Managers[0].Id, "pip");
    EXPECT_EQ(npm.detections, 0);
    EXPECT_EQ(pip.detections, 1);

    EXPECT_EQ(RunMain({"list"}).exitCode, 0);
    EXPECT_EQ(npm.detections, 1);
    EXPECT_EQ(pip.detections, 2);
}

// While another process holds the workspace lease a standalone run ends with exit code 3 and the
// busy message, in the form "--json" asks for, and changes nothing.
TEST_F(ProgramTest, TheLeaseRefusesWhileAnotherProcessHoldsTheWorkspace) {
    VkzTest::Channel held;
    VkzTest::Channel release;
    VkzTest::ForkedChild holder([&] {
        const auto lease = Core::WorkspaceLease::Acquire(data_.Path() / "VKZ");
        held.Send();
        (void)release.Receive();
        return 0;
    });
    (void)held.Receive();
    Counted npm("npm");
    UseManagers({npm.manager});
    SetOtherSettings();

    const auto run = RunMain({"list", "--json"});
    release.Send();
    EXPECT_EQ(holder.Wait(), 0);

    EXPECT_EQ(run.exitCode, 3);
    const auto output = Core::CliJsonContext::ReadOutput(run.out);
    ASSERT_TRUE(output) << run.out;
    EXPECT_EQ(output->Command, "list");
    EXPECT_EQ(output->Status, "error");
    EXPECT_EQ(output->Error, std::string(Core::WorkspaceLease::BusyMessage));
    EXPECT_EQ(npm.detections, 0);
    EXPECT_EQ(Settings::GetValue(Settings::K::WinGetCliToolPreference), "tamsel") << "no setting written";
}

// Ctrl+C during a command that never looks at its token still makes the exit code 130, while the
// printed reply shows the command's own result.
TEST_F(ProgramTest, CtrlCThatTheCommandDoesNotNoticeStillExits130) {
    VkzTest::PrepareCancelKeyPress();
    Counted npm("npm");
    npm.manager->OnInitialize = [] {
        ASSERT_TRUE(VkzTest::PressCancelKey());
        // The handler's thread requests the cancellation; "status" never asks for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    UseManagers({npm.manager});

    const auto run = RunMain({"status"});
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_TRUE(run.out.starts_with("status: ok\n")) << run.out;
}

// On a Windows older than the first Windows 11 build an invalid command line still reports its own
// error; a valid one is refused with exit code 2 before anything runs.
TEST_F(ProgramTest, AnOlderWindowsRefusesAValidCommandOnly) {
    const Lumapak::Platform::ScopedWindowsVersionOverride older({10, 0, 19045});
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<Case> cases{
        {{"list"}, "list: error\nDiese CLI benötigt Windows 11 x64.\n"},
        {{"lists"}, "lists: error\nUnbekannter Befehl. vkz --help zeigt die verfügbaren Befehle.\n"},
        {{"list", "--yes"}, "list: error\nDiese Optionen passen nicht zum gewählten Befehl.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto run = RunMain(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(data_.Path() / "VKZ")) << "no workspace was touched";

    const Lumapak::Platform::ScopedWindowsVersionOverride supported(Lumapak::Platform::FirstWindows11);
    UseManagers({});
    EXPECT_EQ(RunMain({"status"}).exitCode, 0);
}

} // namespace

// Closing processes by name, against scripts of the test that close when asked or refuse to.

#include "Lumapak/PackageEngine/Operations/KillProcessOperation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/Process.h"
#include "OperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace OperationTest;
using namespace VkzTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Operations::KillProcessOperation;

TEST(KillProcessOperationNameTest, OneTrailingExeIsDroppedIgnoringCase) {
    const struct {
        const char* given;
        const char* lookedFor;
    } cases[] = {
        {"Tool.exe", "Tool"}, {"tool.EXE", "tool"},         {"a.exe.exe", "a.exe"},
        {"noext", "noext"},   {"my.exefile", "my.exefile"}, {".Exe", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KillProcessOperation::NameToLookFor(c.given), c.lookedFor) << c.given;
    }
}

// A script whose process name is `name`; it says "ready" once it handles the close request.
std::shared_ptr<Lumapak::Platform::Process> StartScript(const TempDir& dir, const std::string& name, bool stubborn) {
    const auto path = dir / name;
    WriteExecutable(path, stubborn ? "#!/bin/sh\ntrap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n"
                                   : "#!/bin/sh\ntrap 'exit 0' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
    auto process = std::make_shared<Lumapak::Platform::Process>();
    process->StartInfo().FileName = path;
    process->StartInfo().RedirectStandardOutput = true;
    process->Start();
    std::string text;
    while (text.find('\n') == std::string::npos &&
           process->StandardOutput()->Read(text, 64) == Lumapak::Platform::ReadStatus::Data) {
    }
    EXPECT_EQ(text, "ready\n");
    return process;
}

TEST(KillProcessOperationTest, ClosesProcessesOfTheNameAndKillsStubbornOnesOnlyWhenAllowed) {
    UseEnglish();
    const struct {
        const char* name;
        bool stubborn;
        bool force;
        bool setting;
        OperationStatus status;
        bool stillRuns;
    } cases[] = {
        {"closes when asked", false, false, false, OperationStatus::Succeeded, false},
        {"refuses, no force", true, false, false, OperationStatus::Failed, true},
        {"refuses, forced", true, true, false, OperationStatus::Succeeded, false},
        {"refuses, setting on", true, false, true, OperationStatus::Succeeded, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::Set(Settings::K::KillProcessesThatRefuseToDie, c.setting);
        TempDir dir;
        // Unique per test process, so tests running side by side never close each other's.
        const auto name = "vkzk" + std::to_string(::getpid()) + "n" + std::to_string(++n);
        auto process = StartScript(dir, name, c.stubborn);
        // Another case and a trailing ".exe": the name still matches.
        std::string given = name + ".EXE";
        given[0] = 'V';
        auto operation = std::make_shared<KillProcessOperation>(given, c.force);
        operation->MainThread().Get();
        EXPECT_EQ(operation->Status(), c.status);
        EXPECT_EQ(!process->WaitForExit(std::chrono::seconds(c.stillRuns ? 0 : 10)), c.stillRuns);
        const auto lines = Lines(operation->GetRawOutput());
        const auto pid = std::to_string(process->Id());
        const auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(has("V:Attempting to close process " + given + " with pid=" + pid + "..."))
            << testing::PrintToString(lines);
        EXPECT_EQ(has("E:" + given + " with pid=" + pid +
                      " did not exit and will not be killed. You can change this from Lumapak settings."),
                  c.status == OperationStatus::Failed);
        EXPECT_EQ(has("I:Timeout for process " + given + ", attempting to kill..."), c.stubborn && !c.stillRuns);
        process->Kill(true);
        process->WaitForExit();
    }
}

TEST(KillProcessOperationTest, NoProcessOfTheNameSucceeds) {
    UseEnglish();
    auto operation = std::make_shared<KillProcessOperation>("vkz-none-" + std::to_string(::getpid()) + ".exe", false);
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(operation->Metadata().FailureMessage,
              "The process(es) vkz-none-" + std::to_string(::getpid()) + ".exe could not be closed");
}

} // namespace

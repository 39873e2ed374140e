// Closing processes by name, against copies of the tests' child program (tests/support/process-child)
// that close when asked or refuse to.

#include "Lumapak/PackageEngine/Operations/KillProcessOperation.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/PathText.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessToken.h"
#include "OperationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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

// A copy of the child program whose process name is `name`; it says "ready" once it handles the
// close request (or ignores it, when stubborn), and "no-window" where it cannot be asked to close.
std::shared_ptr<Lumapak::Platform::Process> StartChild(const TempDir& dir, const std::string& name, bool stubborn,
                                                       std::string& said) {
    auto path = dir / name;
    path += ChildProgram().extension();
    std::filesystem::copy_file(ChildProgram(), path);
    auto process = std::make_shared<Lumapak::Platform::Process>();
    process->StartInfo().FileName = path;
    process->StartInfo().ArgumentList = {stubborn ? "until-killed" : "until-closed"};
    process->StartInfo().RedirectStandardOutput = true;
    process->Start();
    std::string text;
    while (text.find('\n') == std::string::npos &&
           process->StandardOutput()->Read(text, 64) == Lumapak::Platform::ReadStatus::Data) {
    }
    said = text.substr(0, text.find('\n'));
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
        const auto name = "vkzk" + std::to_string(Lumapak::Platform::CurrentProcessId()) + "n" + std::to_string(++n);
        std::string said;
        auto process = StartChild(dir, name, c.stubborn, said);
        if (said == "no-window") {
            // wine without a display driver makes no window, so nothing can ask the child to close;
            // the stubborn cases still show the refusal and the kill.
            process->Kill(true);
            process->WaitForExit();
            continue;
        }
        ASSERT_EQ(said, "ready");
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
    const auto pid = std::to_string(Lumapak::Platform::CurrentProcessId());
    auto operation = std::make_shared<KillProcessOperation>("vkz-none-" + pid + ".exe", false);
    operation->MainThread().Get();
    EXPECT_EQ(operation->Status(), OperationStatus::Succeeded);
    EXPECT_EQ(operation->Metadata().FailureMessage, "The process(es) vkz-none-" + pid + ".exe could not be closed");
}

} // namespace

// Every npm run has a time budget: a hanging version probe or show is killed with its process tree
// and logged, so it never holds the caller.

#include "NpmTestSupport.h"

#include "FakeTool.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/TaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"

#include <chrono>

namespace {

using namespace NpmTest;
using EngineTest::FakeTool;
using Lumapak::PackageEngine::Packages::Package;
namespace Logging = Lumapak::Core::Logging;

class NpmToolBudgetTest : public NpmFixture {
protected:
    // The fake tool's folder comes first in PATH, so its npm is found before any npm in /usr/bin
    // or /bin.
    NpmToolBudgetTest() : path_("PATH", tool_.Folder().string() + ":/usr/bin:/bin") {}

    static std::shared_ptr<Npm> Make() {
        Npm::Options options;
        // One second keeps each hanging call short; the timeout message expected in the log names
        // the same figure.
        options.ToolTimeout = std::chrono::seconds(1);
        return std::make_shared<Npm>(options);
    }
    // Every process of the hanging calls ends.
    void ExpectKilled(std::string_view arguments) const {
        const auto pids = tool_.HangingProcessIds(arguments);
        // Without this check an empty list would skip the loop, and the test would pass without
        // having seen a single process.
        EXPECT_FALSE(pids.empty());
        for (const int pid : pids) {
            // The end of a process is waited for, not checked once, because a killed process may
            // still be listed for a moment.
            EXPECT_TRUE(VkzTest::WaitUntil([pid] { return !VkzTest::IsProcessRunning(pid); })) << pid;
        }
    }

    // Must stay declared before path_: members are initialised in declaration order, and the
    // constructor reads tool_.Folder() to build PATH.
    FakeTool tool_{"npm"};
    VkzTest::ScopedEnv path_;
};

TEST_F(NpmToolBudgetTest, AHangingVersionProbeIsKilledAndLeavesTheManagerNotReady) {
    tool_.Hang("--version");
    const auto npm = Make();
    const auto start = std::chrono::steady_clock::now();
    npm->Initialize();
    // A loose bound over the one-second budget, so a slow machine passes but a call that waits for
    // the hanging tool does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(npm->IsReady());
    // The path is still reported although the probe failed, so the status shows which npm did not
    // answer.
    EXPECT_EQ(npm->Status()->ExecutablePath, (tool_.Folder() / "npm").string());
    EXPECT_EQ(CountLogs("npm --version did not complete", Logging::LevelError), 1);
    EXPECT_EQ(CountLogs("TimeoutError: The package manager exceeded its 1 second time budget", Logging::LevelError), 2);
    ExpectKilled("--version");
}

TEST_F(NpmToolBudgetTest, AHangingShowIsKilledAndTheDetailsAndVersionsStayEmpty) {
    // The probe must answer here; otherwise Initialize leaves the manager not ready, as in the
    // test above, and no show would be tried.
    tool_.Answer("--version", "10.8.2\n");
    tool_.Hang("show demo-tool --json");
    tool_.Hang("show demo-tool versions --json");
    const auto npm = Make();
    npm->Initialize();
    ASSERT_TRUE(npm->IsReady());
    EXPECT_EQ(npm->Status()->Version, "10.8.2");
    const auto row =
        std::make_shared<Package>("Demo Tool", "demo-tool", "1.0.0", "1.0.0", npm->Properties().DefaultSource, npm);

    npm->DetailsHelper()->GetDetails(row->Details());
    EXPECT_EQ(row->Details().AvailableVersion, std::nullopt);
    // What needs no npm is filled before the run.
    EXPECT_EQ(row->Details().ManifestUrl, "https://www.npmjs.com/package/demo-tool");
    ExpectKilled("show demo-tool --json");

    EXPECT_TRUE(npm->DetailsHelper()->GetVersions(row).empty());
    ExpectKilled("show demo-tool versions --json");
    // One line from GetDetails and one from GetVersions.
    EXPECT_EQ(CountLogs("npm show did not complete", Logging::LevelError), 2);
    // The task logs are closed as runs that did not end.
    for (const auto& run : npm->TaskLogger()->Operations()) {
        EXPECT_FALSE(run->IsOpen());
    }
}

} // namespace

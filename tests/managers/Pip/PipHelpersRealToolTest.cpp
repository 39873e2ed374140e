/*
 * Drives the pip helpers against a real interpreter: installs, upgrades and uninstalls a demo
 * package in a fresh virtual environment, lists its versions from a local index, and loads details
 * from a scripted JSON API. The fixture's Run turns an operation into a process and gives the
 * output back to the helper for its verdict, while a separate import of the package shows what is
 * really installed. Where a real pip cannot be made to misbehave, as in the hanging case, a fake
 * tool takes its place. Each manager has to be initialised before its helpers are used.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Processes/ManagedProcessRunner.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageDetailsHelper.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageOperationHelper.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/InstallOptions.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"
#include "Lumapak/PackageEngine/Pip/PipPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"
#include "Lumapak/Platform/Process.h"

#include "FakeTool.h"
#include "LoopbackRoutes.h"
#include "PipTestIndex.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using Lumapak::PackageEngine::Enums::OperationType;
using Lumapak::PackageEngine::Enums::OperationVeredict;
using Lumapak::PackageEngine::Packages::InstallOptions;
using Lumapak::PackageEngine::Packages::OverridenInstallationOptions;
using Lumapak::PackageEngine::Packages::Package;
using Lumapak::PackageEngine::Pip::Pip;
using Lumapak::PackageEngine::Pip::PipPkgDetailsHelper;
using Lumapak::PackageEngine::Pip::PypiIndexClient;
using Lumapak::PackageEngine::Pip::ScopedPipIndexClientOverride;
using Lumapak::PackageEngine::Pip::SimpleIndexCacheFile;
using Strings = std::vector<std::string>;

// A shell command's standard output, trimmed.
std::string Capture(const std::string& command) {
    // Stays empty when the pipe cannot be opened, so a caller sees the same result as for a
    // command that printed nothing.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // fread adds no terminating zero, so exactly the count it reports is appended; a count of
        // zero ends the loop.
        while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    // Trimming drops the newline that print adds, which lets the result be compared directly with
    // a text such as "1.0".
    return std::string(Lumapak::Core::Text::Trim(out));
}

// The row says 1.0 for both the installed and the new version, whatever the environment really
// holds. An upgrade from 2.0 to 3.0rc1 therefore still starts from a row that says 1.0.
std::shared_ptr<Package> Row(const std::shared_ptr<Pip>& manager, const std::string& id = "vkzdemo") {
    OverridenInstallationOptions overrides;
    overrides.Scope = "machine";
    return std::make_shared<Package>(id, id, "1.0", "1.0", manager->Properties().DefaultSource, manager, overrides);
}

// Gives access to ListVersions with its pre-release switch. The cast is to a reference, so a
// helper of another type throws std::bad_cast instead of giving a null pointer.
PipPkgDetailsHelper& DetailsOf(const std::shared_ptr<Pip>& manager) {
    return dynamic_cast<PipPkgDetailsHelper&>(*manager->DetailsHelper());
}

class PipHelpersRealToolTest : public testing::Test {
protected:
    // Runs the operation as the engine does: the interpreter, the manager's call arguments and the
    // helper's.
    OperationVeredict Run(const std::shared_ptr<Pip>& manager, OperationType operation, const InstallOptions& options) {
        const auto row = Row(manager);
        auto& helper = *manager->OperationHelper();
        auto process = std::make_shared<Lumapak::Platform::Process>();
        process->StartInfo().FileName = manager->Status()->ExecutablePath;
        manager->Status()->ApplyArguments(process->StartInfo(), helper.GetParameters(row, options, operation));
        const auto result =
            Lumapak::Core::Processes::ManagedProcessRunner::RunAsync(process, 120s, {}, {}, 1 << 20).Get();
        // Kept for the assertion messages, so a failed step shows what pip wrote on both streams.
        // The helper's verdict below gets standard output only, split into lines, together with
        // the exit code.
        lastOutput_ = result.StandardOutput + result.StandardError;
        return helper.GetResult(row, operation, Lumapak::Core::Text::Split(result.StandardOutput, '\n'),
                                result.ExitCode, options, false);
    }
    static std::string InstalledVersion(const std::filesystem::path& python) {
        // Asks the interpreter, not pip, so the check does not depend on the code under test. Once
        // the package is gone the import fails, its traceback is discarded and the result is the
        // empty string.
        return Capture("'" + python.string() + "' -c 'import vkzdemo; print(vkzdemo.__version__)' 2>/dev/null");
    }

    VkzTest::TempDir dir_;
    std::string lastOutput_;
};

TEST_F(PipHelpersRealToolTest, InstallUpgradeAndUninstallInAVirtualEnvironment) {
    // Two final releases and one candidate, so that each choice has its own answer: 2.0 is the
    // newest final version and 3.0rc1 the newest of them all.
    PipTest::PipTestIndex index({{"vkzdemo", {{"1.0", ""}, {"2.0", ""}, {"3.0rc1", ""}}}});
    PipTest::IsolatedPip isolation(index.SimpleUrl());
    const auto python = PipTest::MakeVirtualEnvironment(dir_ / "venv");
    const auto manager = std::make_shared<Pip>(python);
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    InstallOptions pinned;
    pinned.Set(InstallOptions::Text::Version, "1.0");
    // The version text and this flag are set together to pin a release; without a pin, the update
    // further down is free to move to 2.0.
    pinned.VersionIsExplicit = true;
    // Each step starts from the state the one before it left, so the steps that must succeed use
    // ASSERT and stop the test at the first one that fails.
    ASSERT_EQ(Run(manager, OperationType::Install, pinned), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(python), "1.0");

    // The upgrade takes the newest final release; with pre-releases allowed, the candidate.
    ASSERT_EQ(Run(manager, OperationType::Update, InstallOptions()), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(python), "2.0");
    InstallOptions pre;
    pre.Set(InstallOptions::Flag::PreRelease, true);
    ASSERT_EQ(Run(manager, OperationType::Update, pre), OperationVeredict::Success) << lastOutput_;
    EXPECT_EQ(InstalledVersion(python), "3.0rc1");

    // A version the index does not have fails, and the installed one stays.
    InstallOptions missing;
    // 9.9 is not among the three releases served above, so pip has nothing to install.
    missing.Set(InstallOptions::Text::Version, "9.9");
    missing.VersionIsExplicit = true;
    EXPECT_EQ(Run(manager, OperationType::Update, missing), OperationVeredict::Failure);
    EXPECT_EQ(InstalledVersion(python), "3.0rc1");

    ASSERT_EQ(Run(manager, OperationType::Uninstall, InstallOptions()), OperationVeredict::Success) << lastOutput_;
    // An empty text means that the import failed, which shows that the uninstall removed the
    // module.
    EXPECT_EQ(InstalledVersion(python), "");

    // The index's versions, newest first as pip prints them.
    EXPECT_EQ(DetailsOf(manager).ListVersions(Row(manager), false), (Strings{"2.0", "1.0"}));
    EXPECT_EQ(DetailsOf(manager).ListVersions(Row(manager), true), (Strings{"3.0rc1", "2.0", "1.0"}));
    EXPECT_EQ(manager->DetailsHelper()->GetVersions(Row(manager)), (Strings{"2.0", "1.0"}));
    // An unknown project gives an empty list, not an exception.
    EXPECT_TRUE(DetailsOf(manager).ListVersions(Row(manager, "vkz-nope"), false).empty());
}

TEST_F(PipHelpersRealToolTest, TheUpdateSelectionAsksPipForPreReleasesOnlyWhenTheyAreWanted) {
    PipTest::PipTestIndex index({{"vkzdemo", {{"1.0", ""}, {"2.0", ""}, {"3.0rc1", ""}}}});
    PipTest::IsolatedPip isolation(index.SimpleUrl());
    const auto manager = std::make_shared<Pip>(PipTest::MakeVirtualEnvironment(dir_ / "venv"));
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    // The same index gives two lists: the candidate leads when pre-releases are wanted and is
    // absent when they are not.
    EXPECT_EQ(manager->ListVersionsForUpdateSelection(Row(manager), true), (Strings{"3.0rc1", "2.0", "1.0"}));
    EXPECT_EQ(manager->ListVersionsForUpdateSelection(Row(manager), false), (Strings{"2.0", "1.0"}));
    // An identifier pip would read as an option is refused before pip runs.
    EXPECT_THROW(manager->ListVersionsForUpdateSelection(Row(manager, "--pre"), true),
                 Lumapak::Core::InvalidOperationError);
}

TEST_F(PipHelpersRealToolTest, DetailsComeFromTheJsonApiByTheEscapedIdentifier) {
    PipTest::LoopbackRoutes server;
    // The JSON below states no size for the wheel, so the 4321 expected later has to come from the
    // wheel's own address, and it equals the length of this body.
    const std::string wheelBytes(4321, 'w');
    server.ServeBody("/files/vkz-2.0-py3-none-any.whl", wheelBytes, "application/octet-stream");
    const std::string wheel = server.Url("/files/vkz-2.0-py3-none-any.whl");
    // The "+" of the identifier has to arrive as %2B. The route exists under that spelling only,
    // so an unescaped request would get a 404 and leave the details empty.
    server.ServeJson("/pypi/vkz%2Bdemo/json",
                     R"J({"info": {"version": "2.0", "summary": "A demo", "author": "VKZ", "maintainer": "Team",
                   "license": "MIT", "home_page": "javascript:alert(1)", "package_url": "https://pypi.example/p/demo/",
                   "classifiers": ["Topic :: Utilities"], "requires_dist": ["idna>=2; python_version > '3'"]},
                   "urls": [{"url": ")J" +
                         wheel + R"(", "digests": {"sha256": "feed"}, "upload_time": "2026-01-02T03:04:05"}]})");
    PypiIndexClient client(server.Endpoints(), dir_ / SimpleIndexCacheFile::FileName);
    // A fresh cache file: the manager's index pre-warm has nothing to do.
    SimpleIndexCacheFile(client.CacheFile()).WriteNames({"vkz+demo"});
    // Set before the manager is created, so that its background work already meets this client.
    // Being declared after the client, the override also ends before the client is destroyed.
    ScopedPipIndexClientOverride use(client);
    PipTest::IsolatedPip isolation(std::nullopt);
    // The machine's own python3 serves here; the details come from the local server and nothing
    // gets installed.
    const auto manager = std::make_shared<Pip>(Capture("command -v python3"));
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());

    const auto row = Row(manager, "vkz+demo");
    auto& details = row->Details();
    details.Load().Get();
    ASSERT_TRUE(details.IsPopulated());
    EXPECT_EQ(details.AvailableVersion, "2.0");
    EXPECT_EQ(details.Description, "A demo");
    // The JSON names both an author, "VKZ", and a maintainer, "Team"; the maintainer wins.
    EXPECT_EQ(details.Publisher, "Team");
    // The home page in the JSON is a javascript: address, which must not reach the details as a
    // link.
    EXPECT_EQ(details.HomepageUrl, std::nullopt);
    EXPECT_EQ(details.ManifestUrl, "https://pypi.example/p/demo/");
    // Only the last part of "Topic :: Utilities" becomes the tag.
    EXPECT_EQ(details.Tags, Strings{"Utilities"});
    // "idna>=2; python_version > '3'" is split into the name and the constraint ">=2"; the marker
    // after the semicolon is no part of the constraint.
    EXPECT_EQ(details.Dependencies,
              (std::vector<Lumapak::PackageEngine::Packages::PackageDependency>{{"idna", ">=2", true}}));
    EXPECT_EQ(details.InstallerUrl, wheel);
    EXPECT_EQ(details.InstallerType, "Wheel");
    EXPECT_EQ(details.InstallerHash, "feed");
    EXPECT_EQ(details.InstallerSize, 4321);
    EXPECT_EQ(details.UpdateDate, "2026-01-02T03:04:05");
    const auto requests = server.RequestsFor("/pypi/vkz%2Bdemo/json");
    // One load makes one API request. The ASSERT also guards the index into the list below.
    ASSERT_EQ(requests.size(), 1u);
    // The address in brackets is the MakerWebAddress set by the endpoints of the test server.
    EXPECT_EQ(requests[0].Header("User-Agent"), "VKZUpdateManager/1.0.0.0 (https://maker.test)");

    // A project the API does not know: the details stay empty and the task log ends as failed.
    const auto unknown = Row(manager, "vkz-unknown");
    unknown->Details().Load().Get();
    EXPECT_EQ(unknown->Details().Description, std::nullopt);
    const auto logs = manager->TaskLogger()->Operations();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back()->ReturnCode(), 1);
    // The initialisation's index pre-warm asks the client too: it must be done before the client goes.
    EXPECT_TRUE(VkzTest::WaitUntil([&] {
        // The list is fetched anew on each poll, so a log opened in the meantime is waited for as
        // well.
        const auto all = manager->TaskLogger()->Operations();
        return std::none_of(all.begin(), all.end(), [](const auto& log) { return log->IsOpen(); });
    }));
}

TEST(PipVersionsBudget, AHangingPipIsKilledAtItsBudgetAndGivesNoVersions) {
    VkzTest::TempDir dir;
    // Answers the version probe of the initialisation; hangs when asked for versions.
    const EngineTest::FakeTool python(dir / "env" / "bin", "python");
    python.Answer(EngineTest::FakeTool::AnyCall, "pip 23.2.1 from /x/pip (python 3.11)\n");
    python.Hang("-m pip index versions x");
    const auto manager = std::make_shared<Pip>(python.Path());
    manager->Initialize();
    ASSERT_TRUE(manager->IsReady());
    Lumapak::PackageEngine::Pip::PipToolAccess access;
    // Far below the ten seconds allowed further down, so a slow machine still passes while a call
    // that ignores the budget does not.
    access.ToolBudget = 500ms;
    // Built by hand because the short budget comes in through the access object; the manager's own
    // helper would not use it.
    PipPkgDetailsHelper helper(*manager, access);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(helper.ListVersions(Row(manager, "x"), false).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    const auto warnings = VkzTest::LogTexts(3);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& line) {
        // Only the start is compared, as the rest is the wording of the timeout error.
        return line.starts_with("Pip: the versions of x could not be listed: TimeoutError: ");
    }));
    // A call that ran out of time is not tried again.
    EXPECT_EQ(python.CallCount("-m pip index versions x"), 1);
    python.Release("-m pip index versions x");
}

} // namespace

// The Scoop manager over PowerShell's stand-in: how scoop.ps1 is found and called, its version,
// the installed and updates listings with pinned installs and local bucket manifests, the search
// through scoop-search, the index refresh and the clean-up.

#include "ScoopTestSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Cancellation.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/ProcessTaskLogger.h"
#include "Lumapak/PackageEngine/Managers/ManagerStatus.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/SearchPath.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace ScoopTest;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::PackageEngine::Interfaces::PackageList;
using Lumapak::PackageEngine::Logging::LoggableTaskType;
namespace Runtime = Lumapak::Core::Runtime;

const std::string ListKey = "list | Format-Table -AutoSize | Out-String -Width 4096";
const std::string StatusKey = "status -l | Format-Table -AutoSize | Out-String -Width 4096";
const std::string LauncherKey = "plain Write-Output LUMAPAK_LAUNCHER_OK";

struct Row {
    std::string Id;
    std::string Version;
    std::string Source;
    std::string Scope;

    bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const PackageList& packages) {
    std::vector<Row> rows;
    for (const auto& package : packages) {
        rows.push_back({package->Id(),
                        package->Version() == package->NewVersion()
                            ? package->Version()
                            : package->Version() + " -> " + package->NewVersion(),
                        package->Source()->Name(), package->Overrides().Scope.value_or("")});
    }
    return rows;
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.Id << " " << row.Version << " " << row.Source << " " << row.Scope;
}

const std::string BucketKey = "bucket list | Format-Table -AutoSize | Out-String -Width 4096";

class ScoopManagerTest : public ScoopFixture {
protected:
    // The keys of the calls, without the launcher probe and the bucket listing that every
    // initialisation makes.
    static std::vector<std::string> KeysOf(const VkzTest::ScoopStandin& standin) {
        std::vector<std::string> keys;
        for (const auto& key : standin.Keys()) {
            if (key != LauncherKey && key != BucketKey) {
                keys.push_back(key);
            }
        }
        return keys;
    }
    std::vector<std::string> Keys() const { return KeysOf(standin_); }
};

// Whether a warning holding the text was logged.
bool Warned(const std::string& text) {
    for (const auto& entry : VkzTest::LogTexts()) {
        if (entry.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(ScoopManagerTest, ScoopRunsThroughPwshWithTheScriptQuotedAndTheLauncherDecidesTheOperationVector) {
    standin_.Add({.Key = LauncherKey, .Output = "LUMAPAK_LAUNCHER_OK\n"});
    const auto scoop = Initialized();
    const auto status = scoop->Status();
    EXPECT_TRUE(scoop->IsReady());
    EXPECT_EQ(status->ExecutablePath, pwsh_.string());
    EXPECT_EQ(status->ExecutableCallArgs,
              "-NoProfile -ExecutionPolicy Bypass -Command \"& '" + script_.string() + "'\" ");
    EXPECT_EQ(status->ExecutableCallArgv,
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script_.string()}));
    // The whole trimmed output is the version text.
    EXPECT_EQ(status->Version, "Current Scoop version:\nv0.5.2 - Released at 2024-07-26");
}

TEST_F(ScoopManagerTest, WithoutPwshWindowsPowerShellRunsScoopAndAFailingLauncherLeavesNoVector) {
    std::filesystem::remove(pwsh_);
    const auto powershell = standin_.InstallAt(root_ / "system" / "windowspowershell" / "v1.0" / "powershell.exe");
    const auto scoop = Initialized();
    EXPECT_EQ(scoop->Status()->ExecutablePath, powershell.string());
    EXPECT_TRUE(scoop->Status()->ExecutableCallArgv.empty());
    EXPECT_EQ(scoop->Status()->Version, "Current Scoop version:\nv0.5.2 - Released at 2024-07-26");
}

TEST_F(ScoopManagerTest, AHangingVersionRunIsKilledAfterTwentySecondsAndTheVersionIsUnknown) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    standin_.Add({.Key = "--version", .Hang = true});
    const auto scoop = std::make_shared<Scoop>();
    std::thread initialize([&] { scoop->Initialize(); });
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return Keys().size() == 1; }));
    ASSERT_TRUE(clock.WaitForPending(1));
    clock.Advance(Scoop::VersionTimeout);
    initialize.join();
    EXPECT_EQ(scoop->Status()->Version, "Unknown");
    EXPECT_TRUE(Warned("\"scoop --version\" did not finish after 20 seconds, it will be killed and Scoop will be "
                       "loaded with an unknown version"));
}

TEST_F(ScoopManagerTest, AProfilePathWithAnyHostileCharacterReachesPowerShellAsTheScriptItself) {
    for (const std::string folder : {"O'Brien", "a $HOME b", "x; Remove-Item -Recurse ~; y", "a & b", "(x86) $(calc)",
                                     "it''s ' ; & $env:TEMP (1)"}) {
        SCOPED_TRACE(folder);
        const auto script = root_ / folder / "scoop" / "shims" / "scoop.ps1";
        VkzTest::WriteExecutable(script, "# scoop\n");
        standin_.Add({.Key = "list", .Output = "listed\n"});
        Lumapak::Platform::Process process;
        process.StartInfo().FileName = pwsh_;
        process.StartInfo().Arguments = Scoop::BuildCallArguments(script) + " list";
        process.StartInfo().RedirectStandardOutput = true;
        process.Start();
        std::string output;
        while (process.StandardOutput()->Read(output, 4096) == Lumapak::Platform::ReadStatus::Data) {
        }
        process.WaitForExit();
        EXPECT_EQ(process.ExitCode(), 0) << output;
        ASSERT_FALSE(standin_.Calls().empty());
        EXPECT_EQ(standin_.Calls().back().Script, script.string());
        EXPECT_EQ(standin_.Calls().back().Key, "list");
    }
}

TEST_F(ScoopManagerTest, InstalledListingReadsScopesPinnedInstallsAndColouredWideRows) {
    WriteManifest("extras", "mytool", R"({"version": "2.0", "url": "https://example.org/mytool.zip"})", true);
    // Synthesised in the form of `scoop list` piped through Format-Table; one row coloured, one wide name.
    std::string table = Table({{"Name", "Version", "Source", "Updated", "Info"},
                               {"7zip", "23.01", "main", "2024-01-05 10:00:00", ""},
                               {"git", "2.43.0", "main", "2024-01-05 10:01:00", "Global install"},
                               {"mytool", "1.0", "<auto-generated>", "2024-01-06 09:00:00", ""},
                               {"lost", "0.9", "<auto-generated>", "2024-01-06 09:00:00", "Global install"},
                               {"微信", "3.9", "extras", "2024-01-07 08:00:00", ""},
                               {"WARN", "Install", "failed", "", ""}});
    const auto at = table.find("git ");
    table.replace(at, 3, "\x1b[33mgit\x1b[0m");
    standin_.Add({.Key = ListKey, .Output = "Installed apps:\n" + table});
    const auto scoop = Initialized();

    bool incomplete = true;
    const auto rows = Rows(scoop->GetInstalledPackages(incomplete));

    EXPECT_FALSE(incomplete);
    EXPECT_EQ(rows, (std::vector<Row>{{"7zip", "23.01", "main", "user"},
                                      {"git", "2.43.0", "main", "machine"},
                                      {"mytool", "1.0", "extras", "user"},
                                      {"lost", "0.9", "<auto-generated>", "machine"},
                                      {"微信", "3.9", "extras", "user"}}));
    EXPECT_EQ(*scoop->PinnedInstallVersions(), (std::map<std::string, std::string>{{"user/mytool", "2.0"}}));
}

struct ListingEnd {
    const char* Name;
    int ExitCode;
    std::string Output;
    bool Incomplete;
};

TEST_F(ScoopManagerTest, InstalledListingFailsByItsExitCodeUnlessNothingIsInstalled) {
    const auto oneRow = Table({{"Name", "Version", "Source"}, {"7zip", "23.01", "main"}});
    for (const auto& c : std::vector<ListingEnd>{
             {"exit 1 with nothing installed", 1, "WARN  There aren't any apps installed.\n", false},
             {"exit 1 with rows", 1, oneRow, true},
             {"exit 1 silent", 1, "", true},
             {"exit 2", 2, "", true},
             {"exit 0 with rows", 0, oneRow, false},
         }) {
        SCOPED_TRACE(c.Name);
        VkzTest::ScoopStandin standin;
        standin.Add({.Key = "--version", .Output = "v0.5.2"});
        standin.Add({.Key = ListKey, .Output = c.Output, .Error = "boom", .ExitCode = c.ExitCode});
        auto scoop = std::make_shared<Scoop>();
        scoop->Initialize();
        bool incomplete = false;
        scoop->GetInstalledPackages(incomplete);
        EXPECT_EQ(incomplete, c.Incomplete);
        EXPECT_EQ(
            Warned("Scoop exited with code " + std::to_string(c.ExitCode) + " while listing installed packages: boom"),
            c.Incomplete);
    }
}

TEST_F(ScoopManagerTest, TheUpdatesListingSharesTheInstalledRunAndDropsRowsWithoutAnInstall) {
    standin_.Add({.Key = ListKey,
                  .Output = Table({{"Name", "Version", "Source", "Updated", "Info"},
                                   {"7zip", "23.01", "main", "2024-01-05", ""},
                                   {"git", "2.43.0", "main", "2024-01-05", "Global install"}})});
    // Synthesised in the form of `scoop status -l` through Format-Table.
    standin_.Add({.Key = StatusKey,
                  .Output = Table({{"Name", "Installed Version", "Latest Version", "Missing Dependencies", "Info"},
                                   {"7zip", "23.01", "24.08", "", ""},
                                   {"git", "2.43.0", "2.47.1", "", ""},
                                   {"curl", "8.0", "8.1", "", ""}}),
                  .ExitCode = 1});
    const auto scoop = Initialized();

    scoop->GetInstalledPackages();
    bool incomplete = false;
    const auto rows = Rows(scoop->GetAvailableUpdates(incomplete));

    EXPECT_EQ(rows, (std::vector<Row>{{"7zip", "23.01 -> 24.08", "main", "user"},
                                      {"git", "2.43.0 -> 2.47.1", "main", "machine"}}));
    // The updates listing refreshes the buckets first.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", ListKey, "update", StatusKey}));
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(Warned("Scoop exited with code 1 while listing available updates: "));

    scoop->InvalidateInstalledPackages();
    scoop->GetInstalledPackages();
    EXPECT_EQ(Keys().back(), ListKey);
    EXPECT_EQ(Keys().size(), 5u);
}

TEST_F(ScoopManagerTest, AnInstalledRunAListingGaveUpOnIsNotSharedWithTheNextListing) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    standin_.Add({.Key = ListKey, .Output = "Installed apps:\n", .Hang = true});
    const auto scoop = Initialized();

    Runtime::CancellationTokenSource caller;
    std::thread first([&] {
        const auto restore = Lumapak::PackageEngine::Listing::PackageListingScope::CancelWith(caller.Token());
        EXPECT_THROW(scoop->GetInstalledPackages(), Lumapak::Core::OperationCanceledError);
    });
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return standin_.HangingCount() == 1; }));
    caller.Cancel();
    first.join();

    standin_.Clear();
    standin_.Add({.Key = ListKey, .Output = Table({{"Name", "Version", "Source"}, {"7zip", "23.01", "main"}})});
    // A listing that attached to the hung run would wait until the clock moved; it is watched from
    // here so that this fails instead of hanging.
    std::atomic<bool> ended{false};
    PackageList next;
    std::thread second([&] {
        next = scoop->GetInstalledPackages();
        ended = true;
    });
    const bool endedOnItsOwn = VkzTest::WaitUntil([&] { return ended.load(); });
    // The hung run still dies at its own budget.
    clock.Advance(Scoop::ListingTimeout);
    second.join();
    ASSERT_TRUE(endedOnItsOwn) << "the next listing waited for the run the first one gave up on";
    EXPECT_EQ(Rows(next), (std::vector<Row>{{"7zip", "23.01", "main", "user"}}));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", ListKey, ListKey}));
}

TEST_F(ScoopManagerTest, SearchRunsScoopSearchByTheFullPathTheSearchFoundAndReadsItsBucketHeaders) {
    // scoop-search lies only on the stored user search path, so a start by bare name would fail.
    const auto folder = root_ / "tools";
    standin_.InstallAt(folder / "scoop-search.exe");
    Lumapak::Platform::SetStoredSearchPathsReader([folder] {
        return Lumapak::Platform::StoredSearchPaths{std::nullopt,
                                                    Lumapak::Platform::StoredPathValue{folder.string(), false}};
    });
    // The form scoop-search prints: a "'<bucket>' bucket:" header, then indented "name (version)" rows.
    standin_.Add({.Key = "scoop-search 7zip",
                  .Output = "'main' bucket:\n    7zip (23.01)\n    7zip19.00-helper (19.00)\n\n'extras' bucket:\n"
                            "    7zip-zstd (23.01-v1.5.5-R2)\n"});
    const auto scoop = Initialized();

    bool incomplete = true;
    const auto rows = Rows(scoop->FindPackages("7zip", incomplete));
    Lumapak::Platform::SetStoredSearchPathsReader(nullptr);

    EXPECT_FALSE(incomplete);
    EXPECT_EQ(rows, (std::vector<Row>{{"7zip", "23.01", "main", ""},
                                      {"7zip19.00-helper", "19.00", "main", ""},
                                      {"7zip-zstd", "23.01-v1.5.5-R2", "extras", ""}}));
}

const std::string InstallSearchKey = "install main/scoop-search";

// Whether the manager ran a task of that kind.
bool RanTask(const Lumapak::PackageEngine::ManagerClasses::PackageManager& manager, LoggableTaskType type) {
    for (const auto& run : manager.TaskLogger()->Operations()) {
        const auto* process = dynamic_cast<const Lumapak::PackageEngine::Logging::ProcessTaskLogger*>(run.get());
        if (process != nullptr && process->TaskType() == type) {
            return true;
        }
    }
    return false;
}

TEST_F(ScoopManagerTest, AMissingScoopSearchIsInstalledWithScoopAndThenRunByTheFullPathFoundAfterwards) {
    // Scoop's install puts scoop-search into a folder of the stored user search path, which the
    // stand-in cannot do: the search path reader places the copy once the install ran. Only the
    // full path found afterwards starts it; a bare name would not.
    const auto folder = root_ / "tools";
    Lumapak::Platform::SetStoredSearchPathsReader([this, folder] {
        const auto keys = standin_.Keys();
        if (std::find(keys.begin(), keys.end(), InstallSearchKey) != keys.end() &&
            !std::filesystem::exists(folder / "scoop-search.exe")) {
            standin_.InstallAt(folder / "scoop-search.exe");
        }
        return Lumapak::Platform::StoredSearchPaths{std::nullopt,
                                                    Lumapak::Platform::StoredPathValue{folder.string(), false}};
    });
    standin_.Add({.Key = InstallSearchKey});
    standin_.Add({.Key = "scoop-search 7zip", .Output = "'main' bucket:\n    7zip (23.01)\n"});
    const auto scoop = Initialized();

    bool incomplete = true;
    const auto rows = Rows(scoop->FindPackages("7zip", incomplete));
    Lumapak::Platform::SetStoredSearchPathsReader(nullptr);

    EXPECT_FALSE(incomplete);
    EXPECT_EQ(rows, (std::vector<Row>{{"7zip", "23.01", "main", ""}}));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", InstallSearchKey, "scoop-search 7zip"}));
    EXPECT_TRUE(RanTask(*scoop, LoggableTaskType::InstallManagerDependency));
}

TEST_F(ScoopManagerTest, AScoopSearchStillMissingAfterItsInstallFailsTheSearchSayingSo) {
    const auto scoop = Initialized();
    bool incomplete = false;
    EXPECT_TRUE(scoop->FindPackages("7zip", incomplete).empty());
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(Warned("scoop-search.exe was not found on the search path after \"scoop install main/scoop-search\""));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", InstallSearchKey}));
}

TEST_F(ScoopManagerTest, ASecondIndexRefreshWithinTenMinutesIsSkipped) {
    Runtime::ManualClock clock;
    Runtime::ScopedClockOverride clockOverride(clock);
    standin_.Add({.Key = "update", .Output = "Updating Scoop...\nScoop was updated successfully!\n"});
    const auto scoop = Initialized();

    scoop->RefreshPackageIndexesSafely();
    clock.Advance(std::chrono::minutes(9));
    scoop->RefreshPackageIndexesSafely();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", "update"}));
    clock.Advance(std::chrono::minutes(1));
    scoop->RefreshPackageIndexesSafely();
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", "update", "update"}));
}

TEST_F(ScoopManagerTest, CleanupRunsTheStepsTheSettingsAskForInOrder) {
    EXPECT_FALSE(Initialized()->CleanupTask().IsValid());

    Settings::Set(Settings::K::EnableScoopCleanup, true);
    for (const auto* step : {"cleanup --all", "cleanup --all --global", "cache rm --all"}) {
        standin_.Add({.Key = step});
    }
    const auto scoop = Initialized();
    scoop->CleanupTask().Get();
    Settings::Set(Settings::K::EnableScoopCleanup, false);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"--version", "--version", "cleanup --all", "cleanup --all --global",
                                                "cache rm --all"}));
    EXPECT_EQ(Scoop::CleanupSteps(false, true), (std::vector<std::string>{"cache rm --all"}));
}

} // namespace

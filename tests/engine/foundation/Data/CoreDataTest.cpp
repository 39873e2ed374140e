/*
 * Checks where the engine keeps user data, how settings files of an older flat layout move into
 * the Configuration folder, and a few helpers for code pages and executable names. Most migration
 * tests fill a temporary data folder, make it current with an override and call
 * LumapakUserConfigurationDirectory, which performs the move and answers the folder to use. They
 * then compare the files on disk and often the log entries added since a LogWatch was made. Two
 * tests run the migration in forked children, to race it against itself and to kill it halfway.
 */
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/ConfigurationFiles.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Formats.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace Lumapak::Core;
using namespace Lumapak::Core::Data;
using Lumapak::Core::Logging::Logger;
using VkzTest::ReadFile;
using VkzTest::SandboxRoot;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

// Entries added to the log since the object was made.
class LogWatch {
public:
    std::vector<Logging::LogEntry> New() const {
        auto all = Logger::GetLogs();
        // min keeps the range valid if the log has become shorter than it was at the start: with
        // start_ at 10 and 4 entries left, the result is empty instead of beginning past the end.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start_, all.size())), all.end()};
    }
    std::size_t Count(std::string_view text) const {
        const auto entries = New();
        return static_cast<std::size_t>(std::count_if(
            entries.begin(), entries.end(), [&](const auto& e) { return e.Content.find(text) != std::string::npos; }));
    }

private:
    // Taken when the object is constructed, so a LogWatch has to be declared before the call whose
    // messages it should see.
    std::size_t start_ = Logger::GetLogs().size();
};

class DataDirectoryOverride {
public:
    explicit DataDirectoryOverride(const fs::path& p) { CoreData::SetDataDirectoryOverride(p); }
    // Clears the override without restoring an earlier one, so these objects must not be nested.
    ~DataDirectoryOverride() { CoreData::SetDataDirectoryOverride(std::nullopt); }
};

// The migration messages put paths in single quotes; the expected texts are built the same way.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(DataDirectory, PerUserFolderIsCreatedWhenItIsTheAnswer) {
    const fs::path expected = SandboxRoot() / "data" / "Morvane Solutions" / "VKZUpdateManager";
    EXPECT_EQ(CoreData::PerUserDataDirectoryPath(), expected);
    // PerUserDataDirectoryPath only computes the path, while LumapakDataDirectory below also
    // creates it. The check holds only if nothing has created this folder in the sandbox before.
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(CoreData::LumapakDataDirectory(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(CoreData::LumapakInstallationOptionsDirectory(), expected / "InstallationOptions");
    EXPECT_TRUE(fs::is_directory(expected / "InstallationOptions"));
    // Every level made here is its user's alone.
    for (const auto& folder : {expected.parent_path(), expected, expected / "InstallationOptions"}) {
        // An exact comparison with mode 0700, so a single bit for group or others fails it. The
        // parent is in the list because levels created on the way must be just as private as the
        // last one.
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(CoreData::LumapakCacheDirectory_Data(), expected / "CachedMetadata");

    TempDir dir;
    {
        DataDirectoryOverride o(dir / "override");
        EXPECT_EQ(CoreData::LumapakDataDirectory(), dir / "override");
    }
    // An empty XDG_DATA_HOME counts as unset, and the root falls back to .local/share under HOME.
    ScopedEnv xdg("XDG_DATA_HOME", ""), home("HOME", (dir / "home").string());
    EXPECT_EQ(CoreData::GetLocalDataRoot(), dir / "home" / ".local" / "share");
}

TEST(DataDirectory, FailureToCreateReachesTheCaller) {
    TempDir dir;
    WriteFile(dir / "file", "");
    // The data root is a file, so creating folders below it fails. Here the error is thrown,
    // whereas a failed migration is logged and answered with the old folder.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").string());
    EXPECT_THROW(CoreData::LumapakDataDirectory(), IoError);
}

TEST(ConfigurationFiles, OnlySettingsAndStoreFilesAreMigratable) {
    // Names are compared without regard to case, and the extension has to fit the kind: settings
    // have none, stores end in .json. So ProxyURL passes and ProxyURL.json does not, while for
    // IgnoredPackageUpdates it is the other way round. A .json file that is not a listed store,
    // such as ManagerHealth.json, is refused as well.
    const struct {
        const char* name;
        bool migratable;
    } cases[] = {
        {"DisableTelemetry", true},
        {"disabletelemetry", true},
        {"ProxyURL", true},
        {"IgnoredPackageUpdates.json", true},
        {"DisabledManagers.JSON", true},
        {"PipEnvironmentOverrides.json", true},
        {"PendingReboots.json", true},
        {"PendingDesktopShortcuts.json", true},
        {"PendingStartMenuShortcuts.json", true},
        {"ProxyURL.json", false},
        {"IgnoredPackageUpdates", false},
        {"ManagerHealth.json", false},
        {"services-update-state.json", false},
        {"workspace.v1.json", false},
        {"active.json", false},
        {"RandomName", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMigratableConfigurationFile(c.name), c.migratable) << c.name;
    }
}

TEST(ConfigurationMigration, MovesSettingsFilesAndLeavesEverythingElse) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path configuration = data / "Configuration";
    const char* moved[] = {"DisableTelemetry", "IgnoredPackageUpdates.json", "DisabledManagers.JSON",
                           "PendingReboots.json"};
    const char* stays[] = {"notes.txt", "ManagerHealth.json", "services-update-state.json", "RandomName",
                           "ProxyURL.txt"};
    for (auto name : moved) {
        WriteFile(data / name, std::string("content of ") + name);
    }
    for (auto name : stays) {
        WriteFile(data / name, "other");
    }
    WriteFile(data / "VKZ" / "workspace.v1.json", "{}");
    DataDirectoryOverride o(data);
    LogWatch watch;

    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), configuration);
    for (auto name : moved) {
        EXPECT_FALSE(fs::exists(data / name)) << name;
        // The file keeps its own spelling: DisabledManagers.JSON is matched regardless of case but
        // arrives with the same capitals.
        EXPECT_EQ(ReadFile(configuration / name), std::string("content of ") + name);
    }
    for (auto name : stays) {
        EXPECT_TRUE(fs::exists(data / name)) << name;
        EXPECT_FALSE(fs::exists(configuration / name)) << name;
    }
    EXPECT_TRUE(fs::exists(data / "VKZ" / "workspace.v1.json"));

    const auto entries = watch.New();
    ASSERT_FALSE(entries.empty());
    // The opening and closing messages must frame the migration, so no other entry may be logged
    // before the first or after the last during this call.
    EXPECT_EQ(entries.front().Content,
              "Moving configuration files from " + Quoted(data) + " to " + Quoted(configuration));
    EXPECT_EQ(entries.front().Severity, 1);
    EXPECT_EQ(entries.back().Content, "Configuration files moved successfully to " + Quoted(configuration));
    EXPECT_EQ(watch.Count("Skipping non-configuration file " + Quoted(data / "notes.txt") + " during migration."), 1u);
    EXPECT_EQ(watch.Count("Moved configuration file " + Quoted(data / "DisableTelemetry") + " to " +
                          Quoted(configuration / "DisableTelemetry")),
              1u);

    // Once the folder exists, nothing moves any more.
    WriteFile(data / "EnableProxy", "");
    // EnableProxy is a setting that the first migration would have moved. That it stays behind
    // shows that the finished Configuration folder, not the file's name, stops the move.
    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), configuration);
    EXPECT_TRUE(fs::exists(data / "EnableProxy"));
}

TEST(ConfigurationMigration, FileInBothPlacesKeepsTheConfigurationCopy) {
    TempDir dir;
    WriteFile(dir / "data" / "ProxyURL", "old");
    WriteFile(dir / "conf" / "ProxyURL", "new");
    LogWatch watch;
    // Called directly, with a target folder that already exists and holds a file of the same name.
    // The target's copy wins and the old one is deleted, so the text "old" is gone afterwards and
    // the warning is what remains of it.
    CoreData::MoveConfigurationFiles(dir / "data", dir / "conf");
    EXPECT_FALSE(fs::exists(dir / "data" / "ProxyURL"));
    EXPECT_EQ(ReadFile(dir / "conf" / "ProxyURL"), "new");
    const auto warning = "Configuration file " + Quoted(dir / "conf" / "ProxyURL") +
                         " already exists, skipping move from " + Quoted(dir / "data" / "ProxyURL") + ".";
    EXPECT_EQ(watch.Count(warning), 1u);
}

TEST(ConfigurationMigration, FailureAnswersTheDataDirectoryAndRetriesNextTime) {
    TempDir dir;
    const fs::path data = dir / "data";
    WriteFile(data / "DisableTelemetry", "");
    // A file with the folder's name makes creating the folder fail, even for root.
    WriteFile(data / "Configuration", "a file where the folder should be");
    DataDirectoryOverride o(data);
    LogWatch watch;
    // The caller gets the old data folder, where the settings still are, so they can be read in
    // spite of the failure.
    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), data);
    EXPECT_EQ(watch.Count("Error moving configuration files from " + Quoted(data) + " to " +
                          Quoted(data / "Configuration") +
                          ". Using old path for now. Manual migration might be needed."),
              1u);
    EXPECT_EQ(watch.New().back().Severity, 4);
    EXPECT_THAT(watch.New().back().Content, ::testing::HasSubstr("Error:"));

    fs::remove(data / "Configuration");
    // The failure is not remembered: as soon as the obstacle is gone, the next call in the same
    // process migrates.
    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), data / "Configuration");
    EXPECT_TRUE(fs::exists(data / "Configuration" / "DisableTelemetry"));
}

// Settings files of the older layout: every one of them takes part in the moves below.
std::vector<std::string> OldLayoutFiles(const fs::path& data) {
    const std::vector<std::string> names = {"DisableTelemetry",
                                            "EnableProxy",
                                            "ProxyURL",
                                            "ProxyUsername",
                                            "PreferredLanguage",
                                            "ProhibitElevation",
                                            "UseAgentBroker",
                                            "MinimumUpdateAge",
                                            "WinGetCliToolPreference",
                                            "IgnoredPackageUpdates.json",
                                            "DisabledManagers.json",
                                            "ManagerPaths.json",
                                            "PendingDesktopShortcuts.json",
                                            "PendingStartMenuShortcuts.json",
                                            "PendingReboots.json"};
    for (const auto& name : names) {
        // Each file's content names the file, so a mixed-up, emptied or half-copied file shows
        // when it is read back.
        WriteFile(data / name, "content of " + name);
    }
    return names;
}

TEST(ConfigurationMigration, TwoProcessesMigratingAtOnceBothAnswerTheConfigurationFolder) {
    // The order in which the two processes meet differs from run to run, so one round proves
    // little. Every round starts with a fresh folder, because a finished migration would leave
    // nothing to race for.
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        const fs::path data = dir / "data";
        const auto names = OldLayoutFiles(data);
        DataDirectoryOverride o(data);
        // Holds both children at Receive until both have been forked, so that they start close
        // together. Each takes one message, hence the two Send calls.
        VkzTest::Channel go;
        // Runs in the child, where a failed expectation would not reach the parent's test result.
        // The outcome travels as the exit code instead.
        auto migrate = [&] {
            go.Receive();
            return CoreData::LumapakUserConfigurationDirectory() == data / "Configuration" ? 0 : 1;
        };
        VkzTest::ForkedChild first(migrate);
        VkzTest::ForkedChild second(migrate);
        go.Send();
        go.Send();
        ASSERT_EQ(first.Wait(), 0) << "round " << round;
        ASSERT_EQ(second.Wait(), 0) << "round " << round;
        for (const auto& name : names) {
            // Whichever process moved a file, it must arrive whole and leave no copy behind. A
            // process that finds a file already taken by the other must not treat that as a failed
            // migration, since it would then answer the data folder.
            ASSERT_EQ(ReadFile(data / "Configuration" / name), "content of " + name) << name;
            ASSERT_FALSE(fs::exists(data / name)) << name;
        }
    }
}

// A migration cut off after its first move (the process killed) is completed by the next start.
TEST(ConfigurationMigration, InterruptedMigrationIsCompletedByTheNextRun) {
    TempDir dir;
    const fs::path data = dir / "data";
    const auto names = OldLayoutFiles(data);
    DataDirectoryOverride o(data);
    VkzTest::ForkedChild child([&] {
        // The log may grow by the first line ("Moving ...") only: the line written after the
        // first move exceeds the file-size limit, whose signal ends the process there.
        const fs::path log = Logger::SessionLogPath();
        // Earlier tests may have written to the same log, so the limit is counted from its present
        // size, or from zero if there is no log yet.
        const auto size = fs::exists(log) ? fs::file_size(log) : 0;
        // Only the length of this line is used, so it does not matter if the clock has moved on
        // when the real line is written.
        const std::string first = "[" + Text::FormatLogTime(std::chrono::system_clock::now()) +
                                  "] Moving configuration files from " + Quoted(data) + " to " +
                                  Quoted(data / "Configuration") + "\r\n";
        // With a log of 1000 bytes and a first line of 180, the limit is 1182. The first line ends
        // at 1180 and fits; the next one starts there and runs over. The move itself renames files
        // and does not grow them. The limit applies to the whole process, which is why this
        // happens in a child.
        const rlimit limit{size + first.size() + 2, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)CoreData::LumapakUserConfigurationDirectory();
        // Reached only if the signal did not come; the child then exits with 0 and the check on
        // Wait fails.
        return 0;
    });
    // Wait reports death by a signal as 128 plus its number, as shells do.
    EXPECT_EQ(child.Wait(), 128 + SIGXFSZ);
    // Fourteen of the fifteen files must still be in the old place. This proves that the process
    // ended after exactly one move, neither before it nor at the end.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const auto& name) { return fs::exists(data / name); }),
              static_cast<std::ptrdiff_t>(names.size() - 1));

    // The leftovers of a killed run must be distinguishable from a finished migration: there a
    // settings file added later stays where it is, here the remaining fourteen must still move.
    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), data / "Configuration");
    for (const auto& name : names) {
        EXPECT_FALSE(fs::exists(data / name)) << name;
        ASSERT_TRUE(fs::exists(data / "Configuration" / name)) << name;
        EXPECT_EQ(ReadFile(data / "Configuration" / name), "content of " + name) << name;
    }
}

TEST(CodePage, ParsesTheLastPieceOfTheCommandOutput) {
    // The number is taken from the text after the last colon, without the final dot and line end:
    // "a: b: 437" gives 437. Text without a colon is read as a whole. The words before it depend
    // on the system's language and are ignored.
    const struct {
        const char* output;
        int page;
    } cases[] = {
        {"Active code page: 850.", 850},
        {"Aktive Codepage: 850.\r\n", 850},
        {": 850.", 850},
        {"a: b: 437", 437},
        {"65001", 65001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoreData::ParseCodePageOutput(c.output), c.page) << c.output;
    }
    // Words, an empty last piece and a number too large for an int are all rejected. In "850: "
    // the number before the colon does not count, and 99999999999 raises an error instead of
    // wrapping round.
    EXPECT_THROW(CoreData::ParseCodePageOutput("Active code page: none"), InvalidDataError);
    EXPECT_THROW(CoreData::ParseCodePageOutput("850: "), InvalidDataError);
    EXPECT_THROW(CoreData::ParseCodePageOutput("page: 99999999999"), InvalidDataError);
}

TEST(CodePage, ConsoleIsUtf8AndLegacyPagesHaveEncodings) {
    EXPECT_EQ(CoreData::CODE_PAGE(), 65001);
    EXPECT_EQ(CoreData::ConsoleEncoding(), "UTF-8");
    // Only the digits are checked, because encoding libraries name this page differently, for
    // example CP850 or IBM850.
    EXPECT_THAT(CoreData::EncodingNameForCodePage(850), ::testing::HasSubstr("850"));
    EXPECT_FALSE(CoreData::EncodingNameForCodePage(1252).empty());
    // Page 0 has an encoding too and is no error; a page number that is not known throws.
    EXPECT_FALSE(CoreData::EncodingNameForCodePage(0).empty());
    EXPECT_THROW(CoreData::EncodingNameForCodePage(12345), InvalidDataError);
}

TEST(ExecutablePath, DllNamesBecomeExe) {
    // Only a final .dll is replaced, in any case, and the result is always the lower-case .exe. A
    // name without the dot or with further letters, as in app.dlls, stays unchanged. Windows paths
    // work on Linux as well, since only the end of the text matters.
    const struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        {R"(C:\Program Files\VKZ\Lumapak.dll)", R"(C:\Program Files\VKZ\Lumapak.exe)"},
        {"/opt/vkz/app.DLL", "/opt/vkz/app.exe"},
        {".dll", ".exe"},
        {"dll", "dll"},
        {"app.dlls", "app.dlls"},
        {"app.exe", "app.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoreData::NormalizeExecutablePath(c.path), c.normalized) << c.path;
    }
    // This is the name of the test program itself, so renaming its build target means changing it
    // here.
    EXPECT_EQ(CoreData::LumapakExecutableFile().filename(), "foundation_tests");
}

} // namespace

/*
 * Checks how the engine works out where it is installed, where it may write and how it reads its
 * bundled files. The tests build small folder trees in temporary directories, call static
 * functions of AppPaths, BundledAssets and CoreData, and compare the resulting paths, files and
 * log lines. The installation folder and the environment variables are state of the whole process,
 * so tests change them through scoped objects that undo the change at the end of the block. The
 * log is shared in the same way, and the tests that count entries search for messages holding a
 * path of their own temporary folder.
 */
#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/Environment.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace Lumapak::Core;
using namespace Lumapak::Core::Data;
using Lumapak::Core::Logging::Logger;
using VkzTest::ReadFile;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;
using VkzTest::WriteFile;

namespace {

// Searches the whole log, not just what the calling test added. An exact count is therefore only
// meaningful for text that no other test writes, such as a message with a temporary path in it.
std::size_t CountLogs(std::string_view text) {
    const auto logs = Logger::GetLogs();
    return static_cast<std::size_t>(std::count_if(
        logs.begin(), logs.end(), [&](const auto& e) { return e.Content.find(text) != std::string::npos; }));
}

// The installation folder is decided once per process; these tests place it in a folder of theirs.
class InstallationFolder {
public:
    explicit InstallationFolder(const fs::path& p) { AppPaths::OverrideInstallationDirectoryForTests(p); }
    // Clears the override instead of putting back an earlier one, so two of these objects must not
    // be nested. Declare it after the TempDir it points to: it is then destroyed first, and the
    // override ends before the folder object does.
    ~InstallationFolder() { AppPaths::OverrideInstallationDirectoryForTests(std::nullopt); }
};

TEST(InstallationFolder, TheRunningProgramsFolder) {
    EXPECT_EQ(AppPaths::InstallationDirectory(), fs::canonical(Lumapak::Platform::ExecutablePath()).parent_path());
    EXPECT_EQ(AppPaths::InstallationDirectory(), AppPaths::BaseDirectory());
}

TEST(InstallationFolder, FrontEndSubFolderResolvesToAnInstallRootParent) {
    TempDir dir;
    const fs::path install = dir / "VKZ";
    // The three trees separate the two conditions for stepping up to the parent. VKZ has the
    // front-end name and a marker beside it, Lonely has the name but no marker, and Other has the
    // marker but a child folder with another name. The mixed case shows that the name is compared
    // without regard to case.
    fs::create_directories(install / "fRoNtEnD");
    fs::create_directories(dir / "Lonely" / "FRONTEND");
    fs::create_directories(dir / "Other" / "App");
    WriteFile(install / "tamsel.exe", "");
    WriteFile(dir / "Other" / "tamsel.exe", "");

    EXPECT_EQ(AppPaths::ResolveInstallationDirectory(install / "fRoNtEnD"), install);
    EXPECT_EQ(AppPaths::ResolveInstallationDirectory((install / "fRoNtEnD").string() + "/"), install);
    // "sub" is never created, so the ".." has to cancel out without that folder existing on disk.
    EXPECT_EQ(AppPaths::ResolveInstallationDirectory(install / "fRoNtEnD" / "sub" / ".."), install);
    EXPECT_EQ(AppPaths::ResolveInstallationDirectory(dir / "Lonely" / "FRONTEND"), dir / "Lonely" / "FRONTEND");
    EXPECT_EQ(AppPaths::ResolveInstallationDirectory(dir / "Other" / "App"), dir / "Other" / "App");
    // The trailing slash goes even when the path is already the install root and no step to the
    // parent is made.
    EXPECT_EQ(AppPaths::ResolveInstallationDirectory(install.string() + "/"), install);
}

TEST(InstallationFolder, EachMarkerMakesAnInstallRootInTheFixedOrder) {
    const fs::path root = fs::absolute("/install");
    const struct {
        const char* marker;
        bool isFolder;
    } markers[] = {
        {"VKZ.UpdateManager.exe", false}, {"tamsel.exe", false}, {"IntegrityTree.json", false},
        {"Assets/Utilities", true},       {"Assets/Data", true},
    };
    for (const auto& m : markers) {
        std::vector<std::string> asked;
        // Builds the file test (false) or the folder test (true). Each says yes only if the
        // current marker is of its own kind, so asking the file test about Assets/Data finds
        // nothing and the check fails. The flag is captured by value because the returned lambda
        // outlives this call.
        auto test = [&](bool folders) {
            return [&asked, &m, folders, root](const fs::path& p) {
                asked.push_back(p.lexically_relative(root).generic_string());
                return folders == m.isFolder && p == root / m.marker;
            };
        };
        EXPECT_TRUE(AppPaths::IsInstallRoot(root, test(false), test(true))) << m.marker;
        // The search stops at the first hit. For tamsel.exe the recorded questions are
        // VKZ.UpdateManager.exe and then tamsel.exe, with nothing after it.
        EXPECT_EQ(asked.back(), m.marker);
        EXPECT_EQ(AppPaths::ResolveInstallationDirectory(root / "Frontend", test(false), test(true)), root);
    }
    std::vector<std::string> asked;
    auto none = [&](const fs::path& p) {
        asked.push_back(p.lexically_relative(root).generic_string());
        return false;
    };
    // With no hit, all five markers are asked for, the three files before the two folders. A
    // change of order in the engine has to be made in this list too.
    EXPECT_FALSE(AppPaths::IsInstallRoot(root, none, none));
    EXPECT_THAT(asked, ::testing::ElementsAre("VKZ.UpdateManager.exe", "tamsel.exe", "IntegrityTree.json",
                                              "Assets/Utilities", "Assets/Data"));
}

TEST(PortableMode, NoMarkerNoPortableFolder) {
    TempDir dir;
    EXPECT_EQ(AppPaths::ResolvePortableDataDirectory(dir.Path()), std::nullopt);
    // Asking must have no side effect: without the marker file the Settings folder is not even
    // created.
    EXPECT_FALSE(fs::exists(dir / "Settings"));
}

TEST(PortableMode, WritableFolderFirstRunMarkerOnlyOnTheFirstStart) {
    TempDir dir;
    // The marker is an empty file, so its presence alone switches portable mode on.
    WriteFile(dir / "ForceVKZPortable", "");
    EXPECT_EQ(AppPaths::ResolvePortableDataDirectory(dir.Path()), dir / "Settings");
    EXPECT_TRUE(fs::exists(dir / "Settings" / "FirstRun.pending"));
    EXPECT_EQ(fs::file_size(dir / "Settings" / "FirstRun.pending"), 0u);
    // The probe's text is not fixed here, only that there is some. It is kept to compare with what
    // the second start writes.
    const std::string probe = ReadFile(dir / "Settings" / "PermissionTestFile");
    EXPECT_FALSE(probe.empty());

    // Second start: the folder exists, so no new first-run marker; the probe is written again.
    fs::remove(dir / "Settings" / "FirstRun.pending");
    // Twenty-nine characters of other text: a shorter probe written over it without truncating
    // would leave a tail, and the comparison below would fail.
    WriteFile(dir / "Settings" / "PermissionTestFile", "stale stale stale stale stale");
    EXPECT_EQ(AppPaths::ResolvePortableDataDirectory(dir.Path()), dir / "Settings");
    EXPECT_FALSE(fs::exists(dir / "Settings" / "FirstRun.pending"));
    EXPECT_EQ(ReadFile(dir / "Settings" / "PermissionTestFile"), probe);
}

// A link planted where the probe goes is replaced; the file it points to keeps its content.
TEST(PortableMode, ProbeNeverWritesThroughALink) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    TempDir elsewhere;
    WriteFile(dir / "ForceVKZPortable", "");
    WriteFile(elsewhere / "precious", "keep");
    // Settings has to exist beforehand to hold the link, so this resolve follows the path of a
    // later start, not of a first one.
    fs::create_directories(dir / "Settings");
    fs::create_symlink(elsewhere / "precious", dir / "Settings" / "PermissionTestFile");
    EXPECT_EQ(AppPaths::ResolvePortableDataDirectory(dir.Path()), dir / "Settings");
    EXPECT_EQ(ReadFile(elsewhere / "precious"), "keep");
    // symlink_status looks at the entry itself. Plain status would follow a surviving link to
    // "precious" and report a regular file as well.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Settings" / "PermissionTestFile")));
}

TEST(PortableMode, WholeRunUsesTheInstallationsSettingsFolder) {
    TempDir dir;
    WriteFile(dir / "ForceVKZPortable", "");
    InstallationFolder install(dir.Path());
    EXPECT_EQ(AppPaths::ResolvedPortableDataDirectory(), dir / "Settings");
    // In portable mode Settings takes the place of the per-user data folder, and the configuration
    // and scratch folders hang below it.
    EXPECT_EQ(CoreData::LumapakDataDirectory(), dir / "Settings");
    EXPECT_EQ(CoreData::LumapakUserConfigurationDirectory(), dir / "Settings" / "Configuration");
    EXPECT_EQ(AppPaths::ScratchDirectory(), dir / "Settings" / "Temp");
    Logger::Info("portable line");
    // The bracket closes the time stamp before the message. Log lines end in CR LF on Linux too,
    // so the match includes both characters.
    EXPECT_THAT(ReadFile(dir / "Settings" / "Temp" / "session.log"), ::testing::HasSubstr("] portable line\r\n"));
}

TEST(PortableMode, UnwritableFolderIsLoggedOnceAndTheUserFolderServesTheRun) {
    TempDir dir;
    TempDir tmp;
    // The temporary folder: TMPDIR names it on Linux, TMP on Windows.
    ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    ScopedEnv windowsTmp("TMP", tmp.Path().string());
    WriteFile(dir / "ForceVKZPortable", "");
    // Root ignores permission bits, so a file stands where the folder must go.
    WriteFile(dir / "Settings", "not a folder");
    InstallationFolder install(dir.Path());
    const std::string message = "Could not acces/write path " + (dir / "Settings").string() +
                                ". Lumapak will NOT be run in portable mode, and User settings will be used instead";

    EXPECT_EQ(AppPaths::ResolvedPortableDataDirectory(), std::nullopt);
    EXPECT_EQ(CoreData::LumapakDataDirectory(), CoreData::PerUserDataDirectoryPath());
    EXPECT_EQ(AppPaths::ScratchDirectory(), tmp / "VKZUpdateManager");
    // Asks again after the data and scratch folders have been requested. The decision is kept, so
    // these calls together leave one warning, which the count below confirms.
    EXPECT_EQ(AppPaths::ResolvedPortableDataDirectory(), std::nullopt);
    EXPECT_EQ(CountLogs(message), 1u);
    const auto logs = Logger::GetLogs();
    auto it = std::find_if(logs.begin(), logs.end(), [&](const auto& e) { return e.Content == message; });
    // Must be an ASSERT: it leaves the test on failure, whereas going on would dereference end()
    // and step beyond it.
    ASSERT_NE(it, logs.end());
    EXPECT_EQ(it->Severity, 4);
    ASSERT_NE(it + 1, logs.end());
    EXPECT_EQ((it + 1)->Severity, 4); // the exception's text follows
    // The message written during the decision went to the per-user scratch folder.
    EXPECT_THAT(ReadFile(tmp / "VKZUpdateManager" / "session.log"), ::testing::HasSubstr(message));
}

TEST(FinalPath, ExtendedPrefixIsStripped) {
    const struct {
        const char* path;
        const char* stripped;
    } cases[] = {
        {R"(\\?\UNC\server\share\folder)", R"(\\server\share\folder)"},
        {R"(\\?\C:\Program Files\VKZ)", R"(C:\Program Files\VKZ)"},
        {R"(\\?\)", ""},
        {R"(C:\Users\x)", R"(C:\Users\x)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {"/tmp/x", "/tmp/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppPaths::StripExtendedPathPrefix(c.path), c.stripped) << c.path;
    }
}

TEST(FinalPath, VolumeGuidPathMapsToTheMountPath) {
    std::vector<std::string> asked;
    // Stands in for the system's volume table and records each question. It knows one volume in
    // two spellings, since the word "Volume" may come in either case.
    const AppPaths::MountPathLookup mounts = [&](std::string_view volume) -> std::optional<std::string> {
        asked.emplace_back(volume);
        if (volume == R"(\\?\Volume{1b3f}\)" || volume == R"(\\?\volume{1b3f}\)") {
            return R"(D:\Mounted\)";
        }
        return std::nullopt;
    };
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume{1b3f}\Users\Temp)", mounts), R"(D:\Mounted\Users\Temp)");
    EXPECT_EQ(asked.back(), R"(\\?\Volume{1b3f}\)");
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\volume{1b3f}\Users)", mounts), R"(D:\Mounted\Users)");
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume{1b3f}\)", mounts), R"(D:\Mounted\)");
    // An unknown volume, a volume without its closing backslash, a name without braces and an
    // ordinary drive path all give nullopt. Unlike StripExtendedPathPrefix, this function does not
    // hand back its input when there is nothing to map.
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume{9999}\x)", mounts), std::nullopt);
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume{1b3f})", mounts), std::nullopt);
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume)", mounts), std::nullopt);
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(C:\Users\Temp\x)", mounts), std::nullopt);
    const AppPaths::MountPathLookup noSlash = [](std::string_view) { return std::optional<std::string>("E:"); };
    EXPECT_EQ(AppPaths::MapVolumeGuidPath(R"(\\?\Volume{1b3f}\x)", noSlash), R"(E:\x)");
}

TEST(ElevatedScratch, LinksAreResolvedAndKeptPerRequestedPath) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The temporary folder may itself lie behind a link, so the expected paths start from the
    // canonical form.
    const fs::path real = fs::canonical(dir / "real");
    {
        ScopedEnv tmpdir("TMPDIR", (dir / "link").string());
        EXPECT_EQ(AppPaths::ElevatedTempDirectory(), real / "VKZUpdateManager" / "ElevatedWinGetTemp");
        // Neither a nor b exists. The existing part, link, is resolved, and the missing tail is
        // appended to the result.
        const auto first = AppPaths::TryResolveLinkedDirectories(dir / "link" / "a" / "b");
        EXPECT_EQ(first, (AppPaths::LinkResolution{true, real / "a" / "b"}));
    }
    ScopedEnv tmpdir("TMPDIR", (dir / "real").string());
    // Reached directly instead of through the link, the same real folder must come out.
    EXPECT_EQ(AppPaths::ElevatedTempDirectory(), real / "VKZUpdateManager" / "ElevatedWinGetTemp");
}

TEST(ElevatedScratch, ChildTempPointsThereEvenWhenTheFolderCannotBeMade) {
    TempDir dir;
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin"}};
    {
        // The temporary folder: TMPDIR on Linux, TMP on Windows.
        ScopedEnv tmpdir("TMPDIR", dir.Path().string()), tmp("TMP", dir.Path().string());
        const fs::path folder = AppPaths::RedirectTempToElevatedDirectory(environment);
        EXPECT_EQ(folder, fs::canonical(dir.Path()) / "VKZUpdateManager" / "ElevatedWinGetTemp");
        EXPECT_TRUE(fs::is_directory(folder));
        // Both names are set because programs differ in which one they read. Other entries, such
        // as PATH, stay as they were.
        EXPECT_EQ(environment["TEMP"], folder.string());
        EXPECT_EQ(environment["TMP"], folder.string());
        EXPECT_EQ(environment["PATH"], "/usr/bin");
    }
    // With a file as the temporary folder, no folder can be created below it, whatever rights the
    // user has.
    WriteFile(dir / "file", "");
    ScopedEnv tmpdir("TMPDIR", (dir / "file").string()), tmp("TMP", (dir / "file").string());
    const fs::path folder = AppPaths::RedirectTempToElevatedDirectory(environment);
    // TEMP still held the folder of the first block, so equality shows that it was overwritten
    // although creation failed. The failure is only logged, not thrown.
    EXPECT_EQ(environment["TEMP"], folder.string());
    EXPECT_EQ(CountLogs("Could not create the elevated temporary directory " + folder.string()), 1u);
}

TEST(BundledAssets, ReadsUtf8WithAnyByteOrderMarkAndReportsMissingFiles) {
    TempDir dir;
    InstallationFolder install(dir.Path());
    WriteFile(dir / "Assets" / "Languages" / "plain.json", "{\"a\":\"\xC3\xBC\"}");
    WriteFile(dir / "Assets" / "Languages" / "bom.json", "\xEF\xBB\xBF{}");
    // UTF-16 little endian: the mark FF FE, then {, U+00FC and } in two bytes each, eight in all.
    // The length must be passed, because the literal contains zero bytes and would otherwise end
    // after the third. Read back, U+00FC becomes the UTF-8 bytes C3 BC.
    WriteFile(dir / "Assets" / "Languages" / "utf16.json", std::string("\xFF\xFE{\0\xFC\0}\0", 8));
    EXPECT_EQ(BundledAssets::DiskPath("Languages/plain.json"), dir / "Assets" / "Languages" / "plain.json");
    EXPECT_TRUE(BundledAssets::Exists("Languages/plain.json"));
    EXPECT_FALSE(BundledAssets::Exists("Languages"));
    EXPECT_EQ(BundledAssets::ReadAllText("Languages/plain.json"), "{\"a\":\"\xC3\xBC\"}");
    EXPECT_EQ(BundledAssets::ReadAllText("Languages/bom.json"), "{}");
    EXPECT_EQ(BundledAssets::ReadAllText("Languages/utf16.json"), "{\xC3\xBC}");
    try {
        BundledAssets::ReadAllText("Languages/missing.json");
        // Without this line a call that does not throw would skip the catch block and the test
        // would pass.
        FAIL() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.Path(), dir / "Assets" / "Languages" / "missing.json");
        EXPECT_EQ(std::string(e.what()), "Bundled asset not found: " + e.Path().string());
    }
    // A folder at the name is no asset, not an empty one.
    EXPECT_THROW(BundledAssets::ReadAllText("Languages"), FileNotFoundError);
    EXPECT_EQ(CoreData::PowerShellOperationLauncher(), dir / "Assets" / "Utilities" / "lumapak_ps_operation.ps1");
}

} // namespace

// Finding winget.exe: the search order over given facts, App Installer's folders from the
// registry, and the refusal of a program others could have planted when running elevated.
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "FakeRegistry.h"
#include "TestSupport.h"
#include "TrustedFoldersAbove.h"
#include "WingetStandin.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace Vestrel::Tamsel::Core;
using Lumapak::Core::InvalidOperationError;
using Lumapak::Platform::FakeTokenFacts;

// The same message covers a program that exists but was passed over, so the elevated tests below
// expect it as well.
const std::string kNotFound = "winget.exe was not found on the PATH or in the App Installer install locations. Set "
                              "TAMSEL_WINGET_PATH to its full path, or install the App Installer.";

// The outcome of one search: the program, or the failure's message.
std::string Resolve(const Text& configured, const fs::path& executableDirectory, const Text& pathValue,
                    const std::vector<fs::path>& fallback, const std::set<fs::path>& files) {
    try {
        // Both the fallbacks and the file check are handed in as functions, so the search runs on
        // made-up paths without touching the disk. A path exists only if it is listed exactly:
        // "/opt/w" is not in the set, which makes the search look for "/opt/w/winget.exe".
        return SystemWingetSourceStore::ResolveProgram(
                   configured, executableDirectory, pathValue, [&] { return fallback; },
                   [&](const fs::path& path) { return files.count(path) > 0; })
            .string();
    } catch (const InvalidOperationError& error) {
        return error.what();
    }
}

// Most cases list more than one file or a decoy, so the expected path shows which place wins and
// not merely that something was found. A configured path is binding: "/opt/none" fails although
// "/app/winget.exe" exists, while a blank one counts as not set. PATH entries lose outer blanks
// first and then their quotes, so ` "/my tools" ` becomes /my tools. In `;; ;"";/q` only /q is
// left; the listed "/winget.exe" would be hit if an empty entry were joined with a slash.
TEST(SystemWingetProgram, SearchesTheConfiguredPathThenTheProgramFolderPathAndFallbacks) {
    struct Case {
        const char* label;
        Text configured;
        fs::path executableDirectory;
        Text pathValue;
        std::vector<fs::path> fallback;
        std::set<fs::path> files;
        // Either a path or a whole failure message, since Resolve returns both as text.
        std::string expected;
    };
    const Case cases[] = {
        {"the configured file, as named",
         "/opt/w/winget.exe",
         "/app",
         "/p",
         {},
         {"/opt/w/winget.exe", "/app/winget.exe"},
         "/opt/w/winget.exe"},
        {"a configured file of another name", "/opt/w/wg", "", "", {}, {"/opt/w/wg"}, "/opt/w/wg"},
        {"a configured folder",
         "/opt/w",
         "/app",
         "",
         {},
         {"/opt/w/winget.exe", "/app/winget.exe"},
         "/opt/w/winget.exe"},
        {"a configured path with nothing there",
         "/opt/none",
         "/app",
         "",
         {},
         {"/app/winget.exe"},
         "TAMSEL_WINGET_PATH is set to /opt/none, where no winget.exe was found."},
        {"a blank configured path is ignored", "  ", "/app", "", {}, {"/app/winget.exe"}, "/app/winget.exe"},
        {"the program folder first",
         std::nullopt,
         "/app",
         "/p",
         {},
         {"/app/winget.exe", "/p/winget.exe"},
         "/app/winget.exe"},
        {"PATH entries in order",
         std::nullopt,
         "/app",
         "/a;/b;/c",
         {},
         {"/b/winget.exe", "/c/winget.exe"},
         "/b/winget.exe"},
        {"a PATH entry in double quotes",
         std::nullopt,
         "",
         R"(/a; "/my tools" ;)",
         {},
         {"/my tools/winget.exe"},
         "/my tools/winget.exe"},
        {"empty PATH entries skipped",
         std::nullopt,
         "",
         ";; ;\"\";/q",
         {},
         {"/q/winget.exe", "/winget.exe"},
         "/q/winget.exe"},
        {"no PATH", std::nullopt, "", std::nullopt, {"/f1", "/f2"}, {"/f2/winget.exe"}, "/f2/winget.exe"},
        {"fallbacks after PATH",
         std::nullopt,
         "/app",
         "/p",
         {"/f1"},
         {"/f1/winget.exe", "/p/winget.exe"},
         "/p/winget.exe"},
        {"found nowhere", std::nullopt, "/app", "/p", {"/f1"}, {"/elsewhere/winget.exe"}, kNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Resolve(c.configured, c.executableDirectory, c.pathValue, c.fallback, c.files), c.expected)
            << c.label;
    }
}

// The real fallbacks come from the registry and a known folder, so they are passed as a function
// and must not be read while an earlier place has the program.
TEST(SystemWingetProgram, AsksForTheFallbacksOnlyWhenNothingElseHasTheProgram) {
    int asked = 0;
    const auto fallback = [&] {
        ++asked;
        return std::vector<fs::path>{"/f"};
    };
    // Only the PATH folder has the program, so the search ends there and the counter stays at 0.
    const auto exists = [](const fs::path& path) { return path == "/p/winget.exe"; };
    EXPECT_EQ(SystemWingetSourceStore::ResolveProgram(std::nullopt, "", "/p", fallback, exists), "/p/winget.exe");
    EXPECT_EQ(asked, 0);
}

// Two App Installer versions side by side, a resource package of it, another package and names
// that are no package names.
constexpr const char* kPackages = R"(
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_1.9.2_x64__8wekyb3d8bbwe]
PackageRootFolder=sz:/apps/installer-1.9.2
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_1.10.0_x64__8wekyb3d8bbwe]
PackageRootFolder=sz:/apps/installer-1.10.0
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\microsoft.desktopappinstaller_1.11.0_neutral_Split.Scale-100_8WEKYB3D8BBWE]
PackageRootFolder=sz:/apps/installer-resources
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\MICROSOFT.DESKTOPAPPINSTALLER_1.2.0_arm64__8WEKYB3D8BBWE]
PackageRootFolder=expand_sz:/apps/installer-1.2.0
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_1.12.0_x64__8wekyb3d8bbwe]
PackageRootFolder=sz:   
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_1.13.0_x64__8wekyb3d8bbwe]
PackageRootFolder=dword:5
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.WindowsTerminal_1.20.0_x64__8wekyb3d8bbwe]
PackageRootFolder=sz:/apps/terminal
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_8wekyb3d8bbwe]
PackageRootFolder=sz:/apps/not-a-full-name
[HKCU\Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\Microsoft.DesktopAppInstaller_1.14.0_x64_8wekyb3d8bbwe]
PackageRootFolder=sz:/apps/installer-four-parts
)";

// Three of the nine keys survive. Versions compare as numbers: 1.10.0 comes before 1.9.2, which
// text order would reverse. Case does not matter in package names, and an expand_sz folder is
// taken like an sz one. Left out are the resource package 1.11.0, the blank folder of 1.12.0, the
// number in 1.13.0, the other package, the name without a version and 1.14.0, whose name has four
// parts. A full name has five, the fourth being empty in "x64__8wekyb3d8bbwe".
TEST(SystemWingetProgram, ListsAppInstallerFoldersNewestFirstFromTheRegistry) {
    // The override lasts to the end of the test, so FallbackDirectories below reads the same
    // made-up registry.
    const Lumapak::Platform::ScopedRegistryOverride registry(VkzTest::FakeRegistry::FromText(kPackages));
    const std::vector<fs::path> expected{"/apps/installer-1.10.0", "/apps/installer-1.9.2", "/apps/installer-1.2.0"};
    EXPECT_EQ(SystemWingetSourceStore::AppInstallerPackageDirectories(), expected);

    const VkzTest::TempDir local;
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::LocalApplicationData, local.Path());
    auto fallback = SystemWingetSourceStore::FallbackDirectories();
    // Cleared directly after the one call that needs it, so that later tests do not get a folder
    // that is deleted with this test.
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::LocalApplicationData, std::nullopt);
    // The per-user WindowsApps folder comes before the package folders. The test creates none of
    // them, so the list is not filtered by what exists.
    std::vector<fs::path> withWindowsApps{local.Path() / "Microsoft" / "WindowsApps"};
    withWindowsApps.insert(withWindowsApps.end(), expected.begin(), expected.end());
    EXPECT_EQ(fallback, withWindowsApps);
}

// Runs without a registry override: a missing key gives an empty list, not an exception.
TEST(SystemWingetProgram, NoPackageRepositoryMeansNoAppInstallerFolders) {
    // The system registry of this platform has no keys at all.
    EXPECT_TRUE(SystemWingetSourceStore::AppInstallerPackageDirectories().empty());
}

// As an administrator, a winget.exe in a folder another user owns or everybody may write is passed
// over, also when it comes first or is named by TAMSEL_WINGET_PATH; as a user it is taken.
class ElevatedSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so without root the tests
        // stop here instead of failing on misleading paths.
        ASSERT_EQ(::geteuid(), 0u) << "changing owners needs root";
        // An elevated search returns resolved paths, and Resolve makes them relative to base_ by
        // text alone. With a link left in base_, the two would not share a prefix.
        base_ = fs::canonical(dir_.Path());
        fs::permissions(base_, fs::perms(0755));
        // Modes are set explicitly after creation because the umask would otherwise decide them.
        for (const char* folder : {"safe", "foreign", "open", "safe/inner"}) {
            fs::create_directories(base_ / folder);
            fs::permissions(base_ / folder, fs::perms(0755));
        }
        // Only the folder changes hands. The program is written into it afterwards by root, so the
        // folder's owner is the one thing that sets this place apart.
        ASSERT_EQ(::chown((base_ / "foreign").c_str(), 1000, 1000), 0);
        fs::permissions(base_ / "open", fs::perms(0777));
        for (const char* folder : {"safe", "foreign", "open", "safe/inner"}) {
            // Every program gets the same content and mode, so a difference in the outcome comes
            // from the folders.
            VkzTest::WriteExecutable(base_ / folder / "winget.exe", "#!/bin/sh\n");
            fs::permissions(base_ / folder / "winget.exe", fs::perms(0755));
        }
        // A safe-looking place whose program is a link into the open folder.
        fs::create_directories(base_ / "linked");
        fs::permissions(base_ / "linked", fs::perms(0755));
        fs::create_symlink(base_ / "open" / "winget.exe", base_ / "linked" / "winget.exe");
    }
    void TearDown() override { Lumapak::Platform::SetFakeTokenFacts(std::nullopt); }

    // The process really runs as root throughout; only the facts the search asks for change. That
    // lets one test cover both an administrator and an ordinary user.
    static void RunAs(bool administrator) {
        Lumapak::Platform::SetFakeTokenFacts(FakeTokenFacts{
            administrator,
            administrator ? Lumapak::Platform::TokenElevationTypeFull : Lumapak::Platform::TokenElevationTypeDefault,
            std::nullopt, false});
    }

    // Runs the real search with its variables set for this one call. Names are taken relative to
    // base_ and results are given back the same way, while a failure's message is returned
    // unchanged, with full paths in it.
    std::string Resolve(const Text& configured, const std::vector<const char*>& pathFolders) const {
        std::string path;
        for (const char* folder : pathFolders) {
            // The separator after the last folder leaves an empty entry, which the search skips.
            // Without folders PATH is empty.
            path += (base_ / folder).string() + ";";
        }
        // Without a configured name the variable is removed, so a value from the surrounding
        // environment cannot take part.
        const VkzTest::ScopedEnv configuredVariable(
            "TAMSEL_WINGET_PATH", configured ? std::optional((base_ / *configured).string()) : std::nullopt);
        const VkzTest::ScopedEnv pathVariable("PATH", path);
        try {
            // This overload gathers its own facts, including the program folder and the fallbacks.
            // Cases that expect kNotFound therefore need a machine with no winget.exe in those
            // places.
            const auto program = SystemWingetSourceStore::ResolveProgram();
            // Works on the text without following links, so a link that was returned unresolved
            // stays visible as "linked/winget.exe".
            return fs::path(program).lexically_relative(base_).string();
        } catch (const InvalidOperationError& error) {
            return error.what();
        }
    }

    VkzTest::TempDir dir_;
    // The canonical form of dir_, set in SetUp; the tests build their paths from this one.
    fs::path base_;
};

TEST_F(ElevatedSearch, PassesOverProgramsOthersCanChange) {
    // The fixture lies below the temporary folder, which an elevated search would pass over, so
    // the folders above base_ must count as trusted for the safe programs to be found.
    const VkzTest::TrustedFoldersAbove trusted(base_);
    struct Case {
        const char* label;
        bool administrator;
        Text configured;
        std::vector<const char*> path;
        std::string expected;
    };
    // The cases come in pairs: "open" before "safe" gives the second program to an administrator
    // and the first to a user. The link's own folder has mode 0755 and is still refused when
    // elevated, because its target's folder is judged. A configured program that is refused ends
    // the search, although "safe" on PATH has a good one.
    const Case cases[] = {
        {"elevated: an open folder first on PATH", true, std::nullopt, {"open", "safe"}, "safe/winget.exe"},
        {"elevated: another user's folder first",
         true,
         std::nullopt,
         {"foreign", "safe/inner"},
         "safe/inner/winget.exe"},
        {"elevated: a link into an open folder", true, std::nullopt, {"linked"}, kNotFound},
        {"elevated: only unsafe folders", true, std::nullopt, {"open", "foreign"}, kNotFound},
        {"elevated: configured in an open folder",
         true,
         "open",
         {"safe"},
         "TAMSEL_WINGET_PATH is set to " + (base_ / "open").string() + ", where no winget.exe was found."},
        {"elevated: configured file in a safe folder", true, "safe/winget.exe", {}, "safe/winget.exe"},
        {"a user: the open folder first", false, std::nullopt, {"open", "safe"}, "open/winget.exe"},
        {"a user: the link as it is", false, std::nullopt, {"linked"}, "linked/winget.exe"},
    };
    for (const auto& c : cases) {
        RunAs(c.administrator);
        EXPECT_EQ(Resolve(c.configured, c.path), c.expected) << c.label;
    }
}

// The counterpart of the refused link above: here the link lies in the open folder and its target
// does not. It is accepted, but the path handed back is the target's.
TEST_F(ElevatedSearch, RunsTheResolvedFileOfALinkWhenElevated) {
    const VkzTest::TrustedFoldersAbove trusted(base_);
    fs::create_symlink(base_ / "safe" / "winget.exe", base_ / "open" / "alias.exe");
    RunAs(true);
    // The link sits in an open folder, where it could be pointed elsewhere after the check.
    EXPECT_EQ(Resolve("open/alias.exe", {}), "safe/winget.exe");
}

// The link is resolved once: what was judged is what runs, whatever the link says afterwards.
TEST_F(ElevatedSearch, RunsTheFileItJudgedWhenTheLinkChangesDuringTheCheck) {
    const fs::path link = base_ / "open" / "alias.exe";
    const struct {
        const char* label;
        bool removeOnly;
    } cases[] = {{"re-pointed into the open folder", false}, {"removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing a missing file is no error, so the first round passes here. The second needs
        // it, as create_symlink fails on the link the first round left behind.
        fs::remove(link);
        fs::create_symlink(base_ / "safe" / "winget.exe", link);
        bool changed = false;
        // The callback changes the link at the moment the target itself is looked at, so after the
        // link was resolved and before the search has returned.
        const VkzTest::TrustedFoldersAbove trusted(base_, [&](const fs::path& path) {
            // Once is enough: the flag keeps a further look at the same path from changing the
            // link again.
            if (!changed && path == base_ / "safe" / "winget.exe") {
                changed = true;
                fs::remove(link);
                if (!c.removeOnly) {
                    fs::create_symlink(base_ / "open" / "winget.exe", link);
                }
            }
        });
        RunAs(true);
        // A second reading of the link would give "open/winget.exe" in the first case and find
        // nothing in the second.
        EXPECT_EQ(Resolve("open/alias.exe", {}), "safe/winget.exe");
        // Without this the test would also pass if the callback had never fired and the link had
        // stayed as it was.
        EXPECT_TRUE(changed);
    }
}

TEST_F(ElevatedSearch, RefusesAProgramInAnOpenFolderByItsRealModes) {
    // No fake facts at all: the folder's own mode 0777 decides.
    RunAs(true);
    EXPECT_EQ(Resolve(std::nullopt, {"open"}), kNotFound);
}

} // namespace

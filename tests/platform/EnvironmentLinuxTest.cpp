// The Linux facts of the process's environment: locale variables, effective user ids, the XDG
// folders, permission bits of private folders and the TZ variable.
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/TimeZone.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Lumapak::Platform;
using VkzTest::ScopedEnv;
using VkzTest::TempDir;

namespace {

TEST(CultureName, FirstNonEmptyOfLcAllLcMessagesLang) {
    {
        ScopedEnv all("LC_ALL", "fr_FR.UTF-8"), messages("LC_MESSAGES", "it_IT"), lang("LANG", "de_DE.UTF-8");
        // The encoding after the dot is dropped and the underscore becomes a hyphen.
        EXPECT_EQ(UiCultureName(), "fr-FR");
    }
    {
        // A variable that is set but empty counts like a missing one, so the search goes on to
        // LC_MESSAGES.
        ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", "it_IT"), lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(UiCultureName(), "it-IT");
    }
    {
        ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt), lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(UiCultureName(), "de-DE");
    }
    {
        // An explicit "C" is the invariant culture, not a reason to look further.
        ScopedEnv all("LC_ALL", "C"), lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(UiCultureName(), "");
    }
}

// The account name is kept per effective user id: a process that changes its id (here a forked
// child, as root) names the account it runs as now, also after changing back.
TEST(ProcessFacts, TheUserNameFollowsTheEffectiveUserId) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change the effective uid";
    }
    // Read before the fork, so the child inherits whatever is already kept for root and its first
    // lookup under the other id must not answer with that.
    const std::string root = UserName();
    // A failed gtest check in the child would not reach the parent's results, so the child reports
    // by its return value: 0 for success, and a number of its own for each step that can fail.
    VkzTest::ForkedChild child([&] {
        if (::seteuid(65534) != 0) {
            return 20;
        }
        const std::string other = UserName();
        if (other == root || other.empty()) {
            return 21;
        }
        // seteuid changes only the effective id here; the saved id stays root, which is what
        // allows the way back.
        if (::seteuid(0) != 0) {
            return 22;
        }
        if (UserName() != root) {
            return 23;
        }
        if (::seteuid(65534) != 0) {
            return 24;
        }
        // The second visit to the other id must give the same name as the first, not root's, which
        // was looked up in between.
        return UserName() == other ? 0 : 25;
    });
    EXPECT_EQ(child.Wait(), 0);
}

TEST(KnownFolders, EnvironmentDefaultsAndOverrides) {
    TempDir dir;
    {
        ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string()), home("HOME", (dir / "home").string());
        EXPECT_EQ(GetKnownFolder(KnownFolder::LocalApplicationData), dir / "xdg");
    }
    {
        // An empty XDG_DATA_HOME counts as unset, so the folder is built from HOME.
        ScopedEnv xdg("XDG_DATA_HOME", ""), home("HOME", (dir / "home").string());
        EXPECT_EQ(GetKnownFolder(KnownFolder::LocalApplicationData), dir / "home" / ".local" / "share");
        EXPECT_EQ(GetKnownFolder(KnownFolder::UserProfile), dir / "home");
    }
    {
        // Without TMPDIR the shared /tmp is not used as it is: the scratch folder must be ours alone.
        ScopedEnv tmp("TMPDIR", std::nullopt);
        const auto temp = GetKnownFolder(KnownFolder::Temp);
        EXPECT_NE(temp, "/tmp");
        // The mask leaves the nine permission bits, which must be exactly 0700.
        EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    {
        ScopedEnv pf("VKZ_PROGRAM_FILES", std::nullopt), sys("VKZ_SYSTEM_FOLDER", std::nullopt);
        EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), "/opt");
        EXPECT_EQ(GetKnownFolder(KnownFolder::System), "/usr/bin");
    }
    // These two stay set to the end of the test, so the override below has to win over a variable
    // and not just over the default.
    ScopedEnv pf("VKZ_PROGRAM_FILES", (dir / "pf").string()), sys("VKZ_SYSTEM_FOLDER", (dir / "sys").string());
    EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), dir / "pf");
    EXPECT_EQ(GetKnownFolder(KnownFolder::System), dir / "sys");
    SetKnownFolderOverride(KnownFolder::ProgramFiles, dir / "code");
    EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), dir / "code");
    // Passing nullopt takes the override away and the variable counts again. Without this the
    // override would outlast the test's temporary folder.
    SetKnownFolderOverride(KnownFolder::ProgramFiles, std::nullopt);
    EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), dir / "pf");
}

TEST(KnownFolders, ShortcutFoldersFollowTheirVariablesThenTheirDefaults) {
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string()), home("HOME", (dir / "home").string());
    struct Case {
        KnownFolder folder;
        const char* variable;
        // An empty path means that the folder has no default on Linux: with its variable unset,
        // the lookup gives an empty path.
        std::filesystem::path fallback;
    };
    const Case cases[] = {
        {KnownFolder::Desktop, "VKZ_DESKTOP", dir / "home" / "Desktop"},
        {KnownFolder::CommonDesktop, "VKZ_COMMON_DESKTOP", {}},
        {KnownFolder::Programs, "VKZ_PROGRAMS", dir / "xdg" / "applications"},
        {KnownFolder::CommonPrograms, "VKZ_COMMON_PROGRAMS", "/usr/share/applications"},
        {KnownFolder::ProgramData, "VKZ_PROGRAM_DATA", "/var/lib"},
        {KnownFolder::ProgramFilesX86, "VKZ_PROGRAM_FILES_X86", {}},
        {KnownFolder::Windows, "VKZ_WINDOWS_FOLDER", {}},
        {KnownFolder::Documents, "VKZ_DOCUMENTS", dir / "home" / "Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            ScopedEnv unset(c.variable, std::nullopt);
            EXPECT_EQ(GetKnownFolder(c.folder), c.fallback);
        }
        ScopedEnv set(c.variable, (dir / "set").string());
        EXPECT_EQ(GetKnownFolder(c.folder), dir / "set");
        SetKnownFolderOverride(c.folder, dir / "code");
        EXPECT_EQ(GetKnownFolder(c.folder), dir / "code");
        // Reached even after a failed check, because EXPECT does not leave the loop, so no
        // override is carried into the next case.
        SetKnownFolderOverride(c.folder, std::nullopt);
    }
}

TEST(UserRuntimeDirectory, UsesOnlyAPrivateFolderOfOurs) {
    TempDir dir;
    // The mode is set by chmod afterwards, because the one a new folder gets depends on the umask.
    fs::create_directories(dir / "private");
    ::chmod((dir / "private").c_str(), 0700);
    fs::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "tmp");
    std::error_code error;
    {
        ScopedEnv run("XDG_RUNTIME_DIR", (dir / "private").string());
        // A private XDG_RUNTIME_DIR is used as it is, with no folder of ours below it.
        EXPECT_EQ(UserRuntimeDirectory(error), dir / "private");
        EXPECT_FALSE(error);
    }
    const fs::path fallback = dir / "tmp" / ("vkz-runtime-" + std::to_string(::geteuid()));
    {
        ScopedEnv run("XDG_RUNTIME_DIR", (dir / "open").string());
        // Mode 0755 lets others only read and enter, and that is already enough to refuse the
        // folder. Taking the fallback is not an error.
        EXPECT_EQ(UserRuntimeDirectory(error), fallback);
        EXPECT_FALSE(error);
        EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

// Without a usable XDG_RUNTIME_DIR: the temporary folder's runtime folder, made with its parents,
// else the data folder's; a level another user made, or one others may change, is never used.
TEST(UserRuntimeDirectory, TheFallbackMakesItsParentsAndNeverUsesAFolderOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give folders to another uid";
    }
    constexpr uid_t kOther = 12345;
    const std::string name = "vkz-runtime-" + std::to_string(::geteuid());
    // Only the last level is given away; parents made on the way stay with the user running the
    // test. The ASSERT macros leave just this lambda, not the test around it.
    const auto foreign = [](const fs::path& folder, mode_t mode) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    };
    enum class Place { Temp, Data, None };
    struct Case {
        const char* what;
        std::function<void(const fs::path& temp, const fs::path& data)> arrange;
        Place expected;
    };
    const Case cases[] = {
        {"missing parents are made", [](const fs::path&, const fs::path&) {}, Place::Temp},
        {"the runtime folder made by another user",
         [&](const fs::path& temp, const fs::path&) { foreign(temp / name, 0700); }, Place::Data},
        {"the temporary folder made by another user",
         [&](const fs::path& temp, const fs::path&) { foreign(temp, 0755); }, Place::Data},
        {"our runtime folder open to others",
         [&](const fs::path& temp, const fs::path&) {
             // Such a folder is passed over, not repaired, although it is ours and its mode could
             // be changed.
             fs::create_directories(temp / name);
             ::chmod((temp / name).c_str(), 0777);
         },
         Place::Data},
        {"a level above that others may write to",
         [](const fs::path& temp, const fs::path&) {
             // The temporary folder itself is ours, but whoever may write to its parent could
             // rename it and put another in its place, so the levels above count too.
             fs::create_directories(temp);
             ::chmod(temp.parent_path().c_str(), 0777);
         },
         Place::Data},
        {"a link in the runtime folder's place",
         [&](const fs::path& temp, const fs::path&) {
             // The link's target is ours and has mode 0700, so the link itself is the only reason
             // left to refuse it.
             fs::create_directories(temp.parent_path() / "elsewhere");
             ::chmod((temp.parent_path() / "elsewhere").c_str(), 0700);
             fs::create_directories(temp);
             fs::create_directory_symlink(temp.parent_path() / "elsewhere", temp / name);
         },
         Place::Data},
        {"both places taken by another user",
         [&](const fs::path& temp, const fs::path& data) {
             foreign(temp / name, 0700);
             foreign(data / name, 0700);
         },
         Place::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Neither folder exists yet, and each lies two levels down, so that the call has parents
        // to make unless the case made them.
        const fs::path temp = dir / "tmp" / "deep";
        const fs::path data = dir / "data" / "share";
        // A relative path is not accepted as a runtime folder, which sends each case to the
        // fallbacks.
        ScopedEnv run("XDG_RUNTIME_DIR", "relative/run");
        ScopedEnv tmp("TMPDIR", temp.string());
        ScopedEnv local("XDG_DATA_HOME", data.string());
        // Runs after the variables are set and before the call, so the call meets the folders as
        // the case left them.
        c.arrange(temp, data);
        std::error_code error;
        const auto folder = UserRuntimeDirectory(error);
        if (c.expected == Place::None) {
            EXPECT_EQ(folder, fs::path());
            // With both places refused, the caller gets an empty path and this error, never a
            // folder that others control.
            EXPECT_EQ(error, std::errc::permission_denied);
            continue;
        }
        EXPECT_FALSE(error);
        const fs::path base = c.expected == Place::Temp ? temp : data;
        EXPECT_EQ(folder, base / name);
        // Every level on the way is the user's alone.
        for (auto level = base / name; level != dir.Path(); level = level.parent_path()) {
            struct stat info {};
            // lstat does not follow links, so a link at one of these levels would fail the folder
            // check below instead of passing as its target.
            ASSERT_EQ(::lstat(level.c_str(), &info), 0) << level;
            EXPECT_EQ(info.st_uid, ::geteuid()) << level;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << level;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
        }
    }
}

TEST(PrivateFolderIn, AcceptsOnlyAFolderOfOursClosedToOthers) {
    TempDir dir;
    // The function adds the effective user id to the prefix it is given, so "p-" becomes p-0 for
    // root.
    const std::string name = "p-" + std::to_string(::geteuid());
    struct Case {
        const char* what;
        std::function<void(const fs::path& target)> arrange;
        bool accepted;
    };
    const Case cases[] = {
        {"missing: made private", [](const fs::path&) {}, true},
        {"already ours and private", [](const fs::path& t) { fs::create_directory(t), ::chmod(t.c_str(), 0700); },
         true},
        {"open to others", [](const fs::path& t) { fs::create_directory(t), ::chmod(t.c_str(), 0777); }, false},
        {"readable by the group", [](const fs::path& t) { fs::create_directory(t), ::chmod(t.c_str(), 0750); }, false},
        {"a link to a private folder",
         [](const fs::path& t) {
             // The target would pass every check if it were named directly; it is refused only
             // because it is reached through a link.
             fs::create_directory(t.parent_path() / "elsewhere");
             ::chmod((t.parent_path() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(t.parent_path() / "elsewhere", t);
         },
         false},
        {"a file", [](const fs::path& t) { VkzTest::WriteFile(t, "x"); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a numbered parent of its own, so nothing left by one case is found by the
        // next.
        const fs::path parent = dir / std::to_string(n++);
        fs::create_directories(parent);
        c.arrange(parent / name);
        std::error_code error;
        const auto folder = PrivateFolderIn(parent, "p-", error);
        if (c.accepted) {
            EXPECT_FALSE(error);
            EXPECT_EQ(folder, parent / name);
            EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        } else {
            // Each refusal looks the same to the caller, whether the mode, a link or a plain file
            // is the cause.
            EXPECT_EQ(error, std::errc::permission_denied);
            EXPECT_EQ(folder, fs::path());
        }
    }
}

TEST(TimeZone, OffsetFollowsTheZoneAndItsSummerTime) {
    using namespace std::chrono;
    // Both times are in UTC. Berlin is one hour ahead in December, so 07:00 is 08:00 there, and
    // two in July, so 12:00 is 14:00.
    const auto winter = sys_days{2026y / December / 22} + 7h;
    const auto summer = sys_days{2026y / July / 1} + 12h;
    {
        ScopedEnv tz("TZ", "Europe/Berlin");
        EXPECT_EQ(UtcOffsetAt(winter), hours(1));
        EXPECT_EQ(UtcOffsetAt(summer), hours(2));
    }
    {
        ScopedEnv tz("TZ", "America/New_York");
        // Zones west of Greenwich have negative offsets. The zone changed within the same process,
        // so an offset kept from the Berlin block would show here.
        EXPECT_EQ(UtcOffsetAt(winter), hours(-5));
    }
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(UtcOffsetAt(winter), seconds(0));
}

} // namespace
